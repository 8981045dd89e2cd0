/*
 * Keeps an in-memory picture of the CUPS scheduler's queues and their jobs, fed by the events of
 * an IPP subscription that the watcher's own loop pulls over one connection. SlotTaskStart runs
 * that loop: with no connection it calls Resync (connect, cancel the old subscription, subscribe,
 * read the lease, read the whole state); with one it renews the lease when due and pulls events,
 * which Pull applies strictly in sequence. Any step that can no longer be trusted calls Lose,
 * which drops the connection but keeps the memory, so the next round syncs again. The reader
 * methods run on other threads, take m_mutexCache and hand out only detached copies of texts.
 */
#include "trdcupswatch.h"

#include "utillog.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstring>

#include <poll.h>

using namespace IppRequest;

namespace {

// Bound on each ordinary request to the scheduler; the shorter one applies only to the last cancel
// at shutdown, so a stop is not held up by a scheduler that does not answer.
constexpr double c_dRequestTimeoutS = 10.0;
constexpr double c_dCancelTimeoutS = 1.0;
// Pauses before a new sync after a failure: the first, and the longest they grow to.
constexpr int c_iBackoffFirstMs = 250;
// The pause doubles after each failure and stops growing here: 250, 500, 1000, 1000 ms and so on.
constexpr int c_iBackoffMaxMs = 1000;
// Finished jobs kept per queue, the newest ones.
constexpr int c_iFinishedKept = 100;

// The subscribed events; Subscribe passes them with a count taken from the array's size, so adding
// a name here needs no other change.
const char* const c_apszEvents[] = {"printer-state-changed", "printer-added", "printer-deleted",
                                    "printer-modified",      "job-created",   "job-state-changed",
                                    "job-completed"};

// Whether an event tells of a queue added, deleted or modified (its device, its driver).
bool QueueConfigEvent(const QString& strEvent) {
    // Pull raises the queue-list notification only for these three, not for state or job changes.
    return strEvent == QLatin1String("printer-added") ||
           strEvent == QLatin1String("printer-deleted") ||
           strEvent == QLatin1String("printer-modified");
}

// One event of a Get-Notifications answer.
struct stEvent {
    // Pull compares this with the next number it expects; a group without one keeps 0, which lies
    // below any expected number, so such an event is never applied.
    int iSequence = 0;
    QString strEvent;
    QString strQueue;
    int iPrinterState = 0; // 0: not given
    int iJobId = 0;        // 0: not a job event
    int iJobState = 0;
    QString strJobReasons;
};

// As ForEachGroup is used here, the first callback fills the current event from each attribute of
// an event group, and the second, at the group's end, stores the event and starts a fresh one.
QList<stEvent> ParseEvents(ipp_t* pResponse) {
    QList<stEvent> listEvents;
    stEvent event;
    QString strPrinterUri;
    ForEachGroup(
        pResponse, IPP_TAG_EVENT_NOTIFICATION,
        [&](const char* pszName, ipp_attribute_t* pAttr) {
            const ipp_tag_t enTag = ippGetValueTag(pAttr);
            if (!strcmp(pszName, "notify-sequence-number") && enTag == IPP_TAG_INTEGER)
                event.iSequence = ippGetInteger(pAttr, 0);
            else if (!strcmp(pszName, "notify-subscribed-event"))
                event.strEvent = Text(pAttr);
            else if (!strcmp(pszName, "printer-name"))
                event.strQueue = Text(pAttr);
            else if (!strcmp(pszName, "notify-printer-uri") && enTag == IPP_TAG_URI)
                strPrinterUri = Text(pAttr);
            else if (!strcmp(pszName, "printer-state") && enTag == IPP_TAG_ENUM)
                event.iPrinterState = ippGetInteger(pAttr, 0);
            else if (!strcmp(pszName, "notify-job-id") && enTag == IPP_TAG_INTEGER)
                event.iJobId = ippGetInteger(pAttr, 0);
            else if (!strcmp(pszName, "job-state") && enTag == IPP_TAG_ENUM)
                event.iJobState = ippGetInteger(pAttr, 0);
            else if (!strcmp(pszName, "job-state-reasons"))
                event.strJobReasons = Reasons(pAttr);
        },
        [&] {
            // Events without a printer name are assigned to a queue through the printer URI they
            // carry.
            if (event.strQueue.isEmpty())
                event.strQueue = QueueOfUri(strPrinterUri.toUtf8().constData());
            listEvents.append(event);
            // Resetting is needed so that no field of one event, such as a printer state, is
            // carried into the next one, which may not name it.
            event = stEvent();
            strPrinterUri.clear();
        });
    return listEvents;
}

// A copy that shares no data with the original. Texts leave the memory only as such copies: the
// reference counts of Qt's shared texts are changed inside the Qt library, where the race
// detector cannot see them order the watcher's later release of the original.
QString Detached(const QString& strText) {
    // Built from the raw characters, so the result owns a buffer of its own instead of sharing the
    // original's.
    return QString(strText.constData(), strText.size());
}

} // namespace

