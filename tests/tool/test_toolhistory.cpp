// A printer's history in the tool, on the offscreen platform: the details view's forecast, plot
// and list over a history file written by the service's own writer, the CSV file saved through
// the save dialog, the forecast in the tray's tool tip, and "no history" (never a failure) for
// every file the tool cannot read. The tool never writes the file.
#include "historyplot.h"
#include "historyview.h"
#include "historywriter.h"
#include "paths.h"
#include "printercodes.h"
#include "printerdetails.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"

#include <QCryptographicHash>
#include <QFileDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include <sqlite3.h>

using namespace ToolTest;

namespace {

QByteArray Digest(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

stPrinterInfo QueueD() {
    stPrinterInfo info;
    info.strName = QStringLiteral("D");
    info.enType = QStringLiteral("Quorin KP3300");
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = QStringLiteral("127.0.22.40");
    info.strURI = QStringLiteral("socket://127.0.22.40");
    return info;
}

// 20 days of 100 pages a day at 50 pages per percent up to now (60 % left: about 3000 pages,
// about 30 days), with a paper jam on day 5 and a toner warning from day 18 on.
bool WriteHistory(qint64 tNow) {
    HistoryWriter w(QuorinPaths::HistoryFile());
    const qint64 tStart = tNow - 20 * c_iSecondsPerDay;
    if (!w.Open(tStart, 0))
        return false;
    QVector<stHistoryChange> list;
    stPrinterState s;
    s.strPrinterSerialNumber = QStringLiteral("S9");
    s.strSupplySerialNumber = QStringLiteral("=1+1");
    s.enCurrentStatus = PRINTER_STATUS_READY;
    quint64 pages = 5000;
    for (int d = 0; d < 20; ++d) {
        for (int h = 0; h < 4; ++h) {
            const qint64 t = tStart + d * c_iSecondsPerDay + (9 + 2 * h) * 3600;
            pages += 25;
            s.dwPrinterNumOfPages = pages;
            s.dwRemainingToner = 10000 - (pages - 5000) * 2;
            s.listError = d == 5 && h == 1 ? QList<int>{34} : QList<int>{};
            s.listWarning = d >= 18 ? QList<int>{11} : QList<int>{};
            list.append(stHistoryChange{qMin(t, tNow - 60), QueueD(), s});
        }
    }
    return w.Apply(list, nullptr) == enHistoryWrite::Ok;
}

QStringList Row(QTreeWidgetItem* item) {
    QStringList list;
    for (int c = 0; c < item->columnCount(); ++c)
        list << item->text(c);
    return list;
}

} // namespace

class TestToolHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
    }
    void cleanup() { m_pRoot.reset(); }

    void detailsShowTheHistory();
    void noHistory_data();
    void noHistory();

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

