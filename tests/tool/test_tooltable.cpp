// The printer table on the offscreen platform, fed by the real list worker and status readers
// from a printer list file and status files in a temporary install root.
#include "paths.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"
#include "utillog.h"

#include <QDir>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace ToolTest;

namespace {
// One balloon as passed to ShowTrayMessage, kept in call order.
struct stBalloon {
    QString strTitle;
    QString strText;
    QSystemTrayIcon::MessageIcon icon;
};

// The main window with its balloons recorded (they are still raised).
class BalloonRecordingWidget : public TamoPrinterToolWidget {
public:
    QList<stBalloon> listBalloon;

protected:
    // Records each balloon before passing it on to the base class, so tests see what was raised
    // while raising still works.
    void ShowTrayMessage(const QString& strTitle, const QString& strText,
                         QSystemTrayIcon::MessageIcon icon) override {
        listBalloon.append({strTitle, strText, icon});
        TamoPrinterToolWidget::ShowTrayMessage(strTitle, strText, icon);
    }
};

// Returns an empty string when a cell has no item yet, so polling a row the widget has not filled
// fails the comparison instead of dereferencing null.
QString Cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// The four columns of a row in table order: name, connection, toner, status.
QStringList Row(QTableWidget* table, int row) {
    QStringList cells;
    for (int c = 0; c < 4; ++c)
        cells << Cell(table, row, c);
    return cells;
}
} // namespace

// Registers the tray icon enum with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(QSystemTrayIcon::MessageIcon)