TrdCupsWatch::TrdCupsWatch(QObject* parent) : UtilThreadBase(parent) {}

TrdCupsWatch::~TrdCupsWatch() = default;

void TrdCupsWatch::SetPullPace(int iBusyMs, int iIdleMs) {
    // The busy pace is at least 10 ms and the idle pace never shorter than it: SetPullPace(5, 3)
    // gives 10 and 10.
    m_iBusyPaceMs = qMax(iBusyMs, 10);
    m_iIdlePaceMs = qMax(iIdleMs, m_iBusyPaceMs);
}

void TrdCupsWatch::SetLeaseRequest(int iSeconds) {
    // Lease requests below one second are raised to one.
    m_iLeaseRequestS = qMax(iSeconds, 1);
}

bool TrdCupsWatch::HasSynced() const {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    return m_bSynced;
}

bool TrdCupsWatch::IsInSync() const {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    return m_bInSync;
}

bool TrdCupsWatch::KnowsQueue(const QString& strQueue) const {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    // Keys are lower-cased names, so the lookup ignores the case the caller uses.
    return m_mapQueues.contains(Key(strQueue));
}

bool TrdCupsWatch::QueuePrinting(const QString& strQueue) const {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    const auto it = m_mapQueues.constFind(Key(strQueue));
    return it != m_mapQueues.constEnd() && it->bPrinting;
}

// Only the fields the memory holds (id, state, reasons, user) reach ToCupsJob; the seen-printing
// mark is set on its result afterwards.
QList<stCupsJob> TrdCupsWatch::QueueJobs(const QString& strQueue) const {
    QList<stCupsJob> listJobs;
    std::lock_guard<std::mutex> lock(m_mutexCache);
    const auto it = m_mapQueues.constFind(Key(strQueue));
    if (it == m_mapQueues.constEnd())
        return listJobs;
    for (const stWatchedJob& watched : it->listJobs) {
        stIppJob job;
        job.iId = watched.iId;
        job.iState = watched.iState;
        job.strReasons = Detached(watched.strReasons);
        job.strUser = Detached(watched.strUser);
        stCupsJob cupsJob = ToCupsJob(strQueue, job);
        cupsJob.bSeenPrinting = watched.bSeenPrinting;
        listJobs.append(cupsJob);
    }
    return listJobs;
}

