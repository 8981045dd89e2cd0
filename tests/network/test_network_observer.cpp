// The printer observers: a running status worker tells them of each new state of its printer
// once (not again while the printer keeps answering the same), the manager of each change of
// the watched queues. A frame printer simulated on 127.0.0.52, no scheduler.
#include "nocups.h"
#include "cupsaccess.h"
#include "printerobserver.h"
#include "simprinter.h"
#include "trdgetprinterstatus.h"
#include "workerthread.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString c_strSimAddress = QStringLiteral("127.0.0.52");

// Records what it is told, from whichever thread.
class Recorder : public PrinterObserver {
public:
    // Only the number of queues in each notification is kept; queuesAndStop compares these counts.
    void QueuesChanged(const QList<stPrinterInfo>& listQueue) override {
        QMutexLocker lock(&m_mutex);
        m_listQueues.append(listQueue.size());
    }
    // Workers call this from their own thread, so every append and read goes through m_mutex.
    void PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) override {
        QMutexLocker lock(&m_mutex);
        m_listStates.append(qMakePair(info.strName, state));
    }
    // Returns a copy taken under the lock, so the test can inspect it while a worker keeps
    // appending.
    QList<QPair<QString, stPrinterState>> States() {
        QMutexLocker lock(&m_mutex);
        return m_listStates;
    }
    QList<int> Queues() {
        QMutexLocker lock(&m_mutex);
        return m_listQueues;
    }

private:
    QMutex m_mutex;
    QList<QPair<QString, stPrinterState>> m_listStates;
    QList<int> m_listQueues;
};

} // namespace

class TestNetworkObserver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void workerTellsEachNewState();
    void nothingBeforeTheFirstRequest();
    void queuesAndStop();
    void sameState_data();
    void sameState();
};

void TestNetworkObserver::initTestCase() {
    // The directory is static so it outlives initTestCase and stays valid for every test; the root
    // path is passed with a trailing slash appended.
    static QTemporaryDir s_root;
    QVERIFY(s_root.isValid());
    qputenv("QUORIN_Q381_ROOT", s_root.path().toUtf8() + "/");
    // The NoCups access is installed before any test runs, so the workers and the manager calls
    // below never reach a scheduler.
    SetCupsAccess(std::make_unique<NoCups>());
}

void TestNetworkObserver::workerTellsEachNewState() {
    SimPrinter sim(c_strSimAddress);
    QVERIFY(sim.Start({QStringLiteral("status 1")}));
    Recorder recorder;
    AddPrinterObserver(&recorder);

    stPrinterInfo info;
    info.strName = QStringLiteral("OBS");
    info.enType = QStringLiteral("Quorin KP4410");
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = c_strSimAddress;
    info.strURI = QStringLiteral("socket://127.0.0.52:9100");
    QList<stPrinterManager> list = BuildInitPrinterList({info});
    // Marked as wanting status before the worker starts, unlike nothingBeforeTheFirstRequest, so
    // the first cycle already asks the printer.
    list[0].bNeedStatus = true;
    {
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        // The worker runs only inside this block; `running` is destroyed before
        // RemovePrinterObserver, so the recorder is still registered while the worker can publish.
        WorkerThread<TrdGetPrinterStatus> running(worker, 10000);

        // Ready, once; busy with a paper jam, once; nothing more while the printer keeps
        // answering the same (a busy printer is asked every second).
        const auto lastIs = [&](int iStatus, const QList<int>& listError) {
            const auto states = recorder.States();
            return !states.isEmpty() && states.last().second.enCurrentStatus == iStatus &&
                   states.last().second.listError == listError;
        };
        // The simulator starts with status 1, which must arrive as PRINTER_STATUS_READY with an
        // empty error list.
        QVERIFY2(QTest::qWaitFor([&] { return lastIs(PRINTER_STATUS_READY, {}); }, 15000),
                 qPrintable(sim.Diagnostics()));
        QVERIFY(sim.Command(QStringLiteral("error 0x11B0")));
        QVERIFY(sim.Command(QStringLiteral("status 3")));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto states = recorder.States();
                         // Calling states.last() without an emptiness check holds because the
                         // ready state was recorded before this wait.
                         return states.last().second.enCurrentStatus == PRINTER_STATUS_BUSY &&
                                !states.last().second.listError.isEmpty();
                     },
                     30000),
                 qPrintable(sim.Diagnostics()));
        // Snapshot of recorded states and simulator queries once the jam is seen. Over the next
        // 3.5 s a busy printer asked about every second gets at least two more queries, yet the
        // count of recorded states must not grow.
        const int iAfterJam = recorder.States().size();
        const int iQueries = sim.Events(QStringLiteral("query")).size();
        QTest::qWait(3500);
        QVERIFY2(sim.Events(QStringLiteral("query")).size() >= iQueries + 2,
                 qPrintable(sim.Diagnostics()));
        QCOMPARE(recorder.States().size(), iAfterJam);
    }
    RemovePrinterObserver(&recorder);

    const auto states = recorder.States();
    // Every entry names OBS and no two neighbours are equal by SamePrinterState, so each change
    // was told exactly once.
    for (int i = 0; i < states.size(); ++i) {
        QCOMPARE(states.at(i).first, QStringLiteral("OBS"));
        if (i > 0)
            QVERIFY(!SamePrinterState(states.at(i - 1).second, states.at(i).second));
    }
    // The final state told still carries the jam's error.
    QVERIFY(!states.last().second.listError.isEmpty());
}

