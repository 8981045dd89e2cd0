#include "trdgetprinterstatus.h"

#include "cupsaccess.h"
#include "paths.h"
#include "printerstatusenum.h"
#include "utillog.h"
#include "utilprinterstatus.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <exception>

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

void TrdGetPrinterStatus::SlotThreadQuit() {
    m_bQuit.store(true);
}

bool TrdGetPrinterStatus::CheckStatusChange(const stPrinterState& a, const stPrinterState& b) {
    return a.enCurrentStatus != b.enCurrentStatus || a.dwRemainingToner != b.dwRemainingToner ||
           a.listError != b.listError || a.listWarning != b.listWarning;
}

int TrdGetPrinterStatus::CheckPrinterStatus(const unsigned char* buf, unsigned long len) {
    UtilPrinterStatus status(enZRVariant::Tool);
    if (!status.parseRecvBuf(buf, len))
        return -1;
    status.ToPrinterState(m_stCurrentPrinter.stState);
    m_stCurrentPrinter.stState.iConnectFailCount = 0;
    return 0;
}

int TrdGetPrinterStatus::CheckPrinterStatus_ZR(const unsigned char* buf, unsigned long len) {
    UtilPrinterStatus status(enZRVariant::Tool);
    if (!status.parseRecvBuf_ZR(buf, len))
        return -1;
    status.ToPrinterStateZR(m_stCurrentPrinter.stState);
    m_stCurrentPrinter.stState.iConnectFailCount = 0;
    return 0;
}

int TrdGetPrinterStatus::GetPrinterStatusFile(const QString& strName, bool bForce) {
    try {
        const QString strPath = QuorinPaths::StatusFile(strName);
        const QFileInfo info(strPath);
        if (!info.exists()) {
            m_dtLastModified = QDateTime();
            return -1;
        }
        const QDateTime dtModified = info.lastModified();
        if (!bForce && dtModified == m_dtLastModified)
            return 1;
        m_dtLastModified = dtModified;

        QFile file(strPath);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        m_szRecvBuf.fill(0);
        // The service never writes more than the buffer holds; a longer file is read up to
        // the buffer's end.
        const qint64 iRead = file.read(reinterpret_cast<char*>(m_szRecvBuf.data()),
                                       static_cast<qint64>(m_szRecvBuf.size()));
        file.close();
        if (iRead < 0)
            return -1;
        const unsigned long dwLen = static_cast<unsigned long>(iRead);

        // The family decides the reply layout; it is the queue's model, the same test the
        // service made when it asked the printer.
        if (IsZRPrinterModel(m_stCurrentPrinter.stInfo.enType))
            return CheckPrinterStatus_ZR(m_szRecvBuf.data(), dwLen);
        return CheckPrinterStatus(m_szRecvBuf.data(), dwLen);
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
        if (state.iConnectFailCount > 10) {
            state.enCurrentStatus = PRINTER_STATUS_OFFLINE;
            state.iNumberOfError = 0;
            state.iNumberOfWarning = 0;
            state.listError.clear();
            state.listWarning.clear();
            state.iConnectFailCount = 0;
        }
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
        if (WaitForSleep(1000))
            break;
    }
}