// Creates the queue's entry if it is missing. A job already known only gains the printing mark,
// never loses it; an unknown job is added only when it is printing now, so jobs merely listed here
// do not enter memory.
QList<stCupsJob> TrdCupsWatch::NoteJobs(const QString& strQueue, QList<stCupsJob> listJobs) {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    stQueueState& queue = m_mapQueues[Key(strQueue)];
    if (queue.strName.isEmpty())
        queue.strName = Detached(strQueue);
    for (stCupsJob& cupsJob : listJobs) {
        bool bIdOk = false;
        // The id is the number after the last '-': "office-42" gives 42; an id that is not a
        // positive number skips the job.
        const int iId = cupsJob.strId.section(QLatin1Char('-'), -1).toInt(&bIdOk);
        if (!bIdOk || iId <= 0)
            continue;
        // A finished job is stored as canceled, which TrimFinished counts among the finished ones.
        const int iState = cupsJob.bProcessing ? IPP_JSTATE_PROCESSING
                           : cupsJob.bFinished ? IPP_JSTATE_CANCELED
                                               : IPP_JSTATE_PENDING;
        const bool bNow = JobPrintingNow(iState, cupsJob.strReasons);
        auto it = std::find_if(queue.listJobs.begin(), queue.listJobs.end(),
                               [iId](const stWatchedJob& known) { return known.iId == iId; });
        if (it != queue.listJobs.end()) {
            it->bSeenPrinting = it->bSeenPrinting || bNow;
            cupsJob.bSeenPrinting = it->bSeenPrinting;
        } else if (bNow) {
            stWatchedJob job;
            job.iId = iId;
            job.iState = iState;
            job.strReasons = Detached(cupsJob.strReasons);
            job.strUser = Detached(cupsJob.strUser);
            job.bSeenPrinting = true;
            SetJob(queue, job);
            cupsJob.bSeenPrinting = true;
        }
    }
    return listJobs;
}

quint64 TrdCupsWatch::QueueChangeCount(const QString& strQueue) const {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    const auto it = m_mapQueues.constFind(Key(strQueue));
    return it == m_mapQueues.constEnd() ? 0 : it->dwChanges;
}

QStringList TrdCupsWatch::Queues() const {
    QStringList listNames;
    std::lock_guard<std::mutex> lock(m_mutexCache);
    for (const stQueueState& queue : m_mapQueues)
        listNames << Detached(queue.strName);
    // Sorted so that the order does not depend on the hash's order.
    listNames.sort();
    return listNames;
}

// A second start while the loop runs returns at once.
void TrdCupsWatch::SlotTaskStart() {
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    int iBackoffMs = c_iBackoffFirstMs;
    bool bFailing = false;
    while (!m_bQuit.load()) {
        int iPauseMs = m_iIdlePaceMs;
        // No connection means the memory may be out of step: a full sync comes first.
        if (!m_pHttp && !Resync()) {
            // Logged once per stretch of failures, not on every retry.
            if (!bFailing)
                QLOG("CUPS watch: the scheduler cannot be reached, trying again");
            bFailing = true;
            iPauseMs = iBackoffMs;
            // Doubling towards the cap; a successful pull sets it back to the first step.
            iBackoffMs = qMin(iBackoffMs * 2, c_iBackoffMaxMs);
            // A worker that reached the scheduler meanwhile wakes the watcher: it is back.
            if (!m_bSchedulerAbsent)
                iPauseMs = -iPauseMs;
        } else {
            bFailing = false;
            bool bOk = true;
            // A lease of 0 never runs out and is never renewed.
            if (m_iLeaseS.load() > 0 && Clock::now() >= m_tRenewDue)
                bOk = Renew();
            // Counted before the pull so that a pull that applied events switches to the busy
            // pace.
            const quint64 dwEventsBefore = m_dwEvents.load();
            if (bOk)
                bOk = Pull();
            if (bOk) {
                // A working pull resets the backoff, so the next failure pauses briefly again.
                iBackoffMs = c_iBackoffFirstMs;
                // Events come in bursts: a job's start is followed by more at once.
                if (m_dwEvents.load() != dwEventsBefore || Busy())
                    iPauseMs = m_iBusyPaceMs;
            } else {
                // A new sync at once could fail the same way: pause, growing until a pull works.
                iPauseMs = -iBackoffMs;
                // Renew and Pull call Lose on every failure, so the connection is gone here and
                // the next round resyncs after this pause.
                iBackoffMs = qMin(iBackoffMs * 2, c_iBackoffMaxMs);
            }
        }
        // Shortens the pause so that the renewal is not late: a 1000 ms pause with the renewal due
        // in 300 ms becomes 300, an overdue one 0. Only reached with a connection, where the pause
        // is never negative.
        if (m_pHttp && m_iLeaseS.load() > 0) {
            const auto tUntilRenew =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_tRenewDue - Clock::now());
            iPauseMs = static_cast<int>(qBound<qint64>(0, tUntilRenew.count(), iPauseMs));
        }
        // A stop request during the pause ends the loop at once.
        if (!WaitPause(iPauseMs))
            break;
    }
    // On stop the subscription is cancelled with the short timeout, so the scheduler need not keep
    // it until its lease runs out.
    if (m_pHttp) {
        httpSetTimeout(m_pHttp.get(), c_dCancelTimeoutS, nullptr, nullptr);
        CancelSubscription();
    }
    m_pHttp.reset();
    std::lock_guard<std::mutex> lock(m_mutexCache);
    // After the loop ends the memory no longer follows the scheduler, though it stays readable.
    m_bInSync = false;
}

