// The worker's pacing rule with canned CUPS answers: whether it asks its printer this cycle and
// how long the cycle lasts, by connection, published status, whether the queue prints and when
// the printer was last asked, and when it asks CUPS at all. Then the worker's loop on a thread:
// it sleeps while nothing happens, wakes when CUPS is reported changed, and asks a printer whose
// request failed again after a second (a UDP port on 127.0.25.x that never answers counts the
// requests).
#include "cupsaccess.h"
#include "trdgetprinterstatus.h"
#include "workerthread.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

class CannedCups : public CupsAccess {
public:
    explicit CannedCups(bool bPrinting) : m_bPrinting(bPrinting) {}

    QList<stPrinterInfo> ReadQueueConfig(bool) override { return {}; }
    bool QueueDriverModel(const QString&, QString&) override { return false; }
    bool QueuePrinting(const QString& strQueue) override {
        ++m_iAsked;
        m_bRightQueue = m_bRightQueue && strQueue == QLatin1String("np");
        return m_bPrinting;
    }
    QList<stCupsJob> QueueJobs(const QString&) override { return {}; }
    void CancelCurrentJob(const QString&) override {}

    std::atomic<int> m_iAsked{0};
    std::atomic<bool> m_bRightQueue{true};

private:
    const bool m_bPrinting;
};

// Counts the questions; whether the queue prints can be switched while a worker runs.
class SwitchedCups : public CupsAccess {
public:
    QList<stPrinterInfo> ReadQueueConfig(bool) override { return {}; }
    bool QueueDriverModel(const QString&, QString&) override { return false; }
    bool QueuePrinting(const QString&) override {
        ++m_iPrintingAsked;
        return m_bPrinting.load();
    }
    QList<stCupsJob> QueueJobs(const QString&) override {
        ++m_iJobsAsked;
        return {};
    }
    void CancelCurrentJob(const QString&) override {}
    bool ReportsChanges() const override { return m_bReports.load(); }

    std::atomic<bool> m_bReports{false};
    std::atomic<bool> m_bPrinting{false};
    std::atomic<int> m_iPrintingAsked{0};
    std::atomic<int> m_iJobsAsked{0};
};

// A printer that never answers: a UDP socket on port 9300 of the address that notes when each
// request arrived.
class SilentPort {
public:
    explicit SilentPort(const char* pszAddress)
        : m_iFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(9300);
        inet_pton(AF_INET, pszAddress, &addr.sin_addr);
        m_bBound =
            m_iFd >= 0 && bind(m_iFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
        m_timer.start();
    }
    ~SilentPort() {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    bool Bound() const { return m_bBound; }
    // Collects the requests that arrive within iMs; their times (ms since the port opened).
    QList<qint64> Collect(int iMs) {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < iMs) {
            const qint64 iLeft = qMax<qint64>(1, iMs - wait.elapsed());
            timeval tv{};
            tv.tv_sec = static_cast<time_t>(iLeft / 1000);
            tv.tv_usec = static_cast<suseconds_t>((iLeft % 1000) * 1000);
            setsockopt(m_iFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            unsigned char buf[256];
            if (recv(m_iFd, buf, sizeof(buf), 0) >= 0)
                m_listTimes << m_timer.elapsed();
        }
        return m_listTimes;
    }
    // Waits at most iMs for one more request; true when it came.
    bool WaitForRequest(int iMs) {
        const int iBefore = m_listTimes.size();
        QElapsedTimer wait;
        wait.start();
        while (m_listTimes.size() == iBefore && wait.elapsed() < iMs)
            Collect(50);
        return m_listTimes.size() > iBefore;
    }

private:
    int m_iFd;
    bool m_bBound = false;
    QElapsedTimer m_timer;
    QList<qint64> m_listTimes;
};

QList<stPrinterManager> ReadyNetworkPrinter(const QString& strAddress) {
    stPrinterManager bundle;
    bundle.stInfo.strName = QStringLiteral("np");
    bundle.stInfo.iConnectType = CONNECT_TYPE_NETWORK;
    bundle.stInfo.strPort = strAddress;
    bundle.stInfo.strURI = QStringLiteral("socket://") + strAddress;
    bundle.stState.enCurrentStatus = PRINTER_STATUS_READY;
    bundle.bNeedStatus = true;
    return {bundle};
}

// A running worker of a ready network printer at pszAddress, whose port never answers, with a
// SwitchedCups installed as the CUPS access; bRequestedNow: its last request was just made (the
// next is 10 s away).
class RunningReadyWorker {
public:
    RunningReadyWorker(const char* pszAddress, bool bRequestedNow, bool bReports = false)
        : m_port(pszAddress), m_list(ReadyNetworkPrinter(QString::fromLatin1(pszAddress))) {
        auto pCups = std::make_unique<SwitchedCups>();
        pCups->m_bReports.store(bReports);
        m_pCups = pCups.get();
        SetCupsAccess(std::move(pCups));
        m_worker.Init(0, &m_list);
        if (bRequestedNow)
            m_worker.SetLastRequest(std::chrono::steady_clock::now());
        m_pRunning = std::make_unique<WorkerThread<TrdGetPrinterStatus>>(m_worker, 15000);
    }
    SwitchedCups& Cups() { return *m_pCups; }
    SilentPort& Port() { return m_port; }
    QList<stPrinterManager>& List() { return m_list; }

private:
    SwitchedCups* m_pCups = nullptr;
    SilentPort m_port;
    QList<stPrinterManager> m_list;
    TrdGetPrinterStatus m_worker;
    std::unique_ptr<WorkerThread<TrdGetPrinterStatus>> m_pRunning; // ends first
};

} // namespace

