// The CUPS watcher on a thread of its own against a real private scheduler: what it learns from
// the scheduler's events, how it finds its way back after losing them, and its answers as the
// service's CupsAccess.
#include "cupsaccesswatched.h"
#include "fixtures.h"
#include "privatecups.h"
#include "tcpsink.h"
#include "trdcupswatch.h"
#include "workerthread.h"

#include <QTemporaryFile>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The common upper bound in ms for anything that waits on the scheduler or the watcher.
constexpr int c_iWaitMs = 20000;

// A worker that only waits to be woken.
class Waiter : public UtilThreadBase {};

// The watcher on its thread for the length of a scope.
class RunningWatch {
public:
    // The lease request is set before the thread starts, so the first subscription already asks
    // for this many seconds.
    explicit RunningWatch(int iLeaseS = 600) {
        m_watch.SetLeaseRequest(iLeaseS);
        m_pThread = std::make_unique<WorkerThread<TrdCupsWatch>>(m_watch, 20000);
    }
    TrdCupsWatch& operator*() { return m_watch; }
    TrdCupsWatch* operator->() { return &m_watch; }

private:
    TrdCupsWatch m_watch;
    // Declared after m_watch, so it is destroyed first: the thread ends before the watcher it runs
    // is destroyed.
    std::unique_ptr<WorkerThread<TrdCupsWatch>> m_pThread;
};

// Looks through a copy of the queue's job list by id and returns an empty optional when the
// watcher has not seen the job.
std::optional<stCupsJob> FindJob(const TrdCupsWatch& watch, const QString& strQueue,
                                 const QString& strId) {
    for (const stCupsJob& job : watch.QueueJobs(strQueue)) {
        if (job.strId == strId)
            return job;
    }
    return std::nullopt;
}

// A raw job, held (it waits until released or cancelled) or printed at once; its id.
QString Submit(PrivateCups& cups, const QString& strQueue, bool bHold) {
    // The file lies under the scheduler's own root so the private scheduler can read it. It is
    // deleted when this function returns, after lp has finished.
    QTemporaryFile file(cups.ServerRoot() + QStringLiteral("/tmp/job-XXXXXX"));
    if (!file.open())
        return QString();
    file.write(QByteArray(4096, 'x'));
    // Flushed so that lp, a separate process, reads all 4096 bytes and not an empty file.
    file.flush();
    QStringList args = {QStringLiteral("-o"), QStringLiteral("raw"), QStringLiteral("-d"),
                        strQueue};
    if (bHold)
        args << QStringLiteral("-H") << QStringLiteral("hold");
    args << file.fileName();
    const stChildRun run = cups.RunClient(QStringLiteral("lp"), args);
    const QString strOut = QString::fromUtf8(run.baOut);
    const QString strMarker = QStringLiteral("request id is ");
    const int iStart = strOut.indexOf(strMarker);
    if (!run.Ok() || iStart < 0)
        return QString();
    // Takes the first word after the marker. For output "request id is Q-5 (1 file(s))" the id is
    // "Q-5". An empty string means the submit failed.
    return strOut.mid(iStart + strMarker.size()).section(QLatin1Char(' '), 0, 0);
}

bool Synced(TrdCupsWatch& watch) {
    // HasSynced alone can be true from an earlier full read. IsInSync is also required, so the
    // watcher is following events right now.
    return WaitUntil([&] { return watch.HasSynced() && watch.IsInSync(); }, c_iWaitMs);
}

QString Describe(const std::optional<stCupsJob>& job) {
    if (!job)
        return QStringLiteral("(job not known)");
    return QStringLiteral("%1 processing=%2 finished=%3 seen=%4 reasons=%5")
        .arg(job->strId)
        .arg(job->bProcessing)
        .arg(job->bFinished)
        .arg(job->bSeenPrinting)
        .arg(job->strReasons);
}

} // namespace

class TestCupsWatch : public QObject {
    Q_OBJECT

private slots:
    // Clears the global CupsAccess after each test, because jobLife points it at a watcher that
    // dies with its scope.
    void cleanup() { SetCupsAccess(nullptr); }