// Waits again after a wake until the full time has passed when the pause is negative: with -1000
// and a wake after 300 ms, it sleeps the remaining 700 ms.
bool TrdCupsWatch::WaitPause(int iPauseMs) {
    // A negative pause is not ended by a wake: after a sync that failed with the scheduler
    // answering, a wake is no sign that the next one would work.
    const bool bWakeEnds = iPauseMs >= 0;
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(qAbs(iPauseMs));
    for (;;) {
        const auto tLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
        const enWaitResult enResult = WaitForWake(static_cast<int>(qMax<qint64>(tLeft, 0)));
        if (enResult == enWaitResult::Quit)
            return false;
        if (enResult == enWaitResult::TimedOut || bWakeEnds || tLeft <= 0)
            return true;
    }
}

bool TrdCupsWatch::Resync() {
    m_pHttp = Connect(c_dRequestTimeoutS, true);
    // Tells the loop whether the connection itself failed; only then does a worker's wake end the
    // retry pause early.
    m_bSchedulerAbsent = !m_pHttp;
    if (!m_pHttp)
        return false;
    // The old subscription, if the scheduler still holds it, is of no use any more.
    CancelSubscription();
    // Subscribe before reading: a change made while the state is read comes as an event after
    // it. Applying such an event once more leaves the same state in the end.
    QueueMap mapQueues;
    // Any failing step drops the connection, so the next round starts from a fresh connection and
    // subscription.
    if (!Subscribe() || !ReadLease() || !ReadAll(mapQueues)) {
        m_pHttp.reset();
        return false;
    }
    // Merges the fresh state with the old one under the lock, so readers see either the old or the
    // new state, never a half-read one.
    int iQueues = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutexCache);
        // A job seen printing before stays marked: its later cancel must still be passed on.
        for (auto it = mapQueues.begin(); it != mapQueues.end(); ++it) {
            const auto itOld = m_mapQueues.constFind(it.key());
            if (itOld == m_mapQueues.constEnd())
                continue;
            // Queues known before keep a growing change count across syncs; queues new to memory
            // start at 0 and queues gone from the scheduler vanish with the swap.
            it->dwChanges = itOld->dwChanges + 1;
            for (stWatchedJob& job : it->listJobs) {
                for (const stWatchedJob& oldJob : itOld->listJobs) {
                    if (oldJob.iId == job.iId) {
                        job.bSeenPrinting = job.bSeenPrinting || oldJob.bSeenPrinting;
                        // The user found before is kept where the fresh read gave none.
                        if (job.strUser.isEmpty())
                            job.strUser = oldJob.strUser;
                        break;
                    }
                }
            }
        }
        m_mapQueues.swap(mapQueues);
        m_bSynced = true;
        m_bInSync = true;
        iQueues = m_mapQueues.size();
    }
    // The count and the notification come after the lock is released, so woken workers can read at
    // once.
    ++m_dwSyncs;
    QLOG("CUPS watch: subscription %d, lease %d s, %d queues read", m_iSubscriptionId.load(),
         m_iLeaseS.load(), iQueues);
    NotifyCupsChanged();
    return true;
}

