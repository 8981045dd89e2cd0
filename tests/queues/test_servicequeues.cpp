// The real service against a private scheduler: queues added, given a new device URI, and
// removed with lpadmin reach the list file, the stale status files and the tool's reader
// within about one pass of the service's 5 s loop.
#include "fixtures.h"
#include "paths.h"
#include "printerlistfile.h"
#include "privatecups.h"
#include "records.h"
#include "serviceprocess.h"
#include "tempinstallroot.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A queue name CUPS accepts that runs a command when pasted into a shell line.
const char c_szShellName[] = "k$(touch${IFS}q381pwned)";
const char c_szShellMark[] = "q381pwned";

// One pass is 5 s plus the pass itself; allow for a slow, shared machine.
constexpr int c_iPassBoundMs = 20000;

void Touch(const QString& path) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("\0\0\0\0\0\0\0", 7);
}

} // namespace

class TestServiceQueues : public QObject {
    Q_OBJECT
private:
    TempInstallRoot m_root;
    PrivateCups m_cups;
    ServiceProcess m_service;
    QList<stPrinterManager> m_toolList;
    TrdDeviceManage m_toolReader;

    QStringList ToolView() { return RecordLines(ReadPrinterListFile()); }

    // Waits until the tool's reader sees `expected`; returns the time it took.
    qint64 WaitForToolView(const QStringList& expected) {
        QElapsedTimer timer;
        timer.start();
        const bool bSeen = WaitUntil([&] { return ToolView() == expected; }, c_iPassBoundMs, 200);
        if (!bSeen) {
            qWarning("tool view: %s", qPrintable(ToolView().join("\n  ")));
            qWarning("service output: %s", m_service.Output().constData());
            return -1;
        }
        return timer.elapsed();
    }

    QStringList m_expected;

private slots:
    void initTestCase() {
        QVERIFY(m_root.Apply());
        QVERIFY2(m_cups.Start(), qPrintable(m_cups.LastError()));
        m_cups.ApplyToThisProcess();
        const struct {
            const char* name;
            const char* uri;
            const char* ppd;
        } queues[] = {
            {"a5510usb", "usb://Quorin/KP5510%20Vor?serial=S1", Fixtures::c_szPpdKP5510Pro},
            {"b4410net", "socket://127.0.3.91:9100", Fixtures::c_szPpdKP4410},
            {"c4410dnssd", "dnssd://Quorin%20KP4410._ipp._tcp.local/?uuid=1",
             Fixtures::c_szPpdKP4410},
            {"d3300net", "socket://127.0.3.92:9100", Fixtures::c_szPpdOtherModel},
            {"e5510vendor", "quorinsocket://127.0.3.93:9100", Fixtures::c_szPpdLowerCaseQuoted},
            {"f打印机-Büro", "socket://127.0.3.96:9100", Fixtures::c_szPpdKP4410},
            {c_szShellName, "socket://127.0.3.94", Fixtures::c_szPpdKP4410},
        };
        for (const auto& q : queues)
            QVERIFY2(m_cups.AddQueue(q.name, q.uri, Fixtures::Ppd(q.ppd)),
                     qPrintable(m_cups.LastError()));
        m_toolReader.Init(&m_toolList);
    }

    void cleanupTestCase() {
        m_service.Stop();
        m_cups.Stop();
    }

    void firstPassListsTheSupportedQueues() {
        QVERIFY(QDir().mkpath(QuorinPaths::CfgDir()));
        for (const char* stale : {"gone.dat", "A5510USB.dat"})
            Touch(QuorinPaths::CfgDir() + stale);

        QProcessEnvironment env = m_cups.Environment();
        env.insert("QUORIN_Q381_ROOT", m_root.Path());
        QVERIFY(m_service.Start(env));

        m_expected = QStringList{
            "a5510usb|Quorin KP5510 Pro|1|Quorin/KP5510%20Vor?serial=S1|usb://Quorin/"
            "KP5510%20Vor?serial=S1",
            "b4410net|Quorin KP4410|2|127.0.3.91|socket://127.0.3.91:9100",
            "c4410dnssd|Quorin KP4410|2|Quorin KP4410|dnssd://Quorin%20KP4410._ipp._tcp.local/"
            "?uuid=1",
            "e5510vendor|quorin kp5510 pro|2|127.0.3.93|quorinsocket://127.0.3.93:9100",
            QString::fromUtf8("f打印机-Büro|Quorin KP4410|2|127.0.3.96|socket://127.0.3.96:9100"),
            QString(c_szShellName) + "|Quorin KP4410|2|127.0.3.94|socket://127.0.3.94"};
        QVERIFY(WaitForToolView(m_expected) >= 0);
        QVERIFY(m_toolReader.RunPass());
        QVERIFY(QFile::exists(QuorinPaths::HeartbeatFile()));
        // Readable by every user's tool, writable by the service only.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(QuorinPaths::PrinterListFile()).constData(), &st), 0);
        QCOMPARE(QString::number(st.st_mode & 07777, 8), QStringLiteral("644"));
        QVERIFY(!QFile::exists(QuorinPaths::CfgDir() + "gone.dat"));
        QVERIFY(!QFile::exists(QuorinPaths::CfgDir() + "A5510USB.dat"));
    }

