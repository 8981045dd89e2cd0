// The service's status worker: its loop, the pacing of status requests, storing each reply in
// the status file and decoding it.
#include "trdgetprinterstatus.h"

#include "announcedaddresses.h"
#include "cupsaccess.h"
#include "paths.h"
#include "printerobserver.h"
#include "statusfile.h"
#include "transport_udp.h"
#include "transport_usb.h"
#include "utillog.h"
#include "utilprinterstatus.h"

#include <QMutexLocker>

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int c_iMaxConnectFail = 5;
// A ready network printer whose queue is idle is asked this often.
constexpr std::chrono::milliseconds c_idleRequestPeriod{10000};
// Unless the CUPS access reports changes, and until one has been reported to the worker, the queue
// of such a printer is looked at this often in between (an access that answers each question
// from the scheduler tells of no change by itself).
constexpr int c_iIdleLookMs = 1000;

} // namespace

TrdGetPrinterStatus::TrdGetPrinterStatus(QObject* parent) : UtilThreadBase(parent) {}

TrdGetPrinterStatus::~TrdGetPrinterStatus() {
    (void)m_bLoopEnded.load(std::memory_order_acquire);
}

void TrdGetPrinterStatus::Init(int iIndex, QList<stPrinterManager>* pList) {
    m_pListPrinterManager = pList;
    m_iIndex.store(iIndex, std::memory_order_release);
}

bool TrdGetPrinterStatus::CopyBundle(stPrinterManager& bundle) const {
    if (m_pListPrinterManager == nullptr)
        return false;
    QMutexLocker lock(&SharedListMutex());
    if (m_iIndex < 0 || m_iIndex >= m_pListPrinterManager->size())
        return false;
    bundle = m_pListPrinterManager->at(m_iIndex);
    return true;
}

bool TrdGetPrinterStatus::ServesCurrentQueue() const {
    if (m_pListPrinterManager == nullptr)
        return true; // a worker used on its own (tests) serves whatever it holds
    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    QMutexLocker lock(&SharedListMutex());
    if (m_iIndex < 0 || m_iIndex >= m_pListPrinterManager->size())
        return false;
    const stPrinterInfo& held = m_pListPrinterManager->at(m_iIndex).stInfo;
    return held.strName == info.strName && held.strURI == info.strURI;
}