// Asks for the events pulled with the "ippget" method and the lease from SetLeaseRequest.
bool TrdCupsWatch::Subscribe() {
    ipp_t* pRequest = NewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, c_szSchedulerUri);
    ippAddString(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                 "ippget");
    ippAddStrings(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                  static_cast<int>(sizeof(c_apszEvents) / sizeof(c_apszEvents[0])), nullptr,
                  c_apszEvents);
    ippAddInteger(pRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  m_iLeaseRequestS);
    IppPtr pResponse = Send(m_pHttp.get(), pRequest, "/");
    if (!pResponse)
        return false;
    ipp_attribute_t* pId =
        ippFindAttribute(pResponse.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    // A missing or non-positive id counts as failure; 0 is also what CancelSubscription reads as
    // no subscription.
    if (pId == nullptr || ippGetInteger(pId, 0) <= 0)
        return false;
    m_iSubscriptionId.store(ippGetInteger(pId, 0));
    // Pull then asks for the new subscription's events from 1 on.
    m_iNextSequence = 1;
    ++m_dwSubscriptions;
    return true;
}

// The scheduler may grant a shorter lease than asked for; its answer to the subscription does
// not say, the subscription's attributes do.
bool TrdCupsWatch::ReadLease() {
    ipp_t* pRequest = NewRequest(IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES, c_szSchedulerUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  m_iSubscriptionId.load());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "notify-lease-duration");
    IppPtr pResponse = Send(m_pHttp.get(), pRequest, "/");
    if (!pResponse)
        return false;
    ipp_attribute_t* pLease =
        ippFindAttribute(pResponse.get(), "notify-lease-duration", IPP_TAG_INTEGER);
    // Without an answer the asked lease counts; 0 means the subscription never runs out.
    const int iLeaseS = pLease ? ippGetInteger(pLease, 0) : m_iLeaseRequestS;
    m_iLeaseS.store(iLeaseS);
    // Renewed when half of the lease has passed.
    m_tRenewDue = Clock::now() + std::chrono::milliseconds(iLeaseS * 500);
    return true;
}

bool TrdCupsWatch::Renew() {
    ipp_t* pRequest = NewRequest(IPP_OP_RENEW_SUBSCRIPTION, c_szSchedulerUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  m_iSubscriptionId.load());
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration",
                  m_iLeaseRequestS);
    // A connection the scheduler closed is taken as failure before anything is sent on it.
    if (ConnectionClosed() || !Send(m_pHttp.get(), pRequest, "/")) {
        Lose("the subscription could not be renewed");
        return false;
    }
    ++m_dwRenewals;
    // The next renewal is timed from the lease read at the last sync, not from this answer.
    m_tRenewDue = Clock::now() + std::chrono::milliseconds(m_iLeaseS.load() * 500);
    return true;
}

