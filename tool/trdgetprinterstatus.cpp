#include "trdgetprinterstatus.h"

#include "cupsaccess.h"
#include "paths.h"
#include "printerstatusenum.h"
#include "statusfile.h"
#include "utillog.h"
#include "utilprinterstatus.h"

#include <QMutexLocker>

#include <exception>

namespace {
// Failed reads in a row after which the printer shows off-line.
constexpr int c_iMaxReadFail = 10;
} // namespace

TrdGetPrinterStatus::TrdGetPrinterStatus(QObject* parent) : UtilThreadBase(parent) {
    InitStPrinterInfo(m_stCurrentPrinter.stInfo);
    InitStPrinterState(m_stCurrentPrinter.stState);
}

void TrdGetPrinterStatus::Init(int iIndex, QList<stPrinterManager>* pList) {
    QMutexLocker lock(&SharedListMutex());
    m_iIndex = iIndex;
    m_pListPrinterManager = pList;
}

void TrdGetPrinterStatus::Detach() {
    QMutexLocker lock(&SharedListMutex());
    m_pListPrinterManager = nullptr;
}

bool TrdGetPrinterStatus::CheckStatusChange(const stPrinterState& a, const stPrinterState& b) {
    return a.enCurrentStatus != b.enCurrentStatus || a.dwRemainingToner != b.dwRemainingToner ||
           a.listError != b.listError || a.listWarning != b.listWarning;
}

int TrdGetPrinterStatus::GetPrinterStatusFile(const QString& strName, bool bForce) {
    try {
        unsigned long dwLen = 0;
        const enStatusFileRead enRead =
            ReadStatusFile(strName, bForce, m_dtLastModified, m_szRecvBuf, dwLen);
        if (enRead != STATUS_FILE_READ)
            return enRead;
        // The family decides the reply layout; it is the queue's model, the same test the
        // service made when it asked the printer.
        const bool bZR = IsZRPrinterModel(m_stCurrentPrinter.stInfo.enType);
        return DecodePrinterReply(m_szRecvBuf.data(), dwLen, bZR, enZRVariant::Tool,
                                  m_stCurrentPrinter.stState)
                   ? 0
                   : -1;
    } catch (const std::exception&) {
        QLOG("throw error");
        return 0;
    } catch (...) {
        QLOG("throw error");
        return 0;
    }
}

void TrdGetPrinterStatus::RunCycle() {
    {
        QMutexLocker lock(&SharedListMutex());
        if (m_pListPrinterManager == nullptr || m_iIndex < 0 ||
            m_iIndex >= m_pListPrinterManager->size())
            return;
        const stPrinterManager& bundle = m_pListPrinterManager->at(m_iIndex);
        m_stCurrentPrinter.stInfo = bundle.stInfo;
        m_stCurrentPrinter.stState = bundle.stState;
    }

    const bool bForce = m_stCurrentPrinter.stState.enCurrentStatus == PRINTER_STATUS_OFFLINE;
    const int iResult = GetPrinterStatusFile(m_stCurrentPrinter.stInfo.strName, bForce);
    if (iResult < 0) {
        stPrinterState& state = m_stCurrentPrinter.stState;
        ++state.iConnectFailCount;
        // The service replaces its status files whole, so a file that is gone was removed on
        // purpose, after the service's own failed requests: the printer is off-line now. A
        // file that is there but cannot be read or decoded counts towards the limit as ever.
        if (m_dtLastModified.isNull() || state.iConnectFailCount > c_iMaxReadFail)
            SetPrinterOffline(state);
    }

    bool bChanged = false;
    bool bCancel = false;
    QString strName;
    {
        QMutexLocker lock(&SharedListMutex());
        if (m_pListPrinterManager == nullptr || m_iIndex >= m_pListPrinterManager->size())
            return;
        stPrinterManager& bundle = (*m_pListPrinterManager)[m_iIndex];
        if (bundle.stInfo.strName != m_stCurrentPrinter.stInfo.strName ||
            bundle.stInfo.strURI != m_stCurrentPrinter.stInfo.strURI)
            return;
        bChanged = CheckStatusChange(m_stCurrentPrinter.stState, bundle.stState);
        bCancel = bChanged && bundle.stState.enCurrentStatus != PRINTER_STATUS_CANCELING_JOB &&
                  m_stCurrentPrinter.stState.enCurrentStatus == PRINTER_STATUS_CANCELING_JOB;
        strName = bundle.stInfo.strName;
        bundle.stInfo = m_stCurrentPrinter.stInfo;
        bundle.stState = m_stCurrentPrinter.stState;
    }

    if (bCancel) {
        QLOG("cancel by printer %s", strName.toLocal8Bit().constData());
        Cups().CancelCurrentJob(strName);
    }
    if (bChanged)
        emit SgnUpdatePrinterStatus(m_iIndex);
}

void TrdGetPrinterStatus::SlotTaskStart() {
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    for (;;) {
        RunCycle();
        if (WaitForWake(m_iCheckIntervalMs.load()) == enWaitResult::Quit)
            break;
    }
}
