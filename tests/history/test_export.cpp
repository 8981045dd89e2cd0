// The export for the office's monitoring: the file's text, and the real service's file read by
// the real Prometheus node exporter (and scraped by a real Prometheus server), both started
// here on loopback addresses of this test (127.0.22.20, 127.0.22.21).
#include "childprocess.h"
#include "metricsexport.h"
#include "printercodes.h"
#include "servicerig.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// GET with curl; empty on failure.
QByteArray Get(const QString& url) {
    // Runs curl with -s and -f, so an HTTP error status exits non-zero as well. Each try is capped
    // at 5 seconds by curl and 10 by the wait. Callers poll on the empty result, so an exporter or
    // server that is not up yet just means "try again".
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("5"), url});
    if (!curl.waitForFinished(10000) || curl.exitCode() != 0)
        return QByteArray();
    return curl.readAllStandardOutput();
}

// Compares whole lines after splitting on newlines, so a prefix never matches: "...} 1" does not
// match a line ending in "} 12".
bool HasLine(const QByteArray& text, const QByteArray& line) {
    return text.split('\n').contains(line);
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void format();
    void nodeExporterReadsIt();
};

// Formats two rows directly, with no service: a network printer with every field set and a USB
// KP4410 row that is offline and nearly empty.
void TestExport::format() {
    stExportRow std;
    std.stInfo.strName = QStringLiteral("Office \"2\"\\b\nc");
    std.stInfo.enType = QStringLiteral("quorin kp5510 pro");
    std.stInfo.iConnectType = CONNECT_TYPE_NETWORK;
    std.stInfo.strPort = QStringLiteral("127.0.22.1");
    std.stState.enCurrentStatus = PRINTER_STATUS_READY;
    std.stState.strPrinterSerialNumber = QStringLiteral("SN-1");
    // The duplicated 34 is checked further down to yield a single error series.
    std.stState.listError = {34, 34};
    std.stState.listWarning = {11, 14};
    // The expected lines show this row's 4550 exported as 45.5, while the KP4410 row's 7 below is
    // exported as 7.
    std.stState.dwRemainingToner = 4550;
    std.stState.dwPrinterNumOfPages = 12345;
    std.bDays = true;
    std.iDaysLeft = 42;
    stExportRow zr;
    zr.stInfo.strName = QStringLiteral("Lab");
    zr.stInfo.enType = QStringLiteral("Quorin KP4410");
    zr.stInfo.iConnectType = CONNECT_TYPE_USB;
    // No serial number is set in this row's state, yet l2 expects serial="U-9", which is taken
    // from the serial= part of the USB port.
    zr.stInfo.strPort = QStringLiteral("Quorin/KP4410?serial=U-9");
    // Offline gives quorin_printer_up 0 and status code 2 in the expected lines, against 1 and 3
    // for the ready row.
    zr.stState.enCurrentStatus = PRINTER_STATUS_OFFLINE;
    zr.stState.dwRemainingToner = 7;
    const QByteArray text = MetricsExport::Format({std, zr});
    const QByteArray l1 =
        "queue=\"Office \\\"2\\\"\\\\b\\nc\",model=\"quorin kp5510 pro\",serial=\"SN-1\"";
    const QByteArray l2 = "queue=\"Lab\",model=\"Quorin KP4410\",serial=\"U-9\"";
    const QList<QByteArray> expected = {
        "# TYPE quorin_printer_up gauge",
        "quorin_printer_up{" + l1 + "} 1",
        "quorin_printer_up{" + l2 + "} 0",
        "quorin_printer_status_code{" + l1 + "} 3",
        "quorin_printer_status_code{" + l2 + "} 2",
        "quorin_printer_error{" + l1 + ",code=\"34\"} 1",
        "quorin_printer_warning{" + l1 + ",code=\"11\"} 1",
        "quorin_printer_warning{" + l1 + ",code=\"14\"} 1",
        "quorin_printer_toner_remaining_percent{" + l1 + "} 45.5",
        "quorin_printer_toner_remaining_percent{" + l2 + "} 7",
        "# TYPE quorin_printer_pages_total counter",
        "quorin_printer_pages_total{" + l1 + "} 12345",
        "quorin_printer_toner_days_left{" + l1 + "} 42",
    };
    for (const QByteArray& line : expected)
        QVERIFY2(HasLine(text, line), line.constData());
    // A code reported twice is one series; a printer without page counts or forecast has none.
    QCOMPARE(text.count("code=\"34\""), 1);
    QVERIFY(!text.contains("quorin_printer_pages_total{" + l2));
    QVERIFY(!text.contains("quorin_printer_toner_days_left{" + l2));
    // One HELP line per metric family, present whatever the rows hold.
    QCOMPARE(text.count("# HELP "), 7);
    QVERIFY(text.endsWith('\n'));
    // Nothing but the headers for no printers.
    QCOMPARE(MetricsExport::Format({}).count('\n'), 14);
}

