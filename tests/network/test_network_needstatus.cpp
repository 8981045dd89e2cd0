// The worker's pacing rule with canned CUPS answers: whether it asks its printer this cycle and
// how long the cycle lasts, by connection, published status, whether the queue prints and when
// the printer was last asked, and when it asks CUPS at all.
#include "cupsaccess.h"
#include "trdgetprinterstatus.h"

#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestNetworkNeedStatus)
#include "test_network_needstatus.moc"
