#include "trdstatepublish.h"

#include "utillog.h"

#include <chrono>

using StateReasons::stQueueState;

namespace {

// A local scheduler answers at once; one that hangs must not hold the queue's next change long.
constexpr double c_dRequestTimeoutS = 5.0;
// While the service stops, each request may take this long.
constexpr double c_dStopRequestTimeoutS = 1.0;
// The loop sleeps until woken by a change; this only bounds one sleep.
constexpr int c_iIdleWaitMs = 60000;

const char* ResultText(enCupsResult enResult) {
    switch (enResult) {
    case enCupsResult::Done:
        return "done";
    case enCupsResult::Unreachable:
        return "the scheduler cannot be reached";
    case enCupsResult::Refused:
        return "the scheduler refused the request";
    case enCupsResult::NoQueue:
        return "no such queue";
    }
    return "?";
}

// Shows strTarget in place of whatever the service showed before on the queue.
enCupsResult Show(const QString& strQueue, const stQueueState& target, double dTimeoutS) {
    return Cups().ChangeQueueShown(
        strQueue,
        [&target](stQueueShown& shown) {
            shown.listReasons = StateReasons::MergeReasons(shown.listReasons, target.listReasons);
            if (!target.strMessage.isEmpty())
                shown.strMessage = target.strMessage;
            else if (StateReasons::IsOwnMessage(shown.strMessage))
                shown.strMessage.clear();
        },
        dTimeoutS);
}

} // namespace

TrdStatePublish::TrdStatePublish(int iLanguage, QObject* parent)
    : UtilThreadBase(parent), m_iLanguage(iLanguage) {}

enCupsResult TrdStatePublish::ClearQueue(const QString& strQueue, double dTimeoutS) {
    return Show(strQueue, stQueueState(), dTimeoutS);
}

bool TrdStatePublish::Watched(const QString& strQueue) const {
    return !m_bListKnown || m_setWatched.contains(strQueue);
}

stQueueState TrdStatePublish::TargetOf(const QString& strQueue, const stQueueEntry& entry) const {
    if (m_bStopping || !Watched(strQueue) || !entry.bWantedKnown)
        return stQueueState();
    return entry.stWanted;
}

void TrdStatePublish::QueuesChanged(const QList<stPrinterInfo>& listQueue) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_setWatched.clear();
        for (const stPrinterInfo& info : listQueue)
            m_setWatched.insert(info.strName);
        m_bListKnown = true;
        for (auto it = m_hashQueue.begin(); it != m_hashQueue.end(); ++it) {
            const stQueueState target = TargetOf(it.key(), it.value());
            it->bDirty = !it->bShownKnown || it->stShown != target;
        }
        ReleaseHeldLocked();
    }
    Wake();
}

void TrdStatePublish::PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) {
    const stQueueState wanted = StateReasons::ForPrinterState(state, m_iLanguage);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A worker may still report a queue the manager has just dropped: it is not shown.
        if (m_bStopping || !Watched(info.strName))
            return;
        stQueueEntry& entry = m_hashQueue[info.strName];
        if (entry.bWantedKnown && entry.stWanted == wanted)
            return;
        entry.stWanted = wanted;
        entry.bWantedKnown = true;
        // The queue's first state is sent in any case: the queue may show what a service that
        // ended unexpectedly left there.
        entry.bDirty = !entry.bShownKnown || entry.stShown != wanted;
        // A change is also the time to try again the queues whose request failed.
        if (!ReleaseHeldLocked())
            return;
    }
    Wake();
}

void TrdStatePublish::ServiceStopping() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bStopping = true;
    for (const QString& strQueue : qAsConst(m_setWatched))
        m_hashQueue[strQueue];
    for (stQueueEntry& entry : m_hashQueue) {
        entry.bDirty = !entry.bShownKnown || !entry.stShown.IsEmpty();
        entry.bHeld = false;
    }
    lock.unlock();
    Wake();
    lock.lock();
    const bool bSettled = m_cvSettled.wait_for(lock, std::chrono::milliseconds(c_iStopBoundMs),
                                               [this] { return SettledLocked(); });
    if (!bSettled)
        QLOG("queue states: not all taken off the queues before the stop");
}

bool TrdStatePublish::IsSettled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return SettledLocked();
}

bool TrdStatePublish::ReleaseHeldLocked() {
    bool bDue = false;
    for (stQueueEntry& entry : m_hashQueue) {
        entry.bHeld = false;
        bDue = bDue || entry.bDirty;
    }
    return bDue;
}

bool TrdStatePublish::SettledLocked() const {
    if (m_bSending)
        return false;
    for (const stQueueEntry& entry : m_hashQueue) {
        if (entry.bDirty)
            return false;
    }
    return true;
}

void TrdStatePublish::SlotTaskStart() {
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    for (;;) {
        const enWaitResult enWait = WaitForWake(c_iIdleWaitMs);
        if (enWait == enWaitResult::Quit)
            break;
        double dTimeoutS = c_dRequestTimeoutS;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStopping)
                dTimeoutS = c_dStopRequestTimeoutS;
            // A failed request waits for the next change, or a quiet minute at the most.
            if (enWait == enWaitResult::TimedOut)
                ReleaseHeldLocked();
        }
        SendDue(dTimeoutS);
    }
}

bool TrdStatePublish::SendDue(double dTimeoutS) {
    bool bAllShown = true;
    for (;;) {
        QString strQueue;
        stQueueState target;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_hashQueue.begin(); it != m_hashQueue.end(); ++it) {
                if (it->bDirty && !it->bHeld) {
                    strQueue = it.key();
                    target = TargetOf(it.key(), it.value());
                    it->bDirty = false;
                    break;
                }
            }
            m_bSending = !strQueue.isEmpty();
            if (!m_bSending) {
                m_cvSettled.notify_all();
                return bAllShown;
            }
        }

        ++m_dwRequests;
        const enCupsResult enResult = Show(strQueue, target, dTimeoutS);
        NoteResult(strQueue, enResult);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_hashQueue.find(strQueue);
        if (it == m_hashQueue.end())
            continue;
        if (enResult == enCupsResult::Done || enResult == enCupsResult::NoQueue) {
            it->stShown = target;
            it->bShownKnown = true;
            // A change that came while this request was on its way was weighed against what
            // the queue showed before it: it is due unless it is what was just sent.
            if (TargetOf(strQueue, it.value()) != target)
                it->bDirty = true;
            // A queue gone from the list and cleared is forgotten, unless it came back meanwhile.
            if (!it->bDirty && target.IsEmpty() && !Watched(strQueue) && !m_bStopping)
                m_hashQueue.erase(it);
        } else {
            bAllShown = false;
            // Tried again at the next change (not at a wake meant for a change already tried);
            // while the service stops there is no next one.
            if (!m_bStopping) {
                it->bDirty = true;
                it->bHeld = true;
            }
        }
    }
}

void TrdStatePublish::NoteResult(const QString& strQueue, enCupsResult enResult) {
    const bool bFailed = enResult == enCupsResult::Unreachable || enResult == enCupsResult::Refused;
    if (bFailed) {
        ++m_dwFailures;
        if (!m_bFailing)
            QLOG("queue state of %s not shown in CUPS (%s); tried again at the next change",
                 strQueue.toUtf8().constData(), ResultText(enResult));
        m_bFailing = true;
    } else if (m_bFailing) {
        QLOG("queue states shown in CUPS again (%s)", strQueue.toUtf8().constData());
        m_bFailing = false;
    }
}