class TestToolTable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        // The settings window looks at the home directory: a temporary one.
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
    }
    void cleanup() { m_pRoot.reset(); }

    void newRowsShowConnectionAndOffLine() {
        WritePrinterList(
            QuorinPaths::PrinterListFile(),
            {{"A", "Quorin KP3300", 1, "Quorin/KP3300?serial=1", "usb://Quorin/KP3300?serial=1"},
             {"B", "Quorin KP3300", 2, "10.0.0.5", "socket://10.0.0.5:9100"},
             {"C", "", 0, "10.0.0.6", "ipp://10.0.0.6/"},
             // Printers found through their announcement: the name the person added them by.
             {"D", "Quorin KP5510 Pro", 2, "Quorin KP5510 Pro (Test)",
              "dnssd://Quorin%20KP5510%20Pro%20(Test)._pdl-datastream._tcp.local/?uuid=1"},
             {"E", "Quorin KP4410", 2, "quorin-kp4410.local", "ipp://quorin-kp4410.local/ipp"}});
        BalloonRecordingWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 5, 10000);
        QCOMPARE(Row(w.Table(), 0), (QStringList{"A", "USB", "0.00%", "脱机"}));
        QCOMPARE(Row(w.Table(), 1), (QStringList{"B", "网络(10.0.0.5)", "0.00%", "脱机"}));
        QCOMPARE(Row(w.Table(), 2), (QStringList{"C", "网络(10.0.0.6)", "0.00%", "脱机"}));
        QCOMPARE(Row(w.Table(), 3),
                 (QStringList{"D", "网络(Quorin KP5510 Pro (Test))", "0.00%", "脱机"}));
        QCOMPARE(Row(w.Table(), 4),
                 (QStringList{"E", "网络(quorin-kp4410.local)", "0.00%", "脱机"}));
        // One status reader per printer.
        QCOMPARE(w.StatusWorkerCount(), 5);
        QVERIFY(w.listBalloon.isEmpty());
    }

    // Rows filled from decoded status files: toner, status text and balloons.
    void statusRows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("toner");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("balloonIcon"); // -1: no balloon
        QTest::addColumn<QString>("balloonText");

        // Standard records carry toner in hundredths of a percent, so 8537 shows as 85.37%. The
        // ZRList rows give whole percents, so 85 shows as 85.00%.
        QTest::newRow("standard, hundredths")
            << "Plain"
            << "Quorin KP3300" << StandardRecord(0, {}, {}, 8537) << "85.37%"
            << "就绪" << -1 << "";
        QTest::newRow("family in queue named Office")
            << "Office"
            << "Quorin KP4410" << ZRList(1, 0, 0, 0, 85) << "85.00%"
            << "就绪" << -1 << "";
        QTest::newRow("family printing, toner low")
            << "Quorin_KP5510_Pro"
            << "Quorin KP5510 Pro" << ZRList(1, 2, 0, 0x110D, 12) << "12.00%"
            << "正在打印(碳粉不足)" << int(QSystemTrayIcon::Warning) << "碳粉不足";
        // A warning on a ready printer keeps the ready text but still raises a Warning balloon.
        QTest::newRow("ready with warning")
            << "Ready"
            << "Quorin KP3300" << StandardRecord(0, {}, {0x110D}, 1500) << "15.00%"
            << "就绪" << int(QSystemTrayIcon::Warning) << "碳粉不足";
        // With errors and a warning together, both the status text and a Critical balloon follow
        // the error.
        QTest::newRow("error before warning")
            << "Cover"
            << "Quorin KP3300" << StandardRecord(16, {0x1106, 0x1200}, {0x110D}, 4000) << "40.00%"
            << "前盖已打开" << int(QSystemTrayIcon::Critical) << "前盖已打开";
    }
    void statusRows() {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QByteArray, content);
        QFETCH(QString, toner);
        QFETCH(QString, status);
        QFETCH(int, balloonIcon);
        QFETCH(QString, balloonText);

        // The status file is written before the list, so the first read of the new printer already
        // finds it.
        QVERIFY(WriteFile(QuorinPaths::StatusFile(name), content));
        // Row 0 has no status file: it must stay off-line and raise no balloon while row 1
        // changes.
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"Other", "Quorin KP3300", 1, "Quorin/KP3300?serial=2", "usb://x"},
                          {name, model, 2, "127.0.0.43", "socket://127.0.0.43:9100"}});
        BalloonRecordingWidget w;
        // The test waits on the status cell rather than the row count, since the status arrives
        // after the row exists.
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 1, 3), status, 10000);
        QCOMPARE(Row(w.Table(), 1), (QStringList{name, "网络(127.0.0.43)", toner, status}));
        QCOMPARE(Row(w.Table(), 0), (QStringList{"Other", "USB", "0.00%", "脱机"}));

        // Keeps only balloons whose title is this printer's name; the loop fails on any other
        // title.
        QList<stBalloon> mine;
        for (const stBalloon& b : w.listBalloon) {
            QCOMPARE(b.strTitle, name); // the printer without a file raises nothing
            mine.append(b);
        }
        if (balloonIcon < 0) {
            QVERIFY(mine.isEmpty());
        } else {
            QCOMPARE(mine.size(), 1); // one status change, one balloon
            QCOMPARE(int(mine.at(0).icon), balloonIcon);
            QCOMPARE(mine.at(0).strText, balloonText);
        }
    }

    // With the support switch on, every list and status update is dumped into the tool's log.
    void logDumps() {
        // The switch is read from the environment, so it is set before the widget exists and
        // cleared only after the widget is gone.
        qputenv("QUORIN_Q381_LOG", "1");
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"Cover", "Quorin KP3300", 2, "127.0.0.43", "socket://127.0.0.43"}});
        QVERIFY(WriteFile(QuorinPaths::StatusFile("Cover"),
                          StandardRecord(16, {0x1106, 0x1200}, {0x110D}, 4000)));
        {
            // The widget lives only inside this block, so it is destroyed before the log is read.
            BalloonRecordingWidget w;
            QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 3), QStringLiteral("前盖已打开"), 10000);
        }
        qunsetenv("QUORIN_Q381_LOG");
        SetLogEnable(false);
        QDir dir(m_pRoot->Path() + QStringLiteral("tool"));
        // Exactly one file matching log_tool_*.log must appear in the install root's tool
        // directory.
        const QStringList files = dir.entryList({"log_tool_*.log"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile log(dir.filePath(files.first()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // Each expected piece is matched as a substring starting at ")", so whatever precedes it
        // on the line is not checked. The trailing newline makes sure the value ends there.
        for (const char* line :
             {") desktop = ", ") InitDeviceTable start\n", ") printer number=1\n",
              ") printer[0] Cover=127.0.0.43\n", ") Cover: enType=Quorin KP3300\n",
              ") Cover: iConnectType=2\n", ") printer[0]=Cover\n", ") Cover: enCurrentStatus=8\n",
              ") Cover: strFWVersion=1.0\n", ") Cover: iNumberOfError=2\n",
              ") Cover: iNumberOfWarning=1\n", ") Cover: error code=6,1\n",
              ") Cover: warning code=11\n", ") Cover: dwRemainingToner=4000\n",
              ") Cover: dwPrinterNumOfPrint=0\n"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);
    }

    // A report for an index that is no longer a row touches nothing.
    void reportForVanishedIndexIsIgnored() {
        // One row only, so indices 1 and 5 lie past the end and -1 before the start.
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"A", "Quorin KP3300", 1, "Quorin/KP3300?serial=1", "usb://a"}});
        BalloonRecordingWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 1, 10000);
        // Reports are sent straight to the slot, without any reader involved.
        for (int index : {1, 5, -1})
            w.SlotUpdatePrinterStatus(index);
        QCOMPARE(w.Table()->rowCount(), 1);
        QCOMPARE(Row(w.Table(), 0), (QStringList{"A", "USB", "0.00%", "脱机"}));
        QVERIFY(w.listBalloon.isEmpty());
    }

    // 2 -> 1 -> 2 printers: rows follow the list, no third reader is started.
    void shrinkAndGrowKeepsReaders() {
        const QString list = QuorinPaths::PrinterListFile();
        WritePrinterList(list, {{"A", "Quorin KP3300", 1, "Quorin/KP3300?serial=1", "usb://a"},
                                {"B", "Quorin KP3300", 2, "10.0.0.5", "socket://10.0.0.5"}});
        // Only B gets a status file, so its toner cell is the signal that reading has started.
        QVERIFY(WriteFile(QuorinPaths::StatusFile("B"), StandardRecord(0, {}, {}, 6000)));
        BalloonRecordingWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 1, 2), QStringLiteral("60.00%"), 10000);
        QCOMPARE(w.StatusWorkerCount(), 2);

        // Shrinking to one printer drops B's row, yet both readers remain.
        WritePrinterList(list, {{"A", "Quorin KP3300", 1, "Quorin/KP3300?serial=1", "usb://a"}});
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 1, 10000);
        QCOMPARE(w.StatusWorkerCount(), 2);

        WritePrinterList(list, {{"A", "Quorin KP3300", 1, "Quorin/KP3300?serial=1", "usb://a"},
                                {"B2", "Quorin KP3300", 2, "10.0.0.7", "socket://10.0.0.7"}});
        // B2 takes index 1 with its own file, distinct from B's.
        QVERIFY(WriteFile(QuorinPaths::StatusFile("B2"), StandardRecord(0, {}, {}, 7000)));
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 2, 10000);
        // The reader of index 1 serves the new printer there.
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 1, 2), QStringLiteral("70.00%"), 10000);
        QCOMPARE(Cell(w.Table(), 1, 1), QStringLiteral("网络(10.0.0.7)"));
        // Both counts stay at two: shrinking stopped no reader and growing started none.
        QCOMPARE(w.StatusWorkerCount(), 2);
        QCOMPARE(w.StatusThreadCount(), 2);
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

QTEST_MAIN(TestToolTable)
#include "test_tooltable.moc"
