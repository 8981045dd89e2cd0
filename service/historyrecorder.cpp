/*
 * Keeps printer state changes in a bounded in-memory list filled by the observer calls and drains
 * it on the ObserverThread in Round, which writes them through HistoryWriter in one batch, backs
 * off after failures, runs the clean-up and the toner forecasts, and returns when it wants to run
 * next. The list, the running number of its first change and the drop flag are shared with the
 * observer callers under m_mutex; everything else belongs to the history's thread. Round releases
 * the file after each pass, and the stopping round ends the open events and closes it.
 */
#include "historyrecorder.h"

#include "paths.h"
#include "utillog.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Retry delays double from 2 seconds up to at most 60: 2, 4, 8, 16, 32, 60, 60.
constexpr int c_iFirstRetrySeconds = 2;
constexpr int c_iMaxRetrySeconds = 60;
// The clean-up runs this often, and every few seconds while it has more to do.
constexpr qint64 c_iCleanUpEverySeconds = 3600;
constexpr qint64 c_iCleanUpAgainSeconds = 2;

qint64 Now() {
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray Local(const QString& str) {
    return str.toLocal8Bit();
}

} // namespace

// Without a heartbeat file the last run counts as never seen alive (0), and Open then ends its
// open events at the time of opening.
HistoryRecorder::HistoryRecorder(const QString& strPath) : m_strPath(strPath), m_writer(strPath) {
    // When the last run was last seen alive: its heartbeat, before this run stamps it.
    const QFileInfo hb(QuorinPaths::HeartbeatFile());
    m_tLastAlive = hb.exists() ? hb.lastModified().toSecsSinceEpoch() : 0;
}

HistoryRecorder::~HistoryRecorder() {
    RemovePrinterObserver(this);
}

void HistoryRecorder::Start() {
    // The wake right after Start gives a first round at once; with nothing pending it still opens
    // the file, because the writer is not open yet.
    m_thread.Start([this](bool bStopping) { return Round(bStopping); });
    m_thread.Wake();
}

void HistoryRecorder::QueuesChanged(const QList<stPrinterInfo>& /*listQueue*/) {
    // A queue that leaves keeps its history; one that comes is recorded with its first state.
}

void HistoryRecorder::PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At the limit the oldest change goes and the running number of the first change moves on,
        // so Round can still tell which of the changes it took remain in the list.
        if (m_listPending.size() >= c_iMaxPending) {
            m_listPending.removeFirst();
            ++m_iFirstPending;
            m_bDropped = true;
        }
        // The change is stamped with the time it arrived, not the time it is written.
        m_listPending.append(stHistoryChange{Now(), info, state});
    }
    m_thread.Wake();
}

void HistoryRecorder::ServiceStopping() {
    // The last round writes what waits and ends the open events.
    if (!m_thread.Stop(std::chrono::milliseconds(3000)))
        QLOG("history: still writing at the stop");
}