class TestNetworkNeedStatus : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetCupsAccess(nullptr); }

    void rule_data() {
        QTest::addColumn<int>("connect");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("printing"); // the canned answer
        QTest::addColumn<bool>("ask");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("cupsAsked");
        QTest::addColumn<int>("askedAgoMs"); // when the worker last asked; -1: never

        const int usb = CONNECT_TYPE_USB;
        const int net = CONNECT_TYPE_NETWORK;
        QTest::newRow("USB, ready")
            << usb << int(PRINTER_STATUS_READY) << false << true << 1500 << false << -1;
        QTest::newRow("USB, off-line, queue printing")
            << usb << int(PRINTER_STATUS_OFFLINE) << true << true << 1500 << false << -1;
        QTest::newRow("network, ready, idle, asked just now: not asked")
            << net << int(PRINTER_STATUS_READY) << false << false << 100 << true << 0;
        QTest::newRow("network, ready, idle, asked 9 s ago: not asked")
            << net << int(PRINTER_STATUS_READY) << false << false << 100 << true << 9000;
        QTest::newRow("network, ready, idle, asked 10 s ago: asked")
            << net << int(PRINTER_STATUS_READY) << false << true << 1000 << true << 10000;
        QTest::newRow("network, ready, idle, never asked: asked")
            << net << int(PRINTER_STATUS_READY) << false << true << 1000 << true << -1;
        QTest::newRow("network, ready, printing: asked every second")
            << net << int(PRINTER_STATUS_READY) << true << true << 1000 << true << -1;
        QTest::newRow("network, ready, printing, asked just now: asked every second")
            << net << int(PRINTER_STATUS_READY) << true << true << 1000 << true << 0;
        QTest::newRow("network, busy")
            << net << int(PRINTER_STATUS_BUSY) << false << true << 1000 << false << -1;
        QTest::newRow("network, error")
            << net << int(PRINTER_STATUS_ERROR) << false << true << 1000 << false << -1;
        QTest::newRow("network, printing status, queue idle")
            << net << int(PRINTER_STATUS_PRINTING) << false << true << 1000 << false << -1;
        QTest::newRow("network, off-line: every 10 s")
            << net << int(PRINTER_STATUS_OFFLINE) << true << true << 10000 << false << -1;
    }
    void rule() {
        QFETCH(int, connect);
        QFETCH(int, status);
        QFETCH(bool, printing);
        QFETCH(bool, ask);
        QFETCH(int, interval);
        QFETCH(bool, cupsAsked);
        QFETCH(int, askedAgoMs);

        auto pCanned = std::make_unique<CannedCups>(printing);
        CannedCups* pCups = pCanned.get();
        SetCupsAccess(std::move(pCanned));

        QList<stPrinterManager> list;
        stPrinterManager bundle;
        bundle.stInfo.strName = QStringLiteral("np");
        bundle.stInfo.iConnectType = connect;
        bundle.stInfo.strPort = QStringLiteral("127.0.0.169");
        bundle.stInfo.strURI = QStringLiteral("socket://127.0.0.169");
        bundle.stState.enCurrentStatus = status;
        list.append(bundle);

        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        if (askedAgoMs >= 0)
            worker.SetLastRequest(std::chrono::steady_clock::now() -
                                  std::chrono::milliseconds(askedAgoMs));
        int iInterval = -1;
        QCOMPARE(worker.CheckNeedStatus(iInterval), ask);
        QCOMPARE(iInterval, interval);
        QCOMPARE(pCups->m_iAsked.load(), cupsAsked ? 1 : 0);
        QVERIFY(pCups->m_bRightQueue.load());
    }

    // An index beyond the list: not asked, and the next look in a second.
    void beyondList() {
        auto pCanned = std::make_unique<CannedCups>(true);
        CannedCups* pCups = pCanned.get();
        SetCupsAccess(std::move(pCanned));
        QList<stPrinterManager> list;
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        int iInterval = -1;
        QVERIFY(!worker.CheckNeedStatus(iInterval));
        QCOMPARE(iInterval, 1000);
        QCOMPARE(pCups->m_iAsked.load(), 0);
    }

    // A network printer whose last request failed is asked again after a second, whatever it
    // published, until it goes off-line; a USB printer keeps its pace.
    void failedRule_data() {
        QTest::addColumn<int>("connect");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<int>("interval");

        const int usb = CONNECT_TYPE_USB;
        const int net = CONNECT_TYPE_NETWORK;
        QTest::newRow("network, ready, idle, asked just now, one failure: asked")
            << net << int(PRINTER_STATUS_READY) << 1 << true << 1000;
        QTest::newRow("network, ready, idle, asked just now, five failures: asked")
            << net << int(PRINTER_STATUS_READY) << 5 << true << 1000;
        QTest::newRow("network, off-line, failures: every 10 s")
            << net << int(PRINTER_STATUS_OFFLINE) << 3 << true << 10000;
        QTest::newRow("USB, ready, failures")
            << usb << int(PRINTER_STATUS_READY) << 2 << true << 1500;
    }
    void failedRule() {
        QFETCH(int, connect);
        QFETCH(int, status);
        QFETCH(int, failures);
        QFETCH(bool, ask);
        QFETCH(int, interval);

        SetCupsAccess(std::make_unique<CannedCups>(false));
        QList<stPrinterManager> list = ReadyNetworkPrinter(QStringLiteral("127.0.25.3"));
        list[0].stInfo.iConnectType = connect;
        list[0].stState.enCurrentStatus = status;
        list[0].stState.iConnectFailCount = failures;
        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        worker.SetLastRequest(std::chrono::steady_clock::now());
        int iInterval = -1;
        QCOMPARE(worker.CheckNeedStatus(iInterval), ask);
        QCOMPARE(iInterval, interval);
    }

    // A ready printer whose queue is idle: the worker looks at the queue once a second (where
    // a 100 ms printing test asked 30 times in 3 s) until CUPS is reported changed; from then
    // on it sleeps until its next request, looks at the jobs whenever CUPS is reported changed,
    // and asks the printer at once when the queue starts printing.
    void idleWorkerSleeps() {
        RunningReadyWorker rig("127.0.25.1", true);
        SwitchedCups* pCups = &rig.Cups();
        SilentPort& port = rig.Port();
        QVERIFY(port.Bound());

        QVERIFY(port.Collect(3000).isEmpty());
        QVERIFY2(pCups->m_iPrintingAsked.load() <= 6,
                 qPrintable(QString::number(pCups->m_iPrintingAsked.load())));
        QVERIFY(pCups->m_iJobsAsked.load() >= 1);

        // Told of a change: a look at the jobs; then nothing until the next one.
        int iJobs = pCups->m_iJobsAsked.load();
        NotifyCupsChanged();
        QTRY_VERIFY_WITH_TIMEOUT(pCups->m_iJobsAsked.load() > iJobs, 2000);
        QTest::qWait(200);
        iJobs = pCups->m_iJobsAsked.load();
        const int iPrintingAsked = pCups->m_iPrintingAsked.load();
        QVERIFY(port.Collect(2500).isEmpty());
        QCOMPARE(pCups->m_iJobsAsked.load(), iJobs);
        QCOMPARE(pCups->m_iPrintingAsked.load(), iPrintingAsked);
        NotifyCupsChanged();
        QTRY_VERIFY_WITH_TIMEOUT(pCups->m_iJobsAsked.load() > iJobs, 1500);

        // The queue prints: the printer is asked within about a second of the wake.
        pCups->m_bPrinting.store(true);
        QElapsedTimer timer;
        timer.start();
        NotifyCupsChanged();
        QVERIFY(port.WaitForRequest(5000));
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    }

    // An access that reports every change (the service's watcher): from its first step the
    // worker of a ready printer whose queue is idle sleeps until its next request, without the
    // looks of each second.
    void reportingAccessSleepsAtOnce() {
        RunningReadyWorker rig("127.0.25.4", true, true);
        SwitchedCups* pCups = &rig.Cups();
        QVERIFY(rig.Port().Bound());

        QVERIFY(rig.Port().Collect(3500).isEmpty());
        QCOMPARE(pCups->m_iJobsAsked.load(), 1);
        QCOMPARE(pCups->m_iPrintingAsked.load(), 1);
        const int iJobs = pCups->m_iJobsAsked.load();
        NotifyCupsChanged();
        QTRY_VERIFY_WITH_TIMEOUT(pCups->m_iJobsAsked.load() > iJobs, 2000);
    }

    // A ready printer that stops answering is asked again a second after each failed request
    // (each waits 2 s for its answer), not 10 s later.
    void failedRequestRetried() {
        RunningReadyWorker rig("127.0.25.2", false);
        QVERIFY(rig.Port().Bound());

        const QList<qint64> times = rig.Port().Collect(9500);
        QString strTimes;
        for (qint64 t : times)
            strTimes += QString::number(t) + QLatin1Char(' ');
        QVERIFY2(times.size() >= 3, qPrintable(strTimes));
        for (int i = 1; i < times.size(); ++i) {
            const qint64 gap = times.at(i) - times.at(i - 1);
            QVERIFY2(gap >= 1500 && gap <= 7000, qPrintable(strTimes));
        }
        QMutexLocker lock(&SharedListMutex());
        QVERIFY(rig.List().at(0).stState.iConnectFailCount >= 2);
    }
};

QTEST_GUILESS_MAIN(TestNetworkNeedStatus)
#include "test_network_needstatus.moc"