    void newDeviceUriForTheSameName() {
        Touch(QuorinPaths::CfgDir() + "stale2.dat");
        QVERIFY2(m_cups.SetDeviceUri("b4410net", "socket://127.0.3.95:9100"),
                 qPrintable(m_cups.LastError()));
        m_expected[1] = "b4410net|Quorin KP4410|2|127.0.3.95|socket://127.0.3.95:9100";
        QVERIFY(WaitForToolView(m_expected) >= 0);
        // A change pass cleans the status files of names it does not list.
        QVERIFY(
            WaitUntil([] { return !QFile::exists(QuorinPaths::CfgDir() + "stale2.dat"); }, 5000));
        QVERIFY(m_toolReader.RunPass()); // the port changed
    }

    // The service writes a new URI with the same host, but the tool keeps its list.
    void newUriSamePort() {
        QVERIFY2(m_cups.SetDeviceUri("b4410net", "socket://127.0.3.95:9101"),
                 qPrintable(m_cups.LastError()));
        m_expected[1] = "b4410net|Quorin KP4410|2|127.0.3.95|socket://127.0.3.95:9101";
        QVERIFY(WaitForToolView(m_expected) >= 0);
        QVERIFY(!m_toolReader.RunPass());
        QMutexLocker lock(&SharedListMutex());
        QCOMPARE(m_toolList.at(1).stInfo.strURI, QStringLiteral("socket://127.0.3.95:9100"));
    }

    void queueAdded() {
        QVERIFY2(m_cups.AddQueue("c4410usb", "usb://Quorin/KP4410?serial=N1",
                                 Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(m_cups.LastError()));
        m_expected.insert(
            3, "c4410usb|Quorin KP4410|1|Quorin/KP4410?serial=N1|usb://Quorin/KP4410?serial=N1");
        QVERIFY(WaitForToolView(m_expected) >= 0);
        QVERIFY(m_toolReader.RunPass());
    }

    void queueRemoved() {
        Touch(QuorinPaths::CfgDir() + "e5510vendor.dat");
        QVERIFY2(m_cups.RemoveQueue("e5510vendor"), qPrintable(m_cups.LastError()));
        m_expected.removeAt(4);
        QVERIFY(WaitForToolView(m_expected) >= 0);
        QVERIFY(WaitUntil([] { return !QFile::exists(QuorinPaths::CfgDir() + "e5510vendor.dat"); },
                          5000));
        QVERIFY(m_toolReader.RunPass());
        // The group of the seventh printer stays behind the count.
        QSettings ini(QuorinPaths::PrinterListFile(), QSettings::IniFormat);
        ini.setIniCodec("utf-8");
        QCOMPARE(ini.value("Main/Count").toInt(), 6);
        QCOMPARE(ini.value("printer_6/Name").toString(), QString(c_szShellName));
    }

    void queueNameNeverRunsAShell() {
        QVERIFY(m_service.IsRunning());
        QVERIFY2(!m_service.Output().contains("Sanitizer"), m_service.Output().constData());
        // Several passes of the service and its workers have used the name by now.
        for (const QString& dir : {m_service.WorkDir(), QDir::currentPath(), m_root.Path(),
                                   m_root.CfgDir(), m_cups.ServerRoot()})
            QVERIFY2(!QFile::exists(dir + "/" + c_szShellMark), qPrintable(dir));
    }
};

QTEST_GUILESS_MAIN(TestServiceQueues)
#include "test_servicequeues.moc"