// A bundle the manager has not yet marked as wanting status holds the default state, not the
// printer's: the observers hear of the printer only once it has been asked.
void TestNetworkObserver::nothingBeforeTheFirstRequest() {
    SimPrinter sim(c_strSimAddress);
    QVERIFY(sim.Start({QStringLiteral("status 1")}));
    Recorder recorder;
    AddPrinterObserver(&recorder);
    stPrinterInfo info;
    info.strName = QStringLiteral("OBS2");
    info.enType = QStringLiteral("Quorin KP4410");
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = c_strSimAddress;
    info.strURI = QStringLiteral("socket://127.0.0.52:9100");
    QList<stPrinterManager> list = BuildInitPrinterList({info});
    {
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        WorkerThread<TrdGetPrinterStatus> running(worker, 10000);
        QTest::qWait(2500);
        // After 2.5 s with bNeedStatus still false, nothing may have been told.
        QVERIFY(recorder.States().isEmpty());
        {
            // The worker reads the list concurrently, so the flag is set under the shared list's
            // lock; WakeForList is called only after the lock is released.
            QMutexLocker lock(&SharedListMutex());
            list[0].bNeedStatus = true;
        }
        worker.WakeForList();
        QVERIFY2(QTest::qWaitFor([&] { return !recorder.States().isEmpty(); }, 15000),
                 qPrintable(sim.Diagnostics()));
    }
    RemovePrinterObserver(&recorder);
    // The first state told is the printer's answer (ready), not a default state.
    QCOMPARE(recorder.States().first().second.enCurrentStatus, int(PRINTER_STATUS_READY));
}

void TestNetworkObserver::queuesAndStop() {
    Recorder a;
    Recorder b;
    AddPrinterObserver(&a);
    AddPrinterObserver(&b);
    // a is added twice, yet a.Queues() ends as {2, 0}: one entry per notification, not two.
    AddPrinterObserver(&a); // once only
    stPrinterInfo info;
    info.strName = QStringLiteral("Q");
    // A list of two entries records 2 in both a and b.
    NotifyQueuesChanged({info, info});
    RemovePrinterObserver(&b);
    // Only a still hears this one and records 0; b stays at {2}.
    NotifyQueuesChanged({});
    NotifyServiceStopping();
    RemovePrinterObserver(&a);
    // a is removed by now, so this notification adds nothing to either recorder.
    NotifyQueuesChanged({info});
    QCOMPARE(a.Queues(), (QList<int>{2, 0}));
    QCOMPARE(b.Queues(), (QList<int>{2}));
}

void TestNetworkObserver::sameState_data() {
    // Twenty rows, 0 to 19; row 19 reaches the default case and changes iConnectFailCount.
    QTest::addColumn<int>("field");
    for (int i = 0; i < 20; ++i)
        QTest::newRow(qPrintable(QStringLiteral("field %1").arg(i))) << i;
}

void TestNetworkObserver::sameState() {
    QFETCH(int, field);
    stPrinterState a;
    stPrinterState b;
    // Two default-constructed states must compare equal before one field is changed.
    QVERIFY(SamePrinterState(a, b));
    switch (field) {
    case 0:
        b.strPrinterSerialNumber = QStringLiteral("x");
        break;
    case 1:
        b.enCurrentStatus = 3;
        break;
    case 2:
        b.strFWVersion = QStringLiteral("x");
        break;
    case 3:
        b.strVenderName = QStringLiteral("x");
        break;
    case 4:
        b.strProductName = QStringLiteral("x");
        break;
    case 5:
        b.iNumberOfError = 1;
        break;
    case 6:
        b.iNumberOfWarning = 1;
        break;
    case 7:
        b.listError = {1};
        break;
    case 8:
        b.listWarning = {1};
        break;
    case 9:
        b.strSupplySerialNumber = QStringLiteral("x");
        break;
    case 10:
        b.enSpplyType = 1;
        break;
    case 11:
        b.dwRemainingToner = 1;
        break;
    case 12:
        b.dwWasteToner = 1;
        break;
    case 13:
        b.dwOPCRotation = 1;
        break;
    case 14:
        b.dwNumberOfPages = 1;
        break;
    case 15:
        b.dwNumberOfPrint = 1;
        break;
    case 16:
        b.dwPrintDotsCount = 1;
        break;
    case 17:
        b.dwPrinterNumOfPages = 1;
        break;
    case 18:
        b.dwPrinterNumOfPrint = 1;
        break;
    default:
        b.iConnectFailCount = 1;
        break;
    }
    // Changing any single one of these fields must make the states differ.
    QVERIFY(!SamePrinterState(a, b));
}

QTEST_GUILESS_MAIN(TestNetworkObserver)
#include "test_network_observer.moc"
