// The service's one watcher of the CUPS scheduler: it learns every change of the queues' states
// and of their jobs from the scheduler's events (an IPP subscription pulled with
// Get-Notifications over one connection of its own) and keeps them in memory, so that the status
// workers' questions about a queue (is it printing, which jobs has it) need no request of their
// own. Registered workers are woken on every change (NotifyCupsChanged).
//
// On start and whenever the events may have been missed (the connection failed, the scheduler
// restarted, the subscription is gone, the scheduler dropped events) it subscribes anew and reads
// the whole state once; while the scheduler cannot be reached it retries with a growing pause.
// Until then the last known state stays in memory.
#pragma once

#include "cupsaccess.h"
#include "ipprequest.h"
#include "utilthreadbase.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>

class TrdCupsWatch : public UtilThreadBase {
    Q_OBJECT
public:
    explicit TrdCupsWatch(QObject* parent = nullptr);
    ~TrdCupsWatch() override;

    // Pauses between two pulls of the events: while a queue prints or a job is processing, and
    // while all is idle. Set before the start (tests and benches).
    void SetPullPace(int iBusyMs, int iIdleMs);
    // Lease asked of the scheduler for the subscription, in seconds (before the start).
    void SetLeaseRequest(int iSeconds);

    // Whether the whole state was read at least once; until then the answers below know nothing.
    bool HasSynced() const;
    // Whether the memory follows the scheduler now (false while it is out of reach).
    bool IsInSync() const;
    // Whether the scheduler has this queue, as far as known.
    bool KnowsQueue(const QString& strQueue) const;
    // The queue prints (printer state processing); false for an unknown queue.
    bool QueuePrinting(const QString& strQueue) const;
    // The queue's jobs of every user in the scheduler's order, the newest finished ones included.
    QList<stCupsJob> QueueJobs(const QString& strQueue) const;
    // Jobs of the queue read directly from the scheduler while the watcher is out of step with
    // it: a job printing in them is marked seen printing in memory, and the jobs are returned
    // with the marks memory holds for them.
    QList<stCupsJob> NoteJobs(const QString& strQueue, QList<stCupsJob> listJobs);
    // Changes seen for the queue since the start (0 for an unknown queue).
    quint64 QueueChangeCount(const QString& strQueue) const;
    // The names of the known queues.
    QStringList Queues() const;

    // Figures of the watcher's work since its start.
    int SubscriptionId() const { return m_iSubscriptionId.load(); }
    int LeaseSeconds() const { return m_iLeaseS.load(); }
    quint64 SyncCount() const { return m_dwSyncs.load(); }
    quint64 RenewCount() const { return m_dwRenewals.load(); }
    quint64 PullCount() const { return m_dwPulls.load(); }
    quint64 EventCount() const { return m_dwEvents.load(); }
    quint64 SubscribeCount() const { return m_dwSubscriptions.load(); }

public slots:
    // The watcher's loop; returns after SlotThreadQuit.
    void SlotTaskStart();

private:
    using Clock = std::chrono::steady_clock;

    struct stWatchedJob {
        int iId = 0;
        int iState = 0;
        QString strReasons;
        QString strUser;
        bool bSeenPrinting = false;
    };
    struct stQueueState {
        QString strName; // as the scheduler spells it
        bool bPrinting = false;
        QList<stWatchedJob> listJobs; // by job id, oldest first
        quint64 dwChanges = 0;
    };
    using QueueMap = QHash<QString, stQueueState>; // by lower-case name

    // One sync: a new subscription and the whole state read; false when the scheduler failed.
    bool Resync();
    // Sleeps iPauseMs (its absolute value; see there); false on a stop request.
    bool WaitPause(int iPauseMs);
    bool Subscribe();
    bool ReadLease();
    bool ReadAll(QueueMap& mapQueues);
    // One pull of the events, applied in order; false when they cannot be trusted any more.
    bool Pull();
    bool Renew();
    void CancelSubscription();
    // Leaves the synced state: closes the connection, keeps the memory.
    void Lose(const char* pszWhy);
    // Whether the scheduler closed the connection since the last answer.
    bool ConnectionClosed() const;
    bool Busy() const;
    QString FetchJobUser(int iJobId);

    static QString Key(const QString& strQueue) { return strQueue.toLower(); }
    static void SetJob(stQueueState& queue, const stWatchedJob& job);
    static void TrimFinished(stQueueState& queue);

    IppRequest::HttpPtr m_pHttp;     // the watcher's thread only
    int m_iNextSequence = 1;         // the watcher's thread only
    bool m_bSchedulerAbsent = false; // the last sync found no scheduler (watcher's thread)
    Clock::time_point m_tRenewDue;
    int m_iBusyPaceMs = 100;
    int m_iIdlePaceMs = 1000;
    int m_iLeaseRequestS = 600;

    mutable std::mutex m_mutexCache;
    QueueMap m_mapQueues;   // guarded by m_mutexCache
    bool m_bSynced = false; // guarded by m_mutexCache
    bool m_bInSync = false; // guarded by m_mutexCache

    std::atomic<int> m_iSubscriptionId{0};
    std::atomic<int> m_iLeaseS{0};
    std::atomic<quint64> m_dwSyncs{0};
    std::atomic<quint64> m_dwRenewals{0};
    std::atomic<quint64> m_dwPulls{0};
    std::atomic<quint64> m_dwEvents{0};
    std::atomic<quint64> m_dwSubscriptions{0};
};
