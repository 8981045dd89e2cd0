// The service's publisher of queue states on a thread of its own: its own changes to a queue do
// not make the CUPS watcher wake the workers (a real private scheduler); a scheduler that fails
// is logged once and asked again at the next change only; a scheduler that hangs never holds the
// thread that hands over a new state, and the stop is bounded all the same.
#include "cupsaccess.h"
#include "fixtures.h"
#include "nocups.h"
#include "paths.h"
#include "privatecups.h"
#include "queueipp.h"
#include "tempinstallroot.h"
#include "teststate.h"
#include "trdcupswatch.h"
#include "trdstatepublish.h"
#include "utillog.h"
#include "workerthread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using TestStates::State;

namespace {

constexpr int c_iWaitMs = 20000;

class Waiter : public UtilThreadBase {};

stPrinterInfo Queue(const QString& strName) {
    stPrinterInfo info;
    info.strName = strName;
    info.enType = QStringLiteral("Quorin KP4410");
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = QStringLiteral("127.0.23.20");
    info.strURI = QStringLiteral("socket://127.0.23.20:9100");
    return info;
}

// A scheduler that answers as told: refuses, or hangs until released; it counts the calls.
class TestCups : public NoCups {
public:
    enCupsResult ChangeQueueShown(const QString&,
                                  const std::function<void(stQueueShown&)>& fnChange,
                                  double) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_iCalls;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_bHang; });
        stQueueShown shown;
        fnChange(shown);
        m_listShown = shown.listReasons;
        return m_enResult;
    }
    void Set(enCupsResult enResult, bool bHang) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enResult = enResult;
        m_bHang = bHang;
        m_cv.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_iCalls;
    }
    QStringList Shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listShown;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    enCupsResult m_enResult = enCupsResult::Done;
    bool m_bHang = false;
    int m_iCalls = 0;
    QStringList m_listShown;
};

int Count(const QByteArray& haystack, const char* pszNeedle) {
    return haystack.count(pszNeedle);
}

} // namespace

class TestQueueStatePublish : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetCupsAccess(nullptr); }
    void ownChangesWakeNoWorker();
    void failureLoggedOnceRetriedAtNextChange();
    void hungSchedulerHoldsNobody();
    void changeDuringRequestIsSent();
};

