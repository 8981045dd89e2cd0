// Translation of a printer's raw numbers into the system's own codes: the printer status code
// (enCurrentStatus, 0 to 12), the condition code enErrorStatus (0 to 49, for errors and warnings
// alike) and the toner type code. Every result has a row in the text tables.
#pragma once

#include "printercodes.h"

// Which program decodes a ZR item list: the service and the tool map ZR status values
// differently, and each passes its own variant.
enum class enZRVariant { Service, Tool };

constexpr int c_iErrorStatusCount = 50;

// Raw status byte of a standard status record.
int GetPrinterStatusEnum(unsigned long raw);
// Status value of a ZR decode, mapped the way the given program's decoder produced it.
int GetPrinterStatusEnum_ZR(enZRVariant variant, unsigned long value);
// Raw 16-bit error or warning code; anything not known (or above 0xFFFF) gives 0.
int GetErrorStatusEnum(unsigned long code);
// Raw toner type; 0 is the only type in use.
int GetTonerTypeEnum(unsigned long raw);