void TrdCupsWatch::CancelSubscription() {
    // The id is cleared first, so each subscription is cancelled at most once, and a failed sync
    // leaves none behind in memory.
    const int iId = m_iSubscriptionId.exchange(0);
    if (iId <= 0 || !m_pHttp)
        return;
    ipp_t* pRequest = NewRequest(IPP_OP_CANCEL_SUBSCRIPTION, c_szSchedulerUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", iId);
    ipp_status_t enStatus = IPP_STATUS_OK;
    // The outcome is not checked: the subscription is given up either way.
    Send(m_pHttp.get(), pRequest, "/", &enStatus);
}

// Reads every queue's name and state, then the jobs of all users, into mapQueues; not-found on
// either request counts as an empty answer, any other failure as a failed read.
bool TrdCupsWatch::ReadAll(QueueMap& mapQueues) {
    ipp_t* pRequest = NewRequest(IPP_OP_CUPS_GET_PRINTERS, c_szSchedulerUri);
    static const char* const c_apszPrinterAttrs[] = {"printer-name", "printer-state"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  c_apszPrinterAttrs);
    ipp_status_t enStatus = IPP_STATUS_OK;
    IppPtr pPrinters = Send(m_pHttp.get(), pRequest, "/", &enStatus);
    // A scheduler without queues answers client-error-not-found.
    if (!pPrinters && enStatus != IPP_STATUS_ERROR_NOT_FOUND)
        return false;
    if (pPrinters) {
        stQueueState queue;
        ForEachGroup(
            pPrinters.get(), IPP_TAG_PRINTER,
            [&queue](const char* pszName, ipp_attribute_t* pAttr) {
                if (!strcmp(pszName, "printer-name"))
                    queue.strName = Text(pAttr);
                else if (!strcmp(pszName, "printer-state") && ippGetValueTag(pAttr) == IPP_TAG_ENUM)
                    queue.bPrinting = ippGetInteger(pAttr, 0) == IPP_PSTATE_PROCESSING;
            },
            [&] {
                // Groups without a name are dropped, so every entry has one.
                if (!queue.strName.isEmpty())
                    mapQueues.insert(Key(queue.strName), queue);
                queue = stQueueState();
            });
    }

    static const char* const c_apszJobAttrs[] = {"job-id", "job-state", "job-state-reasons",
                                                 "job-originating-user-name", "job-printer-uri"};
    pRequest = NewRequest(IPP_OP_GET_JOBS, c_szSchedulerUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "my-jobs", 0);
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(c_apszJobAttrs) / sizeof(c_apszJobAttrs[0])), nullptr,
                  c_apszJobAttrs);
    enStatus = IPP_STATUS_OK;
    IppPtr pJobs = Send(m_pHttp.get(), pRequest, "/", &enStatus);
    if (!pJobs && enStatus != IPP_STATUS_ERROR_NOT_FOUND)
        return false;
    if (!pJobs)
        return true;
    for (const stIppJob& job : ParseJobs(pJobs.get())) {
        if (job.strQueue.isEmpty())
            continue;
        // A job can create its queue's entry when the printer list did not name it.
        stQueueState& queue = mapQueues[Key(job.strQueue)];
        if (queue.strName.isEmpty())
            queue.strName = job.strQueue;
        stWatchedJob watched;
        watched.iId = job.iId;
        watched.iState = job.iState;
        watched.strReasons = job.strReasons;
        watched.strUser = job.strUser;
        // The mark reflects only the job's state now; Resync merges in the marks memory held
        // before.
        watched.bSeenPrinting = JobPrintingNow(job.iState, job.strReasons);
        SetJob(queue, watched);
    }
    for (stQueueState& queue : mapQueues)
        TrimFinished(queue);
    return true;
}