ObserverThread::Clock::time_point HistoryRecorder::Round(bool bStopping) {
    const qint64 tNow = Now();
    QVector<stHistoryChange> listTake;
    bool bDropped = false;
    qint64 iTakenEnd = 0; // the running number after the last change taken
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy is taken so that the disk work runs without the lock and no observer call waits
        // for it.
        listTake = m_listPending;
        iTakenEnd = m_iFirstPending + m_listPending.size();
        bDropped = m_bDropped;
        m_bDropped = false;
    }
    if (bDropped)
        QLOG("history: the file could not be written for long; older changes were dropped");

    // During an outage nothing is tried before m_tRetry, except on the stopping round, which
    // always tries once more.
    const bool bRetryDue = !m_bOutage || tNow >= m_tRetry || bStopping;
    bool bWritten = false;
    // Only a non-empty batch or an unopened file calls for writing.
    if (bRetryDue && (!listTake.isEmpty() || !m_writer.IsOpen())) {
        bool bOk = m_writer.IsOpen() || m_writer.Open(tNow, m_tLastAlive);
        QSet<qint64> setForecast;
        if (bOk)
            bOk = m_writer.Apply(listTake, &setForecast) == enHistoryWrite::Ok;
        const QString strMoved = m_writer.TakeMovedAside();
        if (!strMoved.isEmpty())
            QLOG("history: %s was not a usable history file; moved to %s, a new one started",
                 Local(m_strPath).constData(), Local(strMoved).constData());
        if (bOk) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // What was written goes (less what was dropped meanwhile); what came
                // meanwhile stays.
                const int iDone = static_cast<int>(
                    qBound<qint64>(0, iTakenEnd - m_iFirstPending, m_listPending.size()));
                // Example: first running number 100 and 5 taken (end 105); meanwhile 3 were
                // dropped (first 103) and 4 came: iDone is 2, so the 2 taken ones still there go
                // and the 4 new stay. When more were dropped than were taken, the difference is
                // negative and bounded to 0.
                m_listPending.remove(0, iDone);
                m_iFirstPending += iDone;
            }
            if (m_bOutage)
                QLOG("history: written again");
            m_bOutage = false;
            m_iRetrySeconds = 0;
            bWritten = true;
            // A printer with new samples gets its forecast due 60 seconds after its last one (done
            // at 1000, due 1060), or now if none was worked out in this run; a printer already due
            // keeps its time, so a steady stream of samples cannot postpone it.
            for (qint64 iPrinter : qAsConst(setForecast)) {
                if (!m_hashForecastDue.contains(iPrinter))
                    m_hashForecastDue.insert(
                        iPrinter,
                        m_hashForecastDone.value(iPrinter, tNow - c_iForecastEverySeconds) +
                            c_iForecastEverySeconds);
            }
        } else {
            if (!m_bOutage)
                QLOG("history: cannot write %s (%s); trying again", Local(m_strPath).constData(),
                     Local(m_writer.LastError()).constData());
            m_bOutage = true;
            m_iRetrySeconds = m_iRetrySeconds == 0 ? c_iFirstRetrySeconds
                                                   : qMin(m_iRetrySeconds * 2, c_iMaxRetrySeconds);
            m_tRetry = tNow + m_iRetrySeconds;
        }
    }

    // The stopping round asks for no further timed round.
    if (bStopping) {
        if (m_writer.IsOpen() && m_writer.EndOpenEvents(tNow) != enHistoryWrite::Ok)
            QLOG("history: the open events could not be ended (%s)",
                 Local(m_writer.LastError()).constData());
        m_writer.Close();
        return ObserverThread::Clock::time_point::max();
    }

    if (m_writer.IsOpen()) {
        // The first successful write schedules a clean-up two seconds later; from then on each
        // clean-up schedules the next.
        if (bWritten && m_tCleanUp == 0)
            m_tCleanUp = tNow + c_iCleanUpAgainSeconds;
        Forecasts(tNow);
        if (m_tCleanUp != 0 && tNow >= m_tCleanUp) {
            bool bMore = false;
            // A failed clean-up counts as having more to do, so it is tried again in two seconds
            // rather than in an hour.
            if (m_writer.CleanUp(tNow, bMore) != enHistoryWrite::Ok)
                bMore = true;
            m_tCleanUp = tNow + (bMore ? c_iCleanUpAgainSeconds : c_iCleanUpEverySeconds);
        }
    }

    // The file is let go until the next write.
    m_writer.Release();

    // The next round: a retry, a forecast or the clean-up, whichever comes first.
    qint64 tNext = 0;
    // Zero stands for nothing scheduled and is never picked.
    auto consider = [&tNext](qint64 t) {
        if (t > 0 && (tNext == 0 || t < tNext))
            tNext = t;
    };
    bool bPending = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bPending = !m_listPending.isEmpty();
    }
    // A retry is waited for only while the outage has something to write or the file still has to
    // be opened.
    if (m_bOutage && (bPending || !m_writer.IsOpen()))
        consider(m_tRetry);
    for (qint64 t : qAsConst(m_hashForecastDue))
        consider(t);
    consider(m_tCleanUp);
    // With nothing scheduled, the round waits only for a wake by a new change.
    if (tNext == 0)
        return ObserverThread::Clock::time_point::max();
    // A time already past gives a delay of 0 rather than a negative one.
    return ObserverThread::Clock::now() + std::chrono::seconds(qMax<qint64>(0, tNext - tNow));
}

void HistoryRecorder::Forecasts(qint64 tNow) {
    // Without a listener no forecast is kept due, so they do not pile up.
    if (m_pListener == nullptr) {
        m_hashForecastDue.clear();
        return;
    }
    // The due printers are collected first because the loop below removes them from the hash being
    // walked.
    QList<qint64> listDue;
    for (auto it = m_hashForecastDue.constBegin(); it != m_hashForecastDue.constEnd(); ++it) {
        if (it.value() <= tNow)
            listDue.append(it.key());
    }
    for (qint64 iPrinter : qAsConst(listDue)) {
        m_hashForecastDue.remove(iPrinter);
        // Marked done before the work, so a printer without a key or samples is still held to one
        // try per 60 seconds.
        m_hashForecastDone.insert(iPrinter, tNow);
        // The key is empty for an id not in the writer's tracks, for instance after Close dropped
        // them; such a printer is skipped.
        const QString strKey = m_writer.KeyOf(iPrinter);
        QVector<stHistorySample> samples;
        if (strKey.isEmpty() || !m_writer.ForecastSamples(iPrinter, tNow, samples))
            continue;
        m_pListener->ForecastChanged(strKey, TonerForecast::Compute(samples, tNow));
    }
}