namespace {

// The wait until tWhen in whole ms, rounded up so that a wake at the deadline finds it passed.
int MsUntil(std::chrono::steady_clock::time_point tWhen) {
    const auto tLeft = tWhen - std::chrono::steady_clock::now();
    if (tLeft <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto iMs = std::chrono::duration_cast<std::chrono::milliseconds>(tLeft).count() + 1;
    return static_cast<int>(qMin<long long>(iMs, 60000));
}

} // namespace

void TrdGetPrinterStatus::SlotTaskStart() {
    // Pairs with the store in Init: what Init and the constructor wrote is visible from here.
    (void)m_iIndex.load(std::memory_order_acquire);
    struct stLoopEnd {
        std::atomic<bool>& bEnded;
        ~stLoopEnd() { bEnded.store(true, std::memory_order_release); }
    } loopEnd{m_bLoopEnded};
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;

    // Woken whenever the scheduler's queues or jobs change (and by the manager when the list or
    // its wish for status changed); unregistered on every way out of the loop.
    AddCupsWaiter(this);
    // And whenever the address of a printer found through its announcement changes.
    Addresses().AddWaiter(this, [this]() { WakeForAddress(); });
    struct stWaiter {
        TrdGetPrinterStatus* pWorker;
        ~stWaiter() {
            RemoveCupsWaiter(pWorker);
            Addresses().RemoveWaiter(pWorker);
        }
    } waiter{this};

    // Each step, at a wake or when the sleep ran out: a fresh pacing decision, a status request
    // when one is due, a look at the queue's jobs, and the bundle published. Then the worker
    // sleeps until its next request is due (or, with nothing to ask, for one cycle), or until
    // it is woken.
    for (;;) {
        bool bInList = false;
        if (m_pListPrinterManager != nullptr) {
            QMutexLocker lock(&SharedListMutex());
            bInList = m_iIndex >= 0 && m_iIndex < m_pListPrinterManager->size();
        }
        if (!bInList) {
            if (WaitForWake(1000) == enWaitResult::Quit)
                return;
            continue;
        }

        int iInterval = 1000;
        const bool bAsk = CheckNeedStatus(iInterval);

        stPrinterManager stBundle;
        if (!CopyBundle(stBundle))
            continue; // the list shrank meanwhile; the next step idles
        const bool bServedOther = !m_stCurrentPrinter.stInfo.strName.isEmpty() ||
                                  !m_stCurrentPrinter.stInfo.strURI.isEmpty();
        if (bServedOther && (stBundle.stInfo.strName != m_stCurrentPrinter.stInfo.strName ||
                             stBundle.stInfo.strURI != m_stCurrentPrinter.stInfo.strURI)) {
            // Another printer now sits at this index: what was remembered of the last reply
            // and of the last request belongs to the one before.
            m_iLastRecvLen = 0;
            m_bRequested = false;
            m_strLastDestination.clear();
            m_listCancelled.clear();
        }
        // Moved rather than copied: the texts this worker held are then released here, in code
        // the race detector sees, not inside the Qt library where it cannot.
        m_stCurrentPrinter = std::move(stBundle);

        // A printer whose announced address changed is asked there at once, whatever its pace.
        const bool bMoved = AddressMoved();
        if (bMoved)
            iInterval = qMin(iInterval, 1000);
        const std::chrono::milliseconds interval{iInterval};
        const bool bWanted = (bAsk || bMoved) && m_stCurrentPrinter.bNeedStatus;
        if (bWanted && (!m_bRequested || bMoved ||
                        std::chrono::steady_clock::now() >= m_tLastRequestEnd + interval)) {
            RequestStatus();
            m_tLastRequestEnd = std::chrono::steady_clock::now();
            // The table need not wait for the end of the cycle.
            Publish();
        }
        CheckJobStatus();
        Publish();

        // The sleep: until the next request of this pace is due; a ready printer whose queue
        // is idle until its next idle request (looking at the queue every second meanwhile
        // while CUPS changes are not reported). While the manager wants no status the cycle lasts
        // at most a second, so that its wish is seen soon even without a wake.
        int iWaitMs = qMin(iInterval, 1000);
        if (bWanted)
            iWaitMs = MsUntil(m_tLastRequestEnd + interval);
        else if (!bAsk) {
            iWaitMs = m_bRequested ? MsUntil(m_tLastRequest + c_idleRequestPeriod) : 1000;
            if (!m_bCupsNotifies && !Cups().ReportsChanges())
                iWaitMs = qMin(iWaitMs, c_iIdleLookMs);
        }
        const enWaitResult enWait = WaitForWake(qMax(iWaitMs, 1));
        if (enWait == enWaitResult::Quit)
            return;
        if (enWait == enWaitResult::Woken && !m_bListWake.exchange(false))
            m_bCupsNotifies = true;
    }
}

void TrdGetPrinterStatus::RequestStatus() {
    m_tLastRequest = std::chrono::steady_clock::now();
    m_bRequested = true;
    const stPrinterInfo info = m_stCurrentPrinter.stInfo;
    const QByteArray baName = info.strName.toUtf8();
    QLOG("try to connect %s", baName.constData());

    enTransportResult enResult = enTransportResult::Ok;
    if (info.iConnectType == CONNECT_TYPE_USB) {
        enResult = GetPrinterStatusUSB(info.strPort);
    } else {
        // A printer found through its announcement is asked at its current address; while it
        // has none the request fails like one to a printer that does not answer.
        m_strLastDestination = NetworkDestination(info);
        if (IsZRPrinterModel(info.enType))
            enResult = GetPrinterStatusUDP_ZR(m_strLastDestination);
        else
            enResult = GetPrinterStatusUDP(m_strLastDestination);
    }
    if (enResult == enTransportResult::Ok)
        return;

    QLOG("connect %s fail, ret = %d", baName.constData(), TransportResultNumber(enResult));
    stPrinterState& state = m_stCurrentPrinter.stState;
    bool bReset = false;
    if (info.iConnectType == CONNECT_TYPE_USB) {
        bReset = UsbTransport::PrinterAbsent(enResult);
    } else {
        ++state.iConnectFailCount;
        bReset = state.iConnectFailCount > c_iMaxConnectFail;
    }
    if (!bReset)
        return;
    RemoveStatusFile(info.strName);
    SetPrinterOffline(state);
}

enTransportResult TrdGetPrinterStatus::GetPrinterStatusUSB(const QString& strPort) {
    const bool bZR = IsZRPrinterModel(m_stCurrentPrinter.stInfo.enType);
    std::vector<unsigned char> reply;
    const enTransportResult enResult = UsbTransport::RequestStatus(strPort, bZR, reply);
    if (enResult != enTransportResult::Ok)
        return enResult;
    const int iDecoded = bZR ? CheckPrinterStatus_USB_ZR(reply.data(), reply.size())
                             : CheckPrinterStatus(reply.data(), reply.size());
    return iDecoded == 0 ? enTransportResult::Ok : enTransportResult::DecodeFailed;
}

enTransportResult TrdGetPrinterStatus::GetPrinterStatusUDP_ZR(const QString& strPort) {
    std::vector<unsigned char> reply;
    const enTransportResult enResult = UdpTransport::RequestStatusZR(strPort, reply);
    if (enResult != enTransportResult::Ok)
        return enResult;
    return CheckPrinterStatus_UDP_ZR(reply.data(), reply.size()) == 0
               ? enTransportResult::Ok
               : enTransportResult::DecodeFailed;
}

enTransportResult TrdGetPrinterStatus::GetPrinterStatusUDP(const QString& strPort) {
    std::vector<unsigned char> reply;
    const enTransportResult enResult = UdpTransport::RequestStatus(strPort, reply);
    if (enResult != enTransportResult::Ok)
        return enResult;
    return CheckPrinterStatus(reply.data(), reply.size()) == 0 ? enTransportResult::Ok
                                                               : enTransportResult::DecodeFailed;
}

void TrdGetPrinterStatus::Publish() {
    if (m_pListPrinterManager == nullptr)
        return;
    {
        QMutexLocker lock(&SharedListMutex());
        if (m_iIndex < 0 || m_iIndex >= m_pListPrinterManager->size())
            return;
        stPrinterManager& bundle = (*m_pListPrinterManager)[m_iIndex];
        if (bundle.stInfo.strName != m_stCurrentPrinter.stInfo.strName ||
            bundle.stInfo.strURI != m_stCurrentPrinter.stInfo.strURI)
            return; // the manager replaced the list meanwhile
        m_stCurrentPrinter.bNeedStatus = bundle.bNeedStatus;
        bundle = m_stCurrentPrinter;
    }
    // The observers hear of each published state that differs from the last one they heard of
    // for this queue (a queue new at this index is news whatever its state), once the printer
    // has been asked: until then the state is the default one, not the printer's.
    if (!m_bRequested)
        return;
    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    if (m_bNotified && m_stNotifiedInfo.strName == info.strName &&
        m_stNotifiedInfo.strURI == info.strURI &&
        SamePrinterState(m_stNotifiedState, m_stCurrentPrinter.stState))
        return;
    m_bNotified = true;
    m_stNotifiedInfo = info;
    m_stNotifiedState = m_stCurrentPrinter.stState;
    NotifyPrinterStateChanged(m_stNotifiedInfo, m_stNotifiedState);
}

bool TrdGetPrinterStatus::AddressMoved() const {
    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    if (!m_bRequested || info.iConnectType == CONNECT_TYPE_USB)
        return false;
    bool bAnnounced = false;
    const QString strDestination = NetworkDestination(info, &bAnnounced);
    return bAnnounced && !strDestination.isEmpty() && strDestination != m_strLastDestination;
}

bool TrdGetPrinterStatus::CheckNeedStatus(int& iInterval) {
    stPrinterInfo info;
    int enStatus = PRINTER_STATUS_OFFLINE;
    int iFailCount = 0;
    {
        if (m_pListPrinterManager == nullptr)
            return false;
        QMutexLocker lock(&SharedListMutex());
        if (m_iIndex < 0 || m_iIndex >= m_pListPrinterManager->size()) {
            iInterval = 1000;
            return false;
        }
        const stPrinterManager& bundle = m_pListPrinterManager->at(m_iIndex);
        info = bundle.stInfo;
        enStatus = bundle.stState.enCurrentStatus;
        iFailCount = bundle.stState.iConnectFailCount;
    }

    if (info.iConnectType == CONNECT_TYPE_USB) {
        iInterval = 1500;
        return true;
    }
    iInterval = 100;
    if (enStatus == PRINTER_STATUS_OFFLINE) {
        iInterval = 10000;
        return true;
    }
    // A printer whose last request failed counts as in error until it answers or goes off-line.
    if (enStatus != PRINTER_STATUS_READY || iFailCount > 0) {
        iInterval = 1000;
        return true;
    }

    // A ready printer is asked every second while its queue prints, else every 10 s. The worker
    // learns that its queue started printing when CUPS wakes it, or at its next idle request.
    if (Cups().QueuePrinting(info.strName)) {
        iInterval = 1000;
        return true;
    }
    if (!m_bRequested || std::chrono::steady_clock::now() - m_tLastRequest >= c_idleRequestPeriod) {
        iInterval = 1000;
        return true;
    }
    return false;
}

bool TrdGetPrinterStatus::CheckRecvBufChange(const unsigned char* buf, unsigned long len) {
    if (buf == nullptr)
        len = 0;
    if (len > sizeof(m_szLastRecvBuf)) {
        // Longer than any reply a transport hands on: never taken as unchanged.
        m_iLastRecvLen = 0;
        return true;
    }
    if (static_cast<unsigned long>(m_iLastRecvLen) == len &&
        (len == 0 || std::memcmp(m_szLastRecvBuf, buf, len) == 0))
        return false;
    m_iLastRecvLen = static_cast<int>(len);
    if (len > 0)
        std::memcpy(m_szLastRecvBuf, buf, len);
    return true;
}

void TrdGetPrinterStatus::StoreStatusFile(const unsigned char* buf, unsigned long len) {
    // A reply that arrives after the queue left the list must not bring its file back.
    if (!ServesCurrentQueue())
        return;
    // A reply that could not be stored (directory read-only or full) is forgotten, so that the
    // same reply is written as soon as it can be, rather than taken as already stored.
    const QString& strName = m_stCurrentPrinter.stInfo.strName;
    if (!WriteStatusFile(strName, buf, len)) {
        m_iLastRecvLen = 0;
        return;
    }
    // The manager may have taken the queue out of the list while the file was being written, and
    // removed the queues' files before this one arrived: then it goes again here.
    if (!QueueListed(strName))
        RemoveStatusFile(strName);
}

bool TrdGetPrinterStatus::QueueListed(const QString& strName) const {
    if (m_pListPrinterManager == nullptr)
        return true;
    QMutexLocker lock(&SharedListMutex());
    for (const stPrinterManager& bundle : *m_pListPrinterManager) {
        if (bundle.stInfo.strName == strName)
            return true;
    }
    return false;
}

int TrdGetPrinterStatus::CheckPrinterStatus(const unsigned char* buf, unsigned long len) {
    if (buf == nullptr)
        return -1;
    MakePathExist(QuorinPaths::CfgDir());
    // The reply is remembered only when the file existed, as only then it is compared.
    if (!StatusFileExists(m_stCurrentPrinter.stInfo.strName) || CheckRecvBufChange(buf, len))
        StoreStatusFile(buf, len);
    return Decode(buf, len, false);
}

int TrdGetPrinterStatus::CheckPrinterStatus_USB_ZR(const unsigned char* buf, unsigned long len) {
    if (buf == nullptr)
        return -1;
    MakePathExist(QuorinPaths::CfgDir());
    if (len > 29) {
        // Bytes 7-10 hold the frame's magic and byte 35 its return value; a byte the reply did
        // not reach counts as zero, as in the transport's zeroed buffer.
        const bool bMagic = std::memcmp(buf + c_iStatusLeadBytes, "VMTX", 4) == 0;
        const unsigned char ucReturn = len > 35 ? buf[35] : 0;
        if (!bMagic || ucReturn != 0) {
            QLOG("Check DUD respose failed");
            return -1;
        }
    }
    return StoreAndDecodeZR(buf, len, true);
}

int TrdGetPrinterStatus::CheckPrinterStatus_UDP_ZR(const unsigned char* buf, unsigned long len) {
    if (buf == nullptr)
        return -1;
    MakePathExist(QuorinPaths::CfgDir());
    return StoreAndDecodeZR(buf, len, false);
}

int TrdGetPrinterStatus::StoreAndDecodeZR(const unsigned char* buf, unsigned long len, bool bLog) {
    // A ZR reply is always remembered, whether or not its file existed.
    const bool bExists = StatusFileExists(m_stCurrentPrinter.stInfo.strName);
    const bool bChanged = CheckRecvBufChange(buf, len);
    if (bLog)
        QLOG("file exists status = %d, fileChanged=%d", bExists ? 1 : 0, bChanged ? 1 : 0);
    if (!bExists || bChanged)
        StoreStatusFile(buf, len);
    return Decode(buf, len, true);
}

int TrdGetPrinterStatus::Decode(const unsigned char* buf, unsigned long len, bool bZR) {
    stPrinterState& state = m_stCurrentPrinter.stState;
    if (!DecodePrinterReply(buf, len, bZR, enZRVariant::Service, state))
        return -1;
    // The toner as the tool shows it, for the printer's history and its export.
    quint64 dwToner = 0;
    if (bZR && ZRRemainingToner(buf, len, dwToner))
        state.dwRemainingToner = dwToner;
    return 0;
}