bool TrdCupsWatch::Pull() {
    // Anything left to read on the idle connection means it is closing; a request sent now could
    // lose events.
    if (ConnectionClosed()) {
        Lose("the scheduler closed the connection");
        return false;
    }
    ++m_dwPulls;
    ipp_t* pRequest = NewRequest(IPP_OP_GET_NOTIFICATIONS, c_szSchedulerUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                  m_iSubscriptionId.load());
    // The scheduler is asked for events from the next unapplied sequence number on.
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                  m_iNextSequence);
    // This scheduler answers at once even when asked to wait for an event; the pace of the
    // pulls decides how soon a change is seen.
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "notify-wait", 0);
    ipp_status_t enStatus = IPP_STATUS_OK;
    IppPtr pResponse = Send(m_pHttp.get(), pRequest, "/", &enStatus);
    if (!pResponse) {
        Lose(enStatus == IPP_STATUS_ERROR_NOT_FOUND ? "the subscription is gone"
                                                    : "the events could not be read");
        return false;
    }
    QList<stEvent> listEvents = ParseEvents(pResponse.get());

    // Events the scheduler dropped (more than it keeps, or a restart in between) leave a gap.
    int iApplied = 0;
    bool bGap = false;
    // Finds the run of events that follows on without a hole: with 5 expected and events 3, 4, 5,
    // 6, 8, events 3 and 4 were applied already, 5 and 6 are applied, and 8 shows a gap that ends
    // the run at 7.
    int iExpected = m_iNextSequence;
    for (const stEvent& event : listEvents) {
        if (event.iSequence < iExpected)
            continue;
        if (event.iSequence > iExpected) {
            bGap = true;
            break;
        }
        ++iExpected;
        ++iApplied;
    }
    // The owners of new jobs, asked before the memory is locked (events do not name them).
    QHash<int, QString> hashUsers;
    // The users are asked of the scheduler here because a request inside the lock would keep every
    // reader waiting for the network.
    for (const stEvent& event : listEvents) {
        if (event.iSequence < m_iNextSequence || event.iSequence >= iExpected ||
            event.iJobId <= 0 || event.strEvent != QLatin1String("job-created"))
            continue;
        hashUsers.insert(event.iJobId, FetchJobUser(event.iJobId));
    }

    bool bChanged = false;
    bool bQueuesChanged = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexCache);
        QSet<QString> setTouched;
        for (const stEvent& event : listEvents) {
            if (event.iSequence < m_iNextSequence || event.iSequence >= iExpected)
                continue;
            // A queue-config event counts even when it names no queue.
            bQueuesChanged = bQueuesChanged || QueueConfigEvent(event.strEvent);
            if (event.strQueue.isEmpty())
                continue;
            const QString strKey = Key(event.strQueue);
            if (event.strEvent == QLatin1String("printer-deleted")) {
                // A later event in the same pull that names the deleted queue creates a fresh
                // entry for it.
                bChanged = m_mapQueues.remove(strKey) > 0 || bChanged;
                setTouched.remove(strKey);
                continue;
            }
            // A queue new to memory counts as a change even when the event brings no state.
            bool bQueueChanged = !m_mapQueues.contains(strKey);
            stQueueState& queue = m_mapQueues[strKey];
            if (queue.strName.isEmpty())
                queue.strName = event.strQueue;
            // A printer state of 0 means the event gave none, so the last known state stays.
            if (event.iPrinterState != 0) {
                const bool bPrinting = event.iPrinterState == IPP_PSTATE_PROCESSING;
                bQueueChanged = bQueueChanged || bPrinting != queue.bPrinting;
                queue.bPrinting = bPrinting;
            }
            if (event.iJobId > 0 && event.iJobState != 0) {
                stWatchedJob job;
                job.iId = event.iJobId;
                // Starting from the known job keeps its user and its printing mark.
                for (const stWatchedJob& known : queue.listJobs) {
                    if (known.iId == event.iJobId) {
                        job = known;
                        break;
                    }
                }
                if (job.strUser.isEmpty())
                    job.strUser = hashUsers.value(event.iJobId);
                const bool bSeen =
                    job.bSeenPrinting || JobPrintingNow(event.iJobState, event.strJobReasons);
                // Only a real difference counts, so an event applied twice (after a resync)
                // changes neither the count nor wakes anyone.
                if (job.iState != event.iJobState || job.strReasons != event.strJobReasons ||
                    job.bSeenPrinting != bSeen) {
                    job.iState = event.iJobState;
                    job.strReasons = event.strJobReasons;
                    job.bSeenPrinting = bSeen;
                    SetJob(queue, job);
                    bQueueChanged = true;
                }
            }
            if (bQueueChanged) {
                ++queue.dwChanges;
                setTouched.insert(strKey);
                bChanged = true;
            }
        }
        // Trimming waits until all events are applied, once per changed queue.
        for (const QString& strKey : setTouched) {
            auto it = m_mapQueues.find(strKey);
            if (it != m_mapQueues.end())
                TrimFinished(*it);
        }
    }
    // Advanced past the applied run even when a gap follows, since those events are already in
    // memory.
    m_iNextSequence = iExpected;
    m_dwEvents += static_cast<quint64>(iApplied);
    if (bChanged)
        NotifyCupsChanged();
    if (bQueuesChanged)
        NotifyCupsQueuesChanged();
    // A gap is reported only after the run before it is applied; the loop's next round reads the
    // whole state again.
    if (bGap) {
        Lose("events were missed");
        return false;
    }
    // Events-complete status means the scheduler will send no more under this subscription.
    if (enStatus == IPP_STATUS_OK_EVENTS_COMPLETE) {
        Lose("the subscription ended");
        return false;
    }
    return true;
}

