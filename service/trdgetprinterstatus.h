// The service's status worker: one per printer index. Asks its printer for status over USB or
// UDP, keeps the printer's status file, decodes the reply, watches the queue's CUPS jobs and
// publishes its copy of the bundle back into the shared list.
#pragma once

#include "printerinfo.h"
#include "statusfile.h"
#include "transport_result.h"
#include "utilthreadbase.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

class TrdGetPrinterStatus : public UtilThreadBase {
    Q_OBJECT
public:
    explicit TrdGetPrinterStatus(QObject* parent = nullptr);
    // Destroyed only after its thread ended (the manager of a test waits for it).
    ~TrdGetPrinterStatus() override;

    void Init(int iIndex, QList<stPrinterManager>* pList);

    // Pacing: whether to ask the printer now, and the cycle time in ms. A network printer whose
    // last request failed is asked again after a second, as one in error, until it answers or
    // goes off-line.
    bool CheckNeedStatus(int& iInterval);
    // Whether a reply differs from the one remembered; remembers the new one.
    bool CheckRecvBufChange(const unsigned char* buf, unsigned long len);

    // Store-and-decode, one per reply kind: 0 when decoded into m_stCurrentPrinter, else -1.
    int CheckPrinterStatus(const unsigned char* buf, unsigned long len);
    int CheckPrinterStatus_USB_ZR(const unsigned char* buf, unsigned long len);
    int CheckPrinterStatus_UDP_ZR(const unsigned char* buf, unsigned long len);

    // Status requests over the queue's transport (transport_usb.h, transport_udp.h), each
    // followed by the decode of its reply: Ok when decoded, DecodeFailed when not.
    enTransportResult GetPrinterStatusUSB(const QString& strPort);
    enTransportResult GetPrinterStatusUDP_ZR(const QString& strPort);
    enTransportResult GetPrinterStatusUDP(const QString& strPort);

    // Job watch (jobwatch.h): reads the queue's jobs through the CUPS access and cancels on the
    // printer, once, a job seen printing (at the last look, or as its seen-printing mark tells)
    // and now cancelled by its user.
    void CheckJobStatus();

    // When the printer was last asked (the pacing of a ready printer whose queue is idle);
    // tests set it.
    void SetLastRequest(std::chrono::steady_clock::time_point tWhen) {
        m_tLastRequest = tWhen;
        m_tLastRequestEnd = tWhen;
        m_bRequested = true;
    }

    // Wakes the worker because the manager changed the list or its wish for status (a wake
    // that does not tell of a change in CUPS).
    void WakeForList() {
        m_bListWake.store(true);
        Wake();
    }
    // Wakes the worker because the address of a printer found through its announcement
    // changed (announcedaddresses.h); its printer, if it is one of them, is asked at once.
    void WakeForAddress() { WakeForList(); }

    // Working copy of the bundle (tests and the job watch read it).
    stPrinterManager& CurrentPrinter() { return m_stCurrentPrinter; }

signals:
    void SgnUpdatePrinterStatus(int iIndex);

public slots:
    void SlotTaskStart();

private:
    // Copies the bundle at m_iIndex under the list lock; false when the index lies beyond it.
    bool CopyBundle(stPrinterManager& bundle) const;
    // Whether the bundle at m_iIndex still holds the queue of m_stCurrentPrinter.
    bool ServesCurrentQueue() const;
    // Whether any bundle of the list holds a queue of this name.
    bool QueueListed(const QString& strName) const;
    // Asks the printer by connection type and family; counts failures and resets the status.
    void RequestStatus();
    // Writes the working copy back when the bundle still holds the same queue.
    void Publish();
    // Whether the working copy's printer, one found through its announcement, has an address
    // now that differs from the one its last request went to.
    bool AddressMoved() const;
    // Writes the status file while the bundle still holds this queue; forgets the reply when
    // the write failed.
    void StoreStatusFile(const unsigned char* buf, unsigned long len);
    // Store-and-decode of a ZR reply; bLog writes the store decision to the log.
    int StoreAndDecodeZR(const unsigned char* buf, unsigned long len, bool bLog);
    // Decodes into m_stCurrentPrinter: 0 when decoded, else -1.
    int Decode(const unsigned char* buf, unsigned long len, bool bZR);

    // Set by Init on the manager's thread before the loop starts; atomic so that the loop's
    // first read orders everything Init and the constructor wrote before it.
    std::atomic<int> m_iIndex{-1};
    // Set when the loop returns; the destructor's read orders the loop's last writes before it.
    std::atomic<bool> m_bLoopEnded{false};
    QList<stPrinterManager>* m_pListPrinterManager = nullptr;
    stPrinterManager m_stCurrentPrinter;
    int m_iLastRecvLen = 0;
    std::chrono::steady_clock::time_point m_tLastRequest;
    // When the last request ended: the cycle's pace counts from there.
    std::chrono::steady_clock::time_point m_tLastRequestEnd;
    bool m_bRequested = false; // whether m_tLastRequest holds a request's time
    // Where the last network request went (the address of an announced printer at that time).
    QString m_strLastDestination;
    // The jobs of the queue already cancelled on the printer, while CUPS still shows them.
    QStringList m_listCancelled;
    // Set by WakeForList (and WakeForAddress), taken by the loop when its sleep ends with a
    // wake.
    std::atomic<bool> m_bListWake{false};
    // Whether CUPS changes have been reported to this worker (a wake not from the manager): the
    // process's CUPS access tells of them, so an idle queue need not be looked at on a timer.
    bool m_bCupsNotifies = false;
    unsigned char m_szLastRecvBuf[c_iStatusFileMax] = {};
    // What the printer observers last heard of from this worker (printerobserver.h).
    bool m_bNotified = false;
    stPrinterInfo m_stNotifiedInfo;
    stPrinterState m_stNotifiedState;
};
