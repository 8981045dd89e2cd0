// Printer records, the supported-model table and the bundle list shared between threads.
#pragma once

#include "printercodes.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// One CUPS queue of a supported printer.
struct stPrinterInfo {
    QString strName;                         // CUPS queue name; base name of the status file
    QString enType;                          // model name as written in the queue's PPD
    int iConnectType = CONNECT_TYPE_UNKNOWN; // an enConnectType
    QString strPort; // USB: URI without "usb://"; network: host part of the URI
    QString strURI;  // whole device URI
};

// Decoded status of one printer.
struct stPrinterState {
    QString strPrinterSerialNumber;
    int enCurrentStatus =
        PRINTER_STATUS_OFFLINE; // an enPrinterStatus; off-line until the first reply
    QString strFWVersion;
    QString strVenderName;
    QString strProductName;
    int iNumberOfError = 0;
    int iNumberOfWarning = 0;
    QList<int> listError;   // enErrorStatus values
    QList<int> listWarning; // enErrorStatus values
    QString strSupplySerialNumber;
    int enSpplyType = 0;
    quint64 dwRemainingToner = 0;
    quint64 dwWasteToner = 0;
    quint64 dwOPCRotation = 0;
    quint64 dwNumberOfPages = 0;
    quint64 dwNumberOfPrint = 0;
    quint64 dwPrintDotsCount = 0;
    quint64 dwPrinterNumOfPages = 0;
    quint64 dwPrinterNumOfPrint = 0;
    int iConnectFailCount = 0;
};

// One CUPS job seen on a queue.
struct stJobState {
    QString strJobID;
    int iJobStatus = 0;
};

// Everything kept about one printer. The tool uses only stInfo and stState.
struct stPrinterManager {
    stPrinterInfo stInfo;
    stPrinterState stState;
    QList<stJobState> listJob;
    bool bNeedStatus = false;
};

// One supported printer model.
struct stModelInfo {
    QString strURIModel;
    QString strModelName;
    QString strPPDName;
    int iVID;
    int iPID;
};

extern const stModelInfo c_stModelInfoList[2];
constexpr int c_iModelInfoCount = 2;
extern const QStringList ZRModelName;

bool operator==(const stPrinterInfo& a, const stPrinterInfo& b);
inline bool operator!=(const stPrinterInfo& a, const stPrinterInfo& b) {
    return !(a == b);
}

void InitStPrinterInfo(stPrinterInfo& info);
void InitStPrinterState(stPrinterState& state);
// What a printer that stopped answering shows: off-line, no errors or warnings, and its failure
// count started again. Everything else of the last status stays.
void SetPrinterOffline(stPrinterState& state);
QList<stPrinterManager> BuildInitPrinterList(const QList<stPrinterInfo>& list);

// The list of bundles is shared by the thread that replaces it whole (manager / list worker),
// the status workers (each touching only its own index) and, in the tool, the GUI thread.
// Every access to such a list holds this one process-wide lock.
QMutex& SharedListMutex();
