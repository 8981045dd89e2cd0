// The tool passes a printer's cancel on to CUPS through libcups, which it loads only for that: the
// real program starts without libcups, loads it at the first cancel and cancels the job; the
// functions it defines in libcups's place answer as libcups does.
#include "cupsondemand.h"
#include "paths.h"
#include "printingqueue.h"
#include "serviceprocess.h"
#include "statusfiles.h"
#include "tempinstallroot.h"

#include <cups/cups.h>

#include <QFile>
#include <QTest>

#include <cstring>
#include <dlfcn.h>

using namespace ToolTest;

namespace {
bool MapsLibcups(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcups.so.2");
}

QByteArray ToolLog(const TempInstallRoot& root) {
    return TestFiles::ReadAllIn(root.Path() + QStringLiteral("tool"), QStringLiteral("log_tool"));
}
} // namespace

class TestToolCups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }

    // The real tool, hidden, with one printer printing: no libcups until the printer reports
    // cancelling its job; then libcups is loaded and the queue's current job cancelled.
    void toolLoadsLibcupsForItsFirstCancel() {
        PrintingQueue printing;
        const QString queue = QStringLiteral("Front-k$(id)");
        QVERIFY2(printing.Start(queue, QStringLiteral("127.0.24.10")),
                 qPrintable(printing.Error()));

        TempInstallRoot root;
        QVERIFY(root.Apply(TempInstallRoot::enHome::Private));
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{queue, "Quorin KP3300", 2, "127.0.24.10", "socket://127.0.24.10:9100"}});
        const QString status = QuorinPaths::StatusFile(queue);
        QVERIFY(WriteFile(status, StandardRecord(16, {}, {}, 5000)));

        ServiceProcess tool;
        tool.SetTool({QStringLiteral("-hide")});
        QProcessEnvironment env = printing.Cups().Environment();
        env.insert(QStringLiteral("QUORIN_Q381_ROOT"), root.Path());
        QVERIFY(tool.Start(env));
        QVERIFY2(WaitUntil([&] { return ToolLog(root).contains("toner=50.00% status=正在打印"); },
                           30000),
                 ToolLog(root).constData());
        QVERIFY2(!MapsLibcups(tool.Pid()), "libcups loaded at start");

        QVERIFY(WriteFile(status, StandardRecord(3, {}, {}, 5000)));
        QVERIFY2(WaitUntil([&] { return !printing.FirstPending(); }, 30000),
                 printing.NotCompleted().constData());
        QVERIFY(MapsLibcups(tool.Pid()));
        QVERIFY(tool.IsRunning());
        QTest::qWait(500);
        QVERIFY2(printing.SecondPending(), printing.NotCompleted().constData());
        const QByteArray log = ToolLog(root);
        QCOMPARE(log.count("cancel by printer Front-k$(id)"), 1);
        QCOMPARE(log.count("libcups.so.2 loaded"), 1);
    }

    // The one call that cannot be passed on as it stands: the URI assembled from a formatted
    // resource equals libcups's own, also when the resource does not fit.
    void assembledUriAsLibcups_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("plain") << QByteArray("Office");
        QTest::newRow("shell characters") << QByteArray("k$(id);`x`|&");
        QTest::newRow("blank, percent, UTF-8") << QByteArray("打印 50% a b");
        QTest::newRow("does not fit") << QByteArray(1100, 'x');
        QTest::newRow("empty") << QByteArray();
    }
    void assembledUriAsLibcups() {
        QFETCH(QByteArray, name);
        char szOurs[HTTP_MAX_URI];
        const http_uri_status_t enOurs =
            httpAssembleURIf(HTTP_URI_CODING_ALL, szOurs, sizeof(szOurs), "ipp", nullptr,
                             "localhost", 0, "/printers/%s", name.constData());
        QVERIFY(CupsOnDemand::Loaded());

        void* pLibrary = dlopen(CupsOnDemand::c_szLibrary, RTLD_NOW | RTLD_LOCAL);
        QVERIFY(pLibrary != nullptr);
        const auto pfnTheirs =
            reinterpret_cast<decltype(&httpAssembleURIf)>(dlsym(pLibrary, "httpAssembleURIf"));
        QVERIFY(pfnTheirs != nullptr && pfnTheirs != &httpAssembleURIf);
        char szTheirs[HTTP_MAX_URI];
        const http_uri_status_t enTheirs =
            pfnTheirs(HTTP_URI_CODING_ALL, szTheirs, sizeof(szTheirs), "ipp", nullptr, "localhost",
                      0, "/printers/%s", name.constData());
        dlclose(pLibrary);
        QCOMPARE(int(enOurs), int(enTheirs));
        QCOMPARE(QByteArray(szOurs), QByteArray(szTheirs));
        if (name.size() > 1000)
            QCOMPARE(int(enOurs), int(HTTP_URI_STATUS_OVERFLOW));
    }
};

QTEST_GUILESS_MAIN(TestToolCups)
#include "test_toolcups.moc"