void TestQueueStatePublish::ownChangesWakeNoWorker() {
    PrivateCups cups;
    QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
    cups.ApplyToThisProcess();
    const QString strQueue = QStringLiteral("KP4410_own");
    QVERIFY2(cups.AddQueue(strQueue, QStringLiteral("socket://127.0.23.20:9100"),
                           Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
             qPrintable(cups.LastError()));

    TrdCupsWatch watch;
    watch.SetPullPace(50, 200);
    WorkerThread<TrdCupsWatch> watching(watch, 20000);
    QVERIFY(QTest::qWaitFor([&] { return watch.HasSynced() && watch.IsInSync(); }, c_iWaitMs));
    Waiter waiter;
    AddCupsWaiter(&waiter);
    auto removeWaiter = qScopeGuard([&] { RemoveCupsWaiter(&waiter); });
    while (waiter.WaitForWake(0) == UtilThreadBase::enWaitResult::Woken) {
    }
    const quint64 dwEvents = watch.EventCount();
    const quint64 dwChanges = watch.QueueChangeCount(strQueue);

    TrdStatePublish publish(1);
    WorkerThread<TrdStatePublish> publishing(publish, 20000);
    publish.QueuesChanged({Queue(strQueue)});
    publish.PrinterStateChanged(Queue(strQueue), State(PRINTER_STATUS_BUSY, {34}));
    QVERIFY2(QTest::qWaitFor(
                 [&] { return QueueReasons(strQueue).contains(QStringLiteral("media-jam-error")); },
                 c_iWaitMs),
             qPrintable(QueueReasons(strQueue).join(' ')));
    publish.PrinterStateChanged(Queue(strQueue), State(PRINTER_STATUS_READY));
    QVERIFY2(QTest::qWaitFor([&] { return QueueReasons(strQueue).isEmpty(); }, c_iWaitMs),
             qPrintable(QueueReasons(strQueue).join(' ')));

    // The watcher pulled the scheduler's events of both changes, and woke nobody for them.
    QVERIFY(QTest::qWaitFor([&] { return watch.EventCount() >= dwEvents + 2; }, c_iWaitMs));
    QTest::qWait(500);
    QCOMPARE(waiter.WaitForWake(0), UtilThreadBase::enWaitResult::TimedOut);
    QCOMPARE(watch.QueueChangeCount(strQueue), dwChanges);

    // A change that is not the service's own (a job for the queue) wakes them.
    QVERIFY2(cups.SubmitRawJob(strQueue, QByteArray(64, 'j')), qPrintable(cups.LastError()));
    QCOMPARE(waiter.WaitForWake(c_iWaitMs), UtilThreadBase::enWaitResult::Woken);
}

void TestQueueStatePublish::failureLoggedOnceRetriedAtNextChange() {
    TempInstallRoot root;
    QVERIFY(root.Apply());
    QuorinPaths::SetProgram(QuorinPaths::enProgram::Service);
    SetLogEnable(true);
    auto logOff = qScopeGuard([] { SetLogEnable(false); });
    auto* pCups = new TestCups;
    SetCupsAccess(std::unique_ptr<CupsAccess>(pCups));
    pCups->Set(enCupsResult::Unreachable, false);

    TrdStatePublish publish(0);
    WorkerThread<TrdStatePublish> publishing(publish, 20000);
    const stPrinterInfo info = Queue(QStringLiteral("KP4410_down"));
    publish.QueuesChanged({info});
    publish.PrinterStateChanged(info, State(PRINTER_STATUS_BUSY, {34}));
    QVERIFY(QTest::qWaitFor([&] { return publish.FailureCount() >= 1; }, c_iWaitMs));
    // Nothing more while nothing changes: not even a retry, neither for the same state again
    // nor for a wake that brings no change (as one given for a change already tried).
    publish.PrinterStateChanged(info, State(PRINTER_STATUS_BUSY, {34}));
    publish.Wake();
    QTest::qWait(1500);
    QCOMPARE(publish.FailureCount(), quint64(1));
    QCOMPARE(pCups->Calls(), 1);
    QVERIFY(!publish.IsSettled());

    // The next change is tried, and fails again: still one line in the log.
    publish.PrinterStateChanged(info, State(PRINTER_STATUS_BUSY, {34}, {11}));
    QVERIFY(QTest::qWaitFor([&] { return publish.FailureCount() == 2; }, c_iWaitMs));
    pCups->Set(enCupsResult::Done, false);
    publish.PrinterStateChanged(info, State(PRINTER_STATUS_BUSY, {35}));
    QVERIFY(QTest::qWaitFor([&] { return publish.IsSettled(); }, c_iWaitMs));
    QCOMPARE(pCups->Calls(), 3);
    QCOMPARE(pCups->Shown(), QStringList{QStringLiteral("media-jam-error")});

    QFile log(CurrentLogFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QCOMPARE(Count(text, "not shown in CUPS"), 1);
    QCOMPARE(Count(text, "shown in CUPS again"), 1);
}

void TestQueueStatePublish::hungSchedulerHoldsNobody() {
    auto* pCups = new TestCups;
    SetCupsAccess(std::unique_ptr<CupsAccess>(pCups));
    pCups->Set(enCupsResult::Done, true);

    TrdStatePublish publish(1);
    WorkerThread<TrdStatePublish> publishing(publish, 20000);
    const stPrinterInfo info = Queue(QStringLiteral("KP4410_hung"));
    publish.QueuesChanged({info});
    publish.PrinterStateChanged(info, State(PRINTER_STATUS_BUSY, {34}));
    QVERIFY(QTest::qWaitFor([&] { return pCups->Calls() == 1; }, c_iWaitMs));
    // The publisher's thread waits in its request; new states are handed over all the same.
    for (int i = 0; i < 50; ++i)
        publish.PrinterStateChanged(info, State(PRINTER_STATUS_BUSY, {i % 2 == 0 ? 34 : 6}));
    QCOMPARE(pCups->Calls(), 1);

    // The stop waits for the scheduler only so long.
    QElapsedTimer timer;
    timer.start();
    publish.ServiceStopping();
    QVERIFY2(timer.elapsed() < TrdStatePublish::c_iStopBoundMs + 5000,
             qPrintable(QString::number(timer.elapsed())));
    pCups->Set(enCupsResult::Done, false);
    // Once the scheduler answers, what remains is the clearing the stop asked for.
    QVERIFY(QTest::qWaitFor([&] { return publish.IsSettled(); }, c_iWaitMs));
    QCOMPARE(pCups->Shown(), QStringList());
}

// A state that comes back while the request for another one is on its way: once that request
// is done, the queue is made to show it, although it is what the queue showed before.
void TestQueueStatePublish::changeDuringRequestIsSent() {
    auto* pCups = new TestCups;
    SetCupsAccess(std::unique_ptr<CupsAccess>(pCups));
    TrdStatePublish publish(1);
    WorkerThread<TrdStatePublish> publishing(publish, 20000);
    const stPrinterInfo info = Queue(QStringLiteral("KP4410_back"));
    publish.QueuesChanged({info});
    const stPrinterState jam = State(PRINTER_STATUS_BUSY, {34});
    publish.PrinterStateChanged(info, jam);
    QVERIFY(QTest::qWaitFor([&] { return pCups->Calls() == 1 && publish.IsSettled(); }, c_iWaitMs));
    QCOMPARE(pCups->Shown(), QStringList{QStringLiteral("media-jam-error")});

    pCups->Set(enCupsResult::Done, true);
    publish.PrinterStateChanged(info, State(PRINTER_STATUS_OFFLINE));
    QVERIFY(QTest::qWaitFor([&] { return pCups->Calls() == 2; }, c_iWaitMs));
    publish.PrinterStateChanged(info, jam); // while the scheduler holds the request
    pCups->Set(enCupsResult::Done, false);
    QVERIFY(QTest::qWaitFor([&] { return pCups->Calls() == 3 && publish.IsSettled(); }, c_iWaitMs));
    QCOMPARE(pCups->Shown(), QStringList{QStringLiteral("media-jam-error")});
}

QTEST_GUILESS_MAIN(TestQueueStatePublish)
#include "test_queuestate_publish.moc"
