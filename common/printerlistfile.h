// The printer list file "cfg/printerlist.ini": the service writes the supported queues it found,
// the tool reads them. Beside the file, each program's rule for when a fresh list differs from
// the one it holds.
#pragma once

#include "printerinfo.h"

#include <QList>

// Writes the list file (service). The file's mode is set to 0644 first on every call; the
// records are written only when bForce is set or no file exists yet. A link in the file's place
// is removed rather than followed.
void WritePrinterListFile(const QList<stPrinterInfo>& list, bool bForce);

// Reads the list file (tool): no file gives an empty list; a count that is not a number or is
// negative reads as 0, one beyond c_iMaxListedPrinters as that bound; a missing group reads as
// an empty record.
QList<stPrinterInfo> ReadPrinterListFile();
constexpr int c_iMaxListedPrinters = 4096;

// The service's rule: the list changed when its length differs or a record at the same index
// differs in name, port or URI. Model and connection type alone never count.
bool ServiceListChanged(const QList<stPrinterManager>& listHeld,
                        const QList<stPrinterInfo>& listNew);
// The tool's rule: the list changed when its length differs or a record at the same index
// differs in name or port.
bool ToolListChanged(const QList<stPrinterManager>& listHeld, const QList<stPrinterInfo>& listNew);