    // A job's life as the events tell it: created, printing (or held), cancelled by its user;
    // the mark of a job seen printing survives its cancel, a held job never gets it; the queue's
    // printing flag follows the printer's state; registered workers are woken; the service's
    // CupsAccess answers from the same memory.
    void jobLife_data() {
        QTest::addColumn<bool>("hold");
        QTest::newRow("printing, then cancelled") << false;
        QTest::newRow("held, then cancelled") << true;
    }
    void jobLife() {
        QFETCH(bool, hold);
        // A name a shell would expand, with a comma and a non-ASCII letter.
        const QString strQueue = QString::fromUtf8("w15$(life),\xc3\xbc");
        TcpSink sink;
        // Something must accept on the queue's socket address, or the non-held job would not reach
        // the printing state.
        QVERIFY(sink.Listen(QStringLiteral("127.0.15.1"), 9100));
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        QVERIFY2(cups.AddQueue(strQueue, QStringLiteral("socket://127.0.15.1:9100"),
                               Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(cups.LastError()));

        RunningWatch watch;
        QVERIFY(Synced(*watch));
        QVERIFY(watch->KnowsQueue(strQueue));
        QVERIFY(!watch->QueuePrinting(strQueue));
        QVERIFY(watch->QueueJobs(strQueue).isEmpty());
        // The service's CupsAccess now reads through this watcher. cleanup resets it before the
        // watcher is destroyed.
        SetCupsAccess(std::make_unique<CupsAccessWatched>(&*watch));

        Waiter waiter;
        AddCupsWaiter(&waiter);
        // The guard unregisters the waiter even when a failing QVERIFY returns from the function
        // early.
        auto removeWaiter = qScopeGuard([&] { RemoveCupsWaiter(&waiter); });
        // Clears wakes left pending from registration or earlier events, so the next Woken comes
        // from the submit.
        while (waiter.WaitForWake(0) == UtilThreadBase::enWaitResult::Woken) {
        }
        const quint64 dwChangesBefore = watch->QueueChangeCount(strQueue);

        const QString strId = Submit(cups, strQueue, hold);
        QVERIFY(!strId.isEmpty());
        QCOMPARE(waiter.WaitForWake(c_iWaitMs), UtilThreadBase::enWaitResult::Woken);
        if (hold) {
            QVERIFY2(
                WaitUntil([&] { return FindJob(*watch, strQueue, strId).has_value(); }, c_iWaitMs),
                qPrintable(Describe(FindJob(*watch, strQueue, strId))));
            // Waits a little longer so that a late event wrongly marking the held job as printing
            // would show up in the checks below.
            QThread::msleep(1500);
            const auto job = FindJob(*watch, strQueue, strId);
            QVERIFY2(job && !job->bProcessing && !job->bFinished && !job->bSeenPrinting &&
                         job->strReasons.contains(QLatin1String("job-hold-until-specified")),
                     qPrintable(Describe(job)));
            QVERIFY(!watch->QueuePrinting(strQueue));
        } else {
            QVERIFY2(WaitUntil(
                         [&] {
                             const auto job = FindJob(*watch, strQueue, strId);
                             return job && job->bProcessing && job->bSeenPrinting &&
                                    watch->QueuePrinting(strQueue);
                         },
                         c_iWaitMs),
                     qPrintable(Describe(FindJob(*watch, strQueue, strId))));
            // The same answer must come through the service's CupsAccess as from the watcher
            // directly.
            QVERIFY(Cups().QueuePrinting(strQueue));
        }
        const quint64 dwChangesSeen = watch->QueueChangeCount(strQueue);
        QVERIFY(dwChangesSeen > dwChangesBefore);

        // Drains again so the Woken below belongs to the cancel and not to a printing event still
        // pending.
        while (waiter.WaitForWake(0) == UtilThreadBase::enWaitResult::Woken) {
        }
        QVERIFY2(cups.Cancel(strId), qPrintable(cups.LastError()));
        QCOMPARE(waiter.WaitForWake(c_iWaitMs), UtilThreadBase::enWaitResult::Woken);
        QVERIFY2(WaitUntil(
                     [&] {
                         const auto job = FindJob(*watch, strQueue, strId);
                         return job && job->bFinished && !watch->QueuePrinting(strQueue);
                     },
                     c_iWaitMs),
                 qPrintable(Describe(FindJob(*watch, strQueue, strId))));
        QVERIFY(watch->QueueChangeCount(strQueue) > dwChangesSeen);
        const auto job = FindJob(*watch, strQueue, strId);
        // bSeenPrinting stays set through the cancel for the printed job and was never set for the
        // held one, so it must equal !hold.
        QVERIFY2(job->strReasons.contains(QLatin1String("job-canceled-by-user")) &&
                     !job->bProcessing && job->bSeenPrinting == !hold,
                 qPrintable(Describe(job)));
        QVERIFY(!job->strUser.isEmpty());
        // The service's view: the same job, with the mark only the watcher can set.
        const QList<stCupsJob> listViewed = Cups().QueueJobs(strQueue);
        QCOMPARE(listViewed.size(), 1);
        QCOMPARE(listViewed.first().strId, strId);
        QCOMPARE(listViewed.first().bSeenPrinting, !hold);
        QVERIFY(!Cups().QueuePrinting(strQueue));
        // A single sync means the whole job life was followed from events, without a fresh full
        // read.
        QCOMPARE(watch->SyncCount(), quint64(1));
    }

    // The scheduler stopped and started again, or not running when the watcher starts: the
    // watcher reads it again and follows its events once more.
    void schedulerComesBack_data() {
        QTest::addColumn<bool>("lateStart");
        QTest::newRow("restarted under the watcher") << false;
        QTest::newRow("started after the watcher") << true;
    }
    void schedulerComesBack() {
        QFETCH(bool, lateStart);
        const QString strQueue = QString::fromUtf8("w15$(back),\xc3\xbc");
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        QVERIFY2(cups.AddQueue(strQueue, QStringLiteral("socket://127.0.15.2:9100"),
                               Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(cups.LastError()));
        // The held job stays in the scheduler across the stop, so it proves the second full read
        // brings back jobs that existed before.
        const QString strBefore = Submit(cups, strQueue, true);
        QVERIFY(!strBefore.isEmpty());
        if (lateStart)
            cups.Stop();

        RunningWatch watch;
        if (lateStart) {
            // Three seconds with no scheduler running: the watcher must not claim a sync or report
            // jobs.
            QThread::msleep(3000);
            QVERIFY(!watch->HasSynced());
            QVERIFY(watch->QueueJobs(strQueue).isEmpty());
            QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        } else {
            QVERIFY(Synced(*watch));
            QVERIFY(FindJob(*watch, strQueue, strBefore).has_value());
            QVERIFY2(cups.Restart(), qPrintable(cups.LastError()));
        }
        // A restart under the watcher costs a second full read (2). A late start needs only the
        // first one (1).
        QVERIFY2(WaitUntil([&] { return watch->SyncCount() == (lateStart ? 1u : 2u); }, c_iWaitMs),
                 qPrintable(QString::number(watch->SyncCount())));
        QVERIFY(Synced(*watch));
        QVERIFY(FindJob(*watch, strQueue, strBefore).has_value());

        const QString strAfter = Submit(cups, strQueue, true);
        QVERIFY(!strAfter.isEmpty());
        QVERIFY(
            WaitUntil([&] { return FindJob(*watch, strQueue, strAfter).has_value(); }, c_iWaitMs));
        QVERIFY2(cups.Cancel(strAfter), qPrintable(cups.LastError()));
        QVERIFY(WaitUntil(
            [&] {
                const auto job = FindJob(*watch, strQueue, strAfter);
                return job && job->bFinished;
            },
            c_iWaitMs));
        // Following the new job's events must not cause another full read.
        QCOMPARE(watch->SyncCount(), quint64(lateStart ? 1 : 2));
    }

    // A lease of 4 s (the scheduler's maximum) over about 15 s: renewed in time, so the one
    // subscription lives on and no job's events are missed.
    void shortLease() {
        const QString strQueue = QStringLiteral("w15lease");
        PrivateCups cups;
        // The scheduler caps leases at 4 s, so the 600 s requested by RunningWatch is cut down, as
        // the next check shows.
        cups.AddDirectives("MaxLeaseDuration 4");
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        QVERIFY2(cups.AddQueue(strQueue, QStringLiteral("socket://127.0.15.3:9100"),
                               Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(cups.LastError()));

        RunningWatch watch;
        QVERIFY(Synced(*watch));
        QCOMPARE(watch->LeaseSeconds(), 4);
        QElapsedTimer timer;
        timer.start();
        QStringList listIds;
        // Each round takes at least 3 s, so about five jobs are submitted and cancelled while the
        // lease would have run out several times.
        while (timer.elapsed() < 15000) {
            const QString strId = Submit(cups, strQueue, true);
            QVERIFY(!strId.isEmpty());
            listIds << strId;
            QThread::msleep(1500);
            QVERIFY2(cups.Cancel(strId), qPrintable(cups.LastError()));
            QThread::msleep(1500);
        }
        QVERIFY(WaitUntil(
            [&] {
                for (const QString& strId : listIds) {
                    const auto job = FindJob(*watch, strQueue, strId);
                    if (!job || !job->bFinished)
                        return false;
                }
                return true;
            },
            c_iWaitMs));
        // One subscription and one sync mean every renewal succeeded in time. At least 4 renewals
        // over about 15 s fit a 4 s lease, and every job gives at least two events.
        QCOMPARE(watch->SubscribeCount(), quint64(1));
        QCOMPARE(watch->SyncCount(), quint64(1));
        QVERIFY2(watch->RenewCount() >= 4, qPrintable(QString::number(watch->RenewCount())));
        QVERIFY(watch->EventCount() >= quint64(2 * listIds.size()));
    }

    // 64 queues, some stopped, one added later that prints: one subscription; every queue's
    // printing flag right.
    void manyQueues() {
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        QStringList listQueues;
        for (int i = 0; i < 64; ++i) {
            // Zero-padded numbers (w15many00 to w15many63) make the list's order match the
            // watcher's queue list in the comparison below.
            const QString strQueue = QStringLiteral("w15many%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY2(cups.AddQueue(strQueue, QStringLiteral("socket://127.0.15.4:9100"),
                                   Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                     qPrintable(cups.LastError()));
            listQueues << strQueue;
        }
        // Queue 7 is stopped before the watcher starts and queue 40 after it, so both the full
        // read and the events must leave those queues not printing.
        QVERIFY(cups.RunClient(QStringLiteral("cupsdisable"), {listQueues.at(7)}).Ok());

        RunningWatch watch;
        QVERIFY(Synced(*watch));
        QCOMPARE(watch->Queues(), listQueues);

        TcpSink sink;
        QVERIFY(sink.Listen(QStringLiteral("127.0.15.5"), 9100));
        const QString strPrinting = QStringLiteral("w15manyprinting");
        QVERIFY2(cups.AddQueue(strPrinting, QStringLiteral("socket://127.0.15.5:9100"),
                               Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(cups.LastError()));
        QVERIFY(cups.RunClient(QStringLiteral("cupsdisable"), {listQueues.at(40)}).Ok());
        QVERIFY(!Submit(cups, strPrinting, false).isEmpty());
        QVERIFY(WaitUntil([&] { return watch->QueuePrinting(strPrinting); }, c_iWaitMs));
        // Gives time for any stray printing flag to show up on another queue before the loop
        // checks them all.
        QThread::msleep(1500);
        for (const QString& strQueue : listQueues) {
            QVERIFY2(watch->KnowsQueue(strQueue), qPrintable(strQueue));
            QVERIFY2(!watch->QueuePrinting(strQueue), qPrintable(strQueue));
        }
        QVERIFY(watch->QueuePrinting(strPrinting));
        // The 64 queues plus the printing one, all learned without a second subscription or sync.
        QCOMPARE(watch->Queues().size(), 65);
        QCOMPARE(watch->SubscribeCount(), quint64(1));
        QCOMPARE(watch->SyncCount(), quint64(1));
    }

    // Those waiting for the queues (the service's manager) are woken when a queue is added, its
    // device changed or the queue deleted; a job, which changes no queue, wakes them not.
    void queueChangesWakeQueueWaiters() {
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        RunningWatch watch;
        QVERIFY(Synced(*watch));
        Waiter waiter;
        AddCupsQueueWaiter(&waiter);
        auto removeWaiter = qScopeGuard([&] { RemoveCupsQueueWaiter(&waiter); });
        const auto drain = [&] {
            while (waiter.WaitForWake(0) == UtilThreadBase::enWaitResult::Woken) {
            }
        };
        const QString strQueue = QStringLiteral("w15queue");
        QVERIFY2(cups.AddQueue(strQueue, QStringLiteral("socket://127.0.15.6:9100"),
                               Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(cups.LastError()));
        QCOMPARE(waiter.WaitForWake(c_iWaitMs), UtilThreadBase::enWaitResult::Woken);
        QVERIFY(WaitUntil([&] { return watch->KnowsQueue(strQueue); }, c_iWaitMs));
        // One queue change can bring several events. Waiting and then draining keeps trailing
        // wakes from counting toward the next check.
        QThread::msleep(1500);
        drain();

        // A held job: events of its own, none of a queue.
        QVERIFY(!Submit(cups, strQueue, true).isEmpty());
        // A job alone changes no queue, so the 3 s wait must time out.
        QCOMPARE(waiter.WaitForWake(3000), UtilThreadBase::enWaitResult::TimedOut);

        QVERIFY2(cups.SetDeviceUri(strQueue, QStringLiteral("socket://127.0.15.7:9100")),
                 qPrintable(cups.LastError()));
        QCOMPARE(waiter.WaitForWake(c_iWaitMs), UtilThreadBase::enWaitResult::Woken);
        QThread::msleep(1500);
        drain();
        QVERIFY2(cups.RemoveQueue(strQueue), qPrintable(cups.LastError()));
        QCOMPARE(waiter.WaitForWake(c_iWaitMs), UtilThreadBase::enWaitResult::Woken);
    }
};

QTEST_GUILESS_MAIN(TestCupsWatch)
#include "test_cupswatch.moc"