QString TrdCupsWatch::FetchJobUser(int iJobId) {
    ipp_t* pRequest = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, c_szSchedulerUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", iJobId);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-originating-user-name");
    IppPtr pResponse = Send(m_pHttp.get(), pRequest, "/");
    // A failed request gives an empty user, which Pull stores as is.
    if (!pResponse)
        return QString();
    return Text(ippFindAttribute(pResponse.get(), "job-originating-user-name", IPP_TAG_ZERO));
}

void TrdCupsWatch::Lose(const char* pszWhy) {
    QLOG("CUPS watch: out of step with the scheduler (%s), reading it again", pszWhy);
    // Readers keep the last known state; only IsInSync turns false until the next sync.
    m_pHttp.reset();
    std::lock_guard<std::mutex> lock(m_mutexCache);
    m_bInSync = false;
}

bool TrdCupsWatch::ConnectionClosed() const {
    const int iFd = m_pHttp ? httpGetFd(m_pHttp.get()) : -1;
    // Without a connection or socket the connection counts as closed.
    if (iFd < 0)
        return true;
    // Between two requests the scheduler sends nothing: anything to read is the end of the
    // connection (the scheduler stopped or dropped it), and with it perhaps events.
    pollfd stPoll = {iFd, POLLIN, 0};
    // A zero timeout only looks, never waits.
    return ::poll(&stPoll, 1, 0) > 0 && (stPoll.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Busy while any queue prints or any job processes; the loop then pulls at the busy pace.
bool TrdCupsWatch::Busy() const {
    std::lock_guard<std::mutex> lock(m_mutexCache);
    for (const stQueueState& queue : m_mapQueues) {
        if (queue.bPrinting)
            return true;
        for (const stWatchedJob& job : queue.listJobs) {
            if (job.iState == IPP_JSTATE_PROCESSING)
                return true;
        }
    }
    return false;
}

void TrdCupsWatch::SetJob(stQueueState& queue, const stWatchedJob& job) {
    // Keeps the list ordered by id, as long as every insertion goes through here: with ids 3, 7,
    // 9, job 5 goes between 3 and 7, and job 7 replaces the entry there.
    auto it = std::lower_bound(queue.listJobs.begin(), queue.listJobs.end(), job.iId,
                               [](const stWatchedJob& known, int iId) { return known.iId < iId; });
    if (it != queue.listJobs.end() && it->iId == job.iId)
        *it = job;
    else
        queue.listJobs.insert(it, job);
}

// Counts the jobs at canceled or beyond as finished and removes them from the front (lowest ids)
// until 100 are left: with 103 finished, the three oldest go. Jobs not yet finished are never
// removed.
void TrdCupsWatch::TrimFinished(stQueueState& queue) {
    int iFinished = 0;
    for (const stWatchedJob& job : queue.listJobs)
        iFinished += job.iState >= IPP_JSTATE_CANCELED ? 1 : 0;
    for (int i = 0; i < queue.listJobs.size() && iFinished > c_iFinishedKept;) {
        if (queue.listJobs.at(i).iState >= IPP_JSTATE_CANCELED) {
            queue.listJobs.removeAt(i);
            --iFinished;
        } else {
            ++i;
        }
    }
}
