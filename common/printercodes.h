// Codes that both programs and their files share: how a printer is connected (the list file's
// "ConnectType") and the printer status code (enCurrentStatus, 0 to 12).
#pragma once

#include <QString>

// Connection of a queue's printer, as the list file stores it.
enum enConnectType {
    CONNECT_TYPE_UNKNOWN = 0,
    CONNECT_TYPE_USB = 1,
    CONNECT_TYPE_NETWORK = 2,
};

// Printer status codes.
enum enPrinterStatus {
    PRINTER_STATUS_UNKNOWN = 0,
    PRINTER_STATUS_VERSION_MISMATCH = 1,
    PRINTER_STATUS_OFFLINE = 2,
    PRINTER_STATUS_READY = 3,
    PRINTER_STATUS_INITIALIZE = 4,
    PRINTER_STATUS_BUSY = 5,
    PRINTER_STATUS_CANCELING_JOB = 6,
    PRINTER_STATUS_ERROR = 7,
    PRINTER_STATUS_PRINTING = 8,
    PRINTER_STATUS_SCANNING = 9,
    PRINTER_STATUS_COPYING = 10,
    PRINTER_STATUS_REPORTING = 11,
    PRINTER_STATUS_NO_TEXT = 12,
};
constexpr int c_iPrinterStatusCount = 13;

// Whether a model name (a PPD's model or a queue's model text) belongs to the ZR family: it
// contains one of ZRModelName, case-sensitively.
bool IsZRPrinterModel(const QString& strModel);
