// The tool learns of the service's files the moment they are written: the configuration
// directory is watched (or its parent while it is missing), a status file written or removed
// reaches its row at once, a replaced list file brings its rows, and with the watch switched
// off the old pace of checking still serves.
#include "paths.h"
#include "printerlistfile.h"
#include "statusfile.h"
#include "statusfiles.h"
#include "statuswatch.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace ToolTest;

namespace {
QString Cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

stPrinterInfo Net(const QString& name, const QString& address) {
    stPrinterInfo info;
    info.strName = name;
    info.enType = QStringLiteral("Quorin KP3300");
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = address;
    info.strURI = QStringLiteral("socket://") + address + QStringLiteral(":9100");
    return info;
}

// Writes a status file the way the service does (a new file renamed over the old one).
bool WriteStatus(const QString& name, unsigned int toner) {
    const QByteArray data = StandardRecord(0, {}, {}, toner);
    return WriteStatusFile(name, reinterpret_cast<const unsigned char*>(data.constData()),
                           static_cast<unsigned long>(data.size()));
}

// A status reader that waits for a wake sleeps 30 s: every bound below lies far under that.
constexpr int c_iBoundMs = 900;
} // namespace

class TestToolWatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }
    void init() {
        qunsetenv("QUORIN_Q381_TOOL_POLL");
        m_pRoot.reset(new TempInstallRoot);
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
        QVERIFY(QDir().mkpath(m_pRoot->CfgDir()));
    }
    void cleanup() {
        qunsetenv("QUORIN_Q381_TOOL_POLL");
        m_pRoot.reset();
    }

    // Every write of a status file reaches the row within a fraction of the old second.
    void statusWrittenReachesRowAtOnce() {
        WritePrinterListFile({Net("W", "127.0.26.1"), Net("X", "127.0.26.2")}, true);
        QVERIFY(WriteStatus("W", 1000));
        QVERIFY(WriteStatus("X", 2000));
        TamoPrinterToolWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("10.00%"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 1, 2), QStringLiteral("20.00%"), 10000);
        QVERIFY(w.Watch()->IsWatching());
        QCOMPARE(w.Watch()->WatchedDirectory(), QDir::cleanPath(m_pRoot->CfgDir()));

        QList<qint64> listMs;
        for (unsigned int toner : {1100u, 1200u, 1300u, 1400u, 1500u, 1600u}) {
            // The file system's clock ticks in milliseconds: two writes in the same tick
            // leave one modification time. The service writes a file at most once a second.
            QTest::qWait(100);
            QElapsedTimer timer;
            timer.start();
            QVERIFY(WriteStatus("W", toner));
            const QString expected = TamoPrinterToolWidget::TonerText(toner, false);
            QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), expected, 10000);
            listMs.append(timer.elapsed());
            // The other printer's file did not change and its row stays.
            QCOMPARE(Cell(w.Table(), 1, 2), QStringLiteral("20.00%"));
        }
        std::sort(listMs.begin(), listMs.end());
        QVERIFY2(listMs.last() < c_iBoundMs, qPrintable(QString::number(listMs.last())));
    }

    // A list file replaced by the service brings its rows without the old 3 s pace.
    void listReplacedRowsFollow() {
        WritePrinterListFile({Net("A", "127.0.26.3")}, true);
        TamoPrinterToolWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 1, 10000);
        QTest::qWait(200);
        QElapsedTimer timer;
        timer.start();
        WritePrinterListFile({Net("A", "127.0.26.3"), Net("B", "127.0.26.4")}, true);
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 2, 10000);
        QVERIFY2(timer.elapsed() < c_iBoundMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(Cell(w.Table(), 1, 0), QStringLiteral("B"));
        // The new printer's status, written afterwards, reaches its row at once too.
        timer.restart();
        QVERIFY(WriteStatus("B", 4200));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 1, 2), QStringLiteral("42.00%"), 10000);
        QVERIFY2(timer.elapsed() < c_iBoundMs, qPrintable(QString::number(timer.elapsed())));
    }

    // Without the configuration directory the watch sits on its parent; once the directory
    // appears the watch moves there and the files in it are seen.
    void missingDirectoryWatchedFromParent() {
        QVERIFY(QDir(m_pRoot->CfgDir()).removeRecursively());
        TamoPrinterToolWidget w;
        QVERIFY(w.Watch()->IsWatching());
        QCOMPARE(w.Watch()->WatchedDirectory(), QDir::cleanPath(m_pRoot->Path()));
        QTest::qWait(300);
        QCOMPARE(w.Table()->rowCount(), 0);

        QElapsedTimer timer;
        timer.start();
        QVERIFY(QDir().mkpath(m_pRoot->CfgDir()));
        QTRY_COMPARE_WITH_TIMEOUT(w.Watch()->WatchedDirectory(), QDir::cleanPath(m_pRoot->CfgDir()),
                                  5000);
        WritePrinterListFile({Net("Late", "127.0.26.5")}, true);
        QVERIFY(WriteStatus("Late", 3300));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("33.00%"), 10000);
        QVERIFY2(timer.elapsed() < 2 * c_iBoundMs, qPrintable(QString::number(timer.elapsed())));

        // The directory goes again and comes back: still watched.
        QVERIFY(QDir(m_pRoot->CfgDir()).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(w.Watch()->WatchedDirectory(), QDir::cleanPath(m_pRoot->Path()),
                                  5000);
        QVERIFY(QDir().mkpath(m_pRoot->CfgDir()));
        WritePrinterListFile({Net("Late", "127.0.26.5")}, true);
        QVERIFY(WriteStatus("Late", 3400));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("34.00%"), 10000);
    }

    // The service removes a status file after its own failed requests: off-line at once,
    // not after ten more seconds of failed reads.
    void removedStatusFileShowsOffLineAtOnce() {
        WritePrinterListFile({Net("Gone", "127.0.26.6")}, true);
        QVERIFY(WriteStatus("Gone", 5000));
        TamoPrinterToolWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 3), QStringLiteral("就绪"), 10000);
        QElapsedTimer timer;
        timer.start();
        RemoveStatusFile("Gone");
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 3), QStringLiteral("脱机"), 15000);
        QVERIFY2(timer.elapsed() < c_iBoundMs, qPrintable(QString::number(timer.elapsed())));
    }

    // With the watch switched off the workers check at their old pace: slower, but every
    // change still arrives.
    void oldPaceWithoutWatch() {
        qputenv("QUORIN_Q381_TOOL_POLL", "1");
        WritePrinterListFile({Net("P", "127.0.26.7")}, true);
        QVERIFY(WriteStatus("P", 6000));
        TamoPrinterToolWidget w;
        QVERIFY(!w.Watch()->IsWatching());
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("60.00%"), 10000);
        QVERIFY(WriteStatus("P", 6100));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("61.00%"), 10000);
        WritePrinterListFile({Net("P", "127.0.26.7"), Net("Q", "127.0.26.8")}, true);
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 2, 10000);
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

QTEST_MAIN(TestToolWatch)
#include "test_toolwatch.moc"