void TestToolHistory::detailsShowTheHistory() {
    const qint64 tNow = QDateTime::currentSecsSinceEpoch();
    QVERIFY(WriteHistory(tNow));
    QFile::remove(QuorinPaths::HistoryFile() + QStringLiteral("-journal"));
    const QByteArray baDb = Digest(QuorinPaths::HistoryFile());
    WritePrinterList(QuorinPaths::PrinterListFile(),
                     {{"D", "Quorin KP3300", 2, "127.0.22.40", "socket://127.0.22.40"}});
    QVERIFY(WriteFile(QuorinPaths::StatusFile("D"), StandardRecord(0, {}, {0x110D}, 6000)));

    TamoPrinterToolWidget w;
    QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 1, 10000);
    // The tray's tool tip: the forecast beside the toner.
    const QRegularExpression reForecast(QStringLiteral("约 (\\d+) 页，约 (\\d+) 天"));
    QTRY_VERIFY_WITH_TIMEOUT(reForecast.match(w.TrayIcon()->toolTip()).hasMatch(), 10000);
    const QRegularExpressionMatch tip = reForecast.match(w.TrayIcon()->toolTip());
    QVERIFY2(qAbs(tip.captured(1).toInt() - 3000) <= 90, qPrintable(w.TrayIcon()->toolTip()));
    QVERIFY2(qAbs(tip.captured(2).toInt() - 30) <= 1, qPrintable(w.TrayIcon()->toolTip()));

    QPointer<PrinterDetails> details = w.ShowPrinterDetails(0);
    QVERIFY(details);
    HistoryView* view = details->findChild<HistoryView*>();
    QVERIFY(view);
    QVERIFY(view->HasHistory());
    QCOMPARE(view->ForecastLine(), QStringLiteral("碳粉预测：") + tip.captured(0));
    // The plot: the toner since the first reading, pages on each of the 20 days, the jam and
    // the warning as marks; the time axis reaches to the forecast's empty cartridge.
    HistoryPlot* plot = view->Plot();
    QVERIFY(plot->PointCount() >= 20 * 4);
    QVERIFY(qAbs(plot->PagesPerDay().size() - 20) <= 1);
    QCOMPARE(plot->Marks().size(), 2);
    QCOMPARE(plot->Marks()[0].enKind, HistoryPlot::enMark::Error);
    QCOMPARE(plot->Marks()[1].enKind, HistoryPlot::enMark::Warning);
    QVERIFY(plot->To() > tNow + 25 * c_iSecondsPerDay);
    QVERIFY(!details->grab().isNull());
    // The list, newest first: the warning still on, then the jam with its duration.
    QTreeWidget* list = view->EventList();
    QCOMPARE(list->topLevelItemCount(), 2);
    const QStringList warning = Row(list->topLevelItem(0));
    QCOMPARE(warning.mid(0, 2), QStringList({"警告", "碳粉不足"}));
    QCOMPARE(warning.at(3), QStringLiteral("至今"));
    const QStringList jam = Row(list->topLevelItem(1));
    QCOMPARE(jam.mid(0, 2), QStringList({"错误", "设备内卡纸"}));
    QCOMPARE(jam.at(4), QStringLiteral("2 小时 0 分"));

    // The CSV file through the save dialog.
    // The dialog suggests the queue's name in the home directory; taken as it is.
    const QString strCsv = QDir::homePath() + QStringLiteral("/D-history.csv");
    bool bDialog = false;
    QTimer::singleShot(300, this, [&]() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        bDialog = true;
        QCOMPARE(dialog->selectedFiles().value(0), strCsv);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    view->SaveButton()->click();
    QVERIFY(bDialog);
    QFile f(strCsv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray csv = f.readAll();
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = csv.mid(3).split('\n');
    QCOMPARE(lines.first(), QStringLiteral("时间,类型,代码,内容,结束,时长(秒),剩余碳粉(%),废粉量,"
                                           "鼓转数,打印机总页数,打印机总打印数,耗材序列号\r")
                                .toUtf8());
    // 80 readings, 3 events (ready, the jam, the warning) and the header; every line ends
    // with CR LF.
    QCOMPARE(lines.size(), 80 + 3 + 1 + 1);
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY(lines[i].endsWith('\r'));
    QCOMPARE(csv.count(",错误,34,设备内卡纸,"), 1);
    // A supply serial number that a spreadsheet would take for a formula is only text.
    QVERIFY(csv.contains(",5025,0,'=1+1\r"));
    QVERIFY(!csv.contains(",=1+1"));
    details->close();

    // The tool read, and wrote nothing.
    QCOMPARE(Digest(QuorinPaths::HistoryFile()), baDb);
    QVERIFY(!QFileInfo::exists(QuorinPaths::HistoryFile() + QStringLiteral("-journal")));
}

void TestToolHistory::noHistory_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << "missing";
    QTest::newRow("being made (empty)") << "empty";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("a newer version's") << "newer";
    QTest::newRow("no such queue in it") << "other";
}

void TestToolHistory::noHistory() {
    QFETCH(QString, kind);
    const QString strDb = QuorinPaths::HistoryFile();
    QVERIFY(QDir().mkpath(QuorinPaths::CfgDir()));
    if (kind == "empty") {
        QVERIFY(WriteFile(strDb, QByteArray()));
    } else if (kind == "garbage") {
        QVERIFY(WriteFile(strDb, QByteArray("SQLite format 3") + QByteArray(3000, '\x01')));
    } else if (kind == "newer" || kind == "other") {
        QVERIFY(WriteHistory(QDateTime::currentSecsSinceEpoch()));
        if (kind == "newer") {
            sqlite3* p = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(strDb).constData(), &p), SQLITE_OK);
            QCOMPARE(sqlite3_exec(p, "PRAGMA user_version = 9", nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(p);
        }
    }
    stPrinterInfo info = QueueD();
    if (kind == "other")
        info.strName = QStringLiteral("E");
    HistoryView view(info, 1);
    QVERIFY(!view.HasHistory());
    QCOMPARE(view.ForecastLine(), QStringLiteral("无历史记录"));
    QVERIFY(!view.SaveButton()->isEnabled());
    QCOMPARE(view.EventList()->topLevelItemCount(), 0);
    QCOMPARE(view.Plot()->PointCount(), 0);
    view.resize(600, 400);
    QVERIFY(!view.grab().isNull());
    ForecastCache cache;
    QCOMPARE(cache.Text(info.strName, 6000, 0, QDateTime::currentSecsSinceEpoch()), QString());
    QVERIFY(!view.SaveCsv(QDir::homePath() + QStringLiteral("/x.csv")));
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/x.csv")));
    // Nothing was made where there was no file.
    QCOMPARE(QFileInfo::exists(strDb), kind != "missing");
}

QTEST_MAIN(TestToolHistory)
#include "test_toolhistory.moc"