void TestExport::nodeExporterReadsIt() {
    // Without the exporter the whole test is skipped, not failed.
    const QString strExporter = FindSystemProgram(QStringLiteral("prometheus-node-exporter"));
    if (strExporter.isEmpty())
        QSKIP("prometheus-node-exporter is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strTextDir = dir.path() + QStringLiteral("/textfile");
    QVERIFY(QDir().mkpath(strTextDir));
    const QString strMissing = dir.path() + QStringLiteral("/missing");
    // Set before StartService, and changed again before the second start further down.
    qputenv("QUORIN_Q381_NODE_EXPORTER_DIR", QFile::encodeName(strTextDir));

    ServiceRig rig;
    SimPrinter a(QStringLiteral("127.0.22.16"));
    SimPrinter b(QStringLiteral("127.0.22.17"));
    // Office is a standard-status printer with errors and warnings preset; Lab is a frame printer
    // with no serial, hence serial="" in its labels.
    QVERIFY2(rig.Start({{&a,
                         QStringLiteral("Office"),
                         {QStringLiteral("std-status 2"), QStringLiteral("serial EXP-1"),
                          QStringLiteral("cartridge C-1"), QStringLiteral("print 100"),
                          QStringLiteral("errors 0x11B0"), QStringLiteral("warnings 0x110D")},
                         false},
                        {&b,
                         QStringLiteral("Lab"),
                         {QStringLiteral("status 3"), QStringLiteral("toner 40")},
                         true}}),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    const QString strFile = strTextDir + QLatin1Char('/') + MetricsExport::FileName();
    const QByteArray lOffice = "queue=\"Office\",model=\"quorin kp5510 pro\",serial=\"EXP-1\"";
    const QByteArray lLab = "queue=\"Lab\",model=\"Quorin KP4410\",serial=\"\"";
    // The file only holds both toner lines once the service has polled both printers, so this
    // waits up to 60 seconds. The file's text is added to the failure message.
    QVERIFY2(WaitUntil(
                 [&] {
                     const QByteArray t = rig.ReadFile(strFile);
                     return HasLine(t,
                                    "quorin_printer_toner_remaining_percent{" + lOffice + "} 95") &&
                            HasLine(t, "quorin_printer_toner_remaining_percent{" + lLab + "} 40");
                 },
                 60000),
             qPrintable(rig.Why() + rig.ReadFile(strFile)));
    // Only the file itself: its temporary name is gone.
    QCOMPARE(QDir(strTextDir).entryList(QDir::Files | QDir::Hidden),
             QStringList{MetricsExport::FileName()});
    // Others must be able to read the file but never write it.
    QCOMPARE(QFileInfo(strFile).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::ReadOther);

    // The real node exporter with only its text-file collector, on a loopback port of this test.
    const QString strListen = QStringLiteral("127.0.22.20:19122");
    // Default collectors are disabled, so the scrape holds the exporter's own text-file series and
    // the lines from this directory.
    ChildProcess exporter;
    exporter.setProcessChannelMode(QProcess::MergedChannels);
    exporter.start(strExporter, {QStringLiteral("--collector.disable-defaults"),
                                 QStringLiteral("--collector.textfile"),
                                 QStringLiteral("--collector.textfile.directory=") + strTextDir,
                                 QStringLiteral("--web.listen-address=") + strListen});
    QVERIFY(exporter.waitForStarted(10000));
    const QString strMetrics = QStringLiteral("http://%1/metrics").arg(strListen);
    QByteArray metrics;
    // Polls every 200 ms. The assignment inside the lambda keeps the last body for the checks
    // below, and the exporter's merged output explains a failure.
    QVERIFY2(WaitUntil([&] { return !(metrics = Get(strMetrics)).isEmpty(); }, 20000, 200),
             exporter.readAll().constData());
    // node_textfile_scrape_error 0 shows that the exporter parsed the file without complaint.
    for (const QByteArray& line :
         {QByteArray("node_textfile_scrape_error 0"), "quorin_printer_up{" + lOffice + "} 1",
          "quorin_printer_up{" + lLab + "} 1", "quorin_printer_status_code{" + lOffice + "} 5",
          "quorin_printer_error{code=\"34\"," + lOffice + "} 1",
          "quorin_printer_warning{code=\"11\"," + lOffice + "} 1",
          "quorin_printer_pages_total{" + lOffice + "} 100",
          "quorin_printer_toner_remaining_percent{" + lLab + "} 40"}) {
        // The exporter sorts the labels by name.
        QByteArray sorted = line;
        // The exporter prints labels sorted by name (code, model, queue, serial), so each expected
        // line is rewritten from the file's order into that order before matching.
        sorted.replace(
            "{code=\"34\"," + lOffice,
            "{code=\"34\",model=\"quorin kp5510 pro\",queue=\"Office\",serial=\"EXP-1\"");
        sorted.replace(
            "{code=\"11\"," + lOffice,
            "{code=\"11\",model=\"quorin kp5510 pro\",queue=\"Office\",serial=\"EXP-1\"");
        sorted.replace("{" + lOffice + "}",
                       "{model=\"quorin kp5510 pro\",queue=\"Office\",serial=\"EXP-1\"}");
        sorted.replace("{" + lLab + "}", "{model=\"Quorin KP4410\",queue=\"Lab\",serial=\"\"}");
        QVERIFY2(HasLine(metrics, sorted), sorted.constData());
    }

    // The jam cleared: the file follows, and so does the exporter.
    const QDateTime dtBefore = QFileInfo(strFile).lastModified();
    QVERIFY(a.Command(QStringLiteral("errors none")));
    QVERIFY(
        WaitUntil([&] { return !Get(strMetrics).contains("quorin_printer_error{"); }, 20000, 200));
    QVERIFY(QFileInfo(strFile).lastModified() > dtBefore);
    // Nothing changes: the file is not written (the printers are still asked every second).
    QTest::qWait(1500);
    const QDateTime dtSteady = QFileInfo(strFile).lastModified();
    QTest::qWait(5000);
    QCOMPARE(QFileInfo(strFile).lastModified(), dtSteady);

    // A real Prometheus server scraping the exporter, and a query for the toner.
    const QString strPrometheus = FindSystemProgram(QStringLiteral("prometheus"));
    // Unlike the exporter, a missing Prometheus only skips this block.
    if (!strPrometheus.isEmpty()) {
        const QString strConfig = dir.path() + QStringLiteral("/prometheus.yml");
        QVERIFY(ServiceRig::WriteFile(
            strConfig, QStringLiteral("global:\n  scrape_interval: 1s\nscrape_configs:\n"
                                      "  - job_name: desk\n    static_configs:\n"
                                      "      - targets: ['%1']\n")
                           .arg(strListen)
                           .toUtf8()));
        // A separate loopback address and port from the exporter's listener.
        const QString strWeb = QStringLiteral("127.0.22.21:19123");
        ChildProcess prometheus;
        prometheus.setProcessChannelMode(QProcess::MergedChannels);
        prometheus.start(strPrometheus, {QStringLiteral("--config.file=") + strConfig,
                                         QStringLiteral("--storage.tsdb.path=") + dir.path() +
                                             QStringLiteral("/tsdb"),
                                         QStringLiteral("--web.listen-address=") + strWeb});
        QVERIFY(prometheus.waitForStarted(10000));
        // The query is URL-encoded: %7B, %3D and %22 encode {, = and ", so it asks for the Office
        // row's toner series.
        const QString strQuery =
            QStringLiteral(
                "http://%1/api/v1/"
                "query?query=quorin_printer_toner_remaining_percent%7Bqueue%3D%22Office%22%7D")
                .arg(strWeb);
        QJsonArray result;
        // Empty until Prometheus has scraped at least once at its 1 s interval. Polled every 500
        // ms for up to 60 s, with the tail of its output on failure.
        QVERIFY2(WaitUntil(
                     [&] {
                         const QJsonObject o = QJsonDocument::fromJson(Get(strQuery)).object();
                         result = o.value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("result"))
                                      .toArray();
                         return !result.isEmpty();
                     },
                     60000, 500),
                 prometheus.readAll().right(2000).constData());
        const QJsonObject sample = result.first().toObject();
        QCOMPARE(sample.value(QStringLiteral("metric"))
                     .toObject()
                     .value(QStringLiteral("serial"))
                     .toString(),
                 QStringLiteral("EXP-1"));
        // An instant-query value is a [timestamp, "value"] pair; index 1 is the value as a string.
        QCOMPARE(sample.value(QStringLiteral("value")).toArray().at(1).toString(),
                 QStringLiteral("95"));
        // Prometheus is stopped before the exporter it scrapes.
        prometheus.terminate();
        prometheus.waitForFinished(10000);
    }
    exporter.terminate();
    exporter.waitForFinished(10000);

    // Where the directory does not exist, nothing is made.
    rig.StopService();
    qputenv("QUORIN_Q381_NODE_EXPORTER_DIR", QFile::encodeName(strMissing));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY(a.Command(QStringLiteral("errors 0x1106")));
    // The log naming Office is taken as a sign that the service handled the new error. The extra 3
    // seconds give it time to try a write into the missing directory.
    QVERIFY(WaitUntil([&] { return rig.ServiceLog().contains("Office"); }, 20000));
    QTest::qWait(3000);
    QVERIFY(!QFileInfo::exists(strMissing));
    rig.StopService();
    // Unset so that nothing run later in this process sees the variable.
    qunsetenv("QUORIN_Q381_NODE_EXPORTER_DIR");
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

QTEST_GUILESS_MAIN(TestExport)
#include "test_export.moc"
