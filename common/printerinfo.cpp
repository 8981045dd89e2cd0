/*
 * Holds the supported-model table and the ZR name list, helpers that reset, compare and bundle
 * printer records, and the one lock guarding the shared bundle list.
 */
#include "printerinfo.h"

const stModelInfo c_stModelInfoList[2] = {
    {QStringLiteral("KP5510%20Vor"), QStringLiteral("Quorin KP5510 Pro"),
     QStringLiteral("Quorin_KP5510Pro.ppd"), 0x4b6a, 0x30a1},
    {QStringLiteral("KP4410"), QStringLiteral("Quorin KP4410"), QStringLiteral("Quorin_KP4410.ppd"),
     0x4b6a, 0x30a2},
};

const QStringList ZRModelName = {QStringLiteral("KP5510 Pro"), QStringLiteral("KP5510-Pro"),
                                 QStringLiteral("KP4410")};

bool IsZRPrinterModel(const QString& strModel) {
    // A plain substring test: "Vendor KP5510-Pro" matches, while "kp4410" does not, because case
    // counts.
    for (const QString& strName : ZRModelName) {
        if (strModel.contains(strName, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool operator==(const stPrinterInfo& a, const stPrinterInfo& b) {
    // All five fields count, so a changed port or URI alone makes two records differ.
    return a.strName == b.strName && a.enType == b.enType && a.iConnectType == b.iConnectType &&
           a.strPort == b.strPort && a.strURI == b.strURI;
}

void InitStPrinterInfo(stPrinterInfo& info) {
    info.strName.clear();
    info.enType.clear();
    info.iConnectType = CONNECT_TYPE_UNKNOWN;
    info.strPort.clear();
    info.strURI.clear();
}

void InitStPrinterState(stPrinterState& state) {
    // Assigning a fresh value restores every default, which leaves the status off-line.
    state = stPrinterState();
}

void SetPrinterOffline(stPrinterState& state) {
    state.enCurrentStatus = PRINTER_STATUS_OFFLINE;
    state.iNumberOfError = 0;
    state.iNumberOfWarning = 0;
    state.listError.clear();
    state.listWarning.clear();
    state.iConnectFailCount = 0;
}

QList<stPrinterManager> BuildInitPrinterList(const QList<stPrinterInfo>& list) {
    QList<stPrinterManager> result;
    stPrinterState stDefault;
    InitStPrinterState(stDefault);
    result.reserve(list.size());
    // One bundle per record, in the same order, each with the default state, no jobs and
    // bNeedStatus off.
    for (const stPrinterInfo& info : list) {
        stPrinterManager bundle;
        bundle.stInfo = info;
        bundle.stState = stDefault;
        bundle.listJob.clear();
        bundle.bNeedStatus = false;
        result.append(bundle);
    }
    return result;
}

QMutex& SharedListMutex() {
    // Created on the first call; C++ constructs a function-local static once even when threads
    // call concurrently, and the same mutex is returned ever after.
    static QMutex s_mutexList;
    return s_mutexList;
}
