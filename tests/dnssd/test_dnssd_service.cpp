// The real service with dnssd:// and .local queues, end to end on a private network of the
// test's own (MdnsLan): the desktop side runs the private scheduler and the service (each with
// the side's own bus and Avahi at their usual paths), the printer side announces the printer and
// runs its simulator and print port. The queue gets its status file, its list entry and its
// table row; a job cancelled in CUPS reaches the printer; the service follows the printer to a
// new address, shows it off-line while its announcement or Avahi is gone and finds it again
// when they return; 16 dnssd queues and instance names of every kind, as CUPS lists them.
#include "dnssdtest.h"
#include "fixtures.h"
#include "mdnslan.h"
#include "servicerig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace DnssdTest;

namespace {

const QString c_strQueue = QStringLiteral("KP4410_dnssd");
// A printer that answers is asked again within about a second of a change of its address; one
// that stopped answering goes off-line after six failed requests, the first up to 10 s later.
constexpr int c_iStatusMs = 30000;
constexpr int c_iOfflineMs = 60000;

QString Ppd() {
    return Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410));
}

} // namespace

class TestDnssdService : public QObject {
    Q_OBJECT

    MdnsLan m_lan;
    ServiceRig m_rig;
    std::unique_ptr<SimPrinter> m_pSim;
    ChildProcess m_sink;
    int m_iHost = 0;
    int m_iService = 0;

    QString Why() const { return m_rig.Why() + QLatin1Char('\n') + m_lan.Diagnostics(); }
    bool PublishMain() {
        m_iService = m_lan.PublishService(
            c_szInstance, c_szPdl, 9100,
            {QStringLiteral("UUID=") + c_szUuid, QStringLiteral("pdl=x")}, c_szHost);
        return m_iService > 0;
    }
    QSettings* ListFile() {
        auto* pIni = new QSettings(m_rig.ListPath(), QSettings::IniFormat);
        pIni->setIniCodec("utf-8");
        return pIni;
    }
    // The list file's group of a queue (empty when it is not listed).
    QString GroupOf(const QString& queue) {
        std::unique_ptr<QSettings> pIni(ListFile());
        const int iCount = pIni->value(QStringLiteral("Main/Count")).toInt();
        for (int i = 0; i < iCount; ++i) {
            const QString group = QStringLiteral("printer_%1/").arg(i);
            if (pIni->value(group + QStringLiteral("Name")).toString() == queue)
                return group;
        }
        return QString();
    }
    QString ListValue(const QString& queue, const char* key) {
        std::unique_ptr<QSettings> pIni(ListFile());
        const QString group = GroupOf(queue);
        return group.isEmpty() ? QString()
                               : pIni->value(group + QString::fromLatin1(key)).toString();
    }
    bool StatusFile(const QString& queue, bool bPresent, int timeoutMs) {
        const bool bOk = WaitUntil(
            [&] { return QFile::exists(m_rig.StatusPath(queue)) == bPresent; }, timeoutMs, 100);
        if (!bOk)
            qWarning("status file of %s %s\n%s", qPrintable(queue),
                     bPresent ? "missing" : "still there", qPrintable(Why()));
        return bOk;
    }

private slots:
    void initTestCase() {
        DNSSD_SKIP_UNLESS_ROOT();
        QVERIFY2(m_lan.Start(), qPrintable(m_lan.Error()));
        m_rig.SetLauncher(m_lan.Launcher(MdnsLan::enSide::Desktop), m_lan.DesktopBus());
        QVERIFY2(m_rig.Start(), qPrintable(m_rig.Error()));
        m_iHost = m_lan.PublishHost(c_szHost, MdnsLan::c_szPrinterAddress);
        QVERIFY2(m_iHost > 0, qPrintable(m_lan.Error()));
        QVERIFY2(PublishMain(), qPrintable(m_lan.Error()));

        // The printer: status on UDP 9300 and a print port that takes no data.
        m_pSim = std::make_unique<SimPrinter>(QString::fromLatin1(MdnsLan::c_szPrinterAddress));
        m_pSim->SetLauncher(m_lan.Launcher(MdnsLan::enSide::Printer));
        QVERIFY2(m_pSim->Start({QStringLiteral("status 1")}), qPrintable(m_pSim->Diagnostics()));
        const QStringList launcher = m_lan.Launcher(MdnsLan::enSide::Printer);
        m_sink.setProgram(launcher.first());
        m_sink.setArguments(
            launcher.mid(1) +
            QStringList{FindSystemProgram(QStringLiteral("python3")),
                        QStringLiteral(QUORIN_SOURCE_DIR "/tests/install/tcp-sink.py"),
                        QString::fromLatin1(MdnsLan::c_szPrinterAddress), QStringLiteral("9100")});
        m_sink.start();
        QVERIFY(m_sink.waitForStarted(10000));
        QVERIFY(
            WaitUntil([&] { return m_sink.readAllStandardOutput().contains("listening"); }, 10000));

        QVERIFY2(m_rig.Cups().AddQueue(c_strQueue, MainUri(), Ppd()),
                 qPrintable(m_rig.Cups().LastError()));
        QVERIFY2(m_rig.StartService(), qPrintable(m_rig.Error()));
        QVERIFY2(m_rig.StartTool(), qPrintable(m_rig.Error()));
    }
    void cleanupTestCase() {
        m_rig.StopTool();
        m_rig.StopService();
        QVERIFY2(m_rig.Reports().isEmpty(), qPrintable(m_rig.Reports()));
        QVERIFY2(m_rig.StrayFiles().isEmpty(), qPrintable(m_rig.StrayFiles().join(' ')));
        m_sink.terminate();
        m_sink.waitForFinished(5000);
        m_pSim.reset();
    }

    // The queue as the desktop's printer settings add it: status file, list entry, table row.
    void statusFileListAndRow() {
        QVERIFY(StatusFile(c_strQueue, true, c_iStatusMs));
        QVERIFY2(m_pSim->WaitForEvents(QStringLiteral("query zr"), 1, 1000),
                 qPrintable(m_pSim->Diagnostics()));
        QCOMPARE(ListValue(c_strQueue, "Port"), QString::fromLatin1(c_szInstance));
        QCOMPARE(ListValue(c_strQueue, "ConnectType"), QStringLiteral("2"));
        QCOMPARE(ListValue(c_strQueue, "URI"), MainUri());
        QVERIFY2(m_rig.WaitForRow(c_strQueue, QStringLiteral("就绪"), QString(), c_iStatusMs),
                 qPrintable(Why()));
        // The tool read the announced name for the connection cell.
        QVERIFY2(m_rig.ToolLog().contains(
                     (c_strQueue + QLatin1Char('=') + QString::fromLatin1(c_szInstance)).toUtf8()),
                 qPrintable(Why()));
    }

    // A job cancelled in CUPS while it prints reaches the printer as one cancel request, at the
    // address the announcement resolved to.
    void cancelForwarded() {
        QString job;
        QVERIFY2(m_rig.Cups().SubmitRawJob(c_strQueue, QByteArray(65536, 'S'), &job),
                 qPrintable(m_rig.Cups().LastError()));
        QVERIFY2(WaitUntil(
                     [&] {
                         return m_rig.Cups()
                             .RunClient(QStringLiteral("lpstat"),
                                        {QStringLiteral("-p"), c_strQueue})
                             .baOut.contains("now printing");
                     },
                     60000, 500),
                 qPrintable(Why()));
        const QByteArray seen = "job[0] status: 1 jobid:" + job.toUtf8() + ' ';
        QVERIFY2(WaitUntil([&] { return m_rig.ServiceLog().contains(seen); }, 60000, 200),
                 qPrintable(Why()));
        QCOMPARE(m_pSim->Events(QStringLiteral("cancel")).size(), 0);
        QVERIFY2(m_rig.Cups().Cancel(job), qPrintable(m_rig.Cups().LastError()));
        QVERIFY2(m_pSim->WaitForEvents(QStringLiteral("cancel a13400000000f903"), 1, 30000),
                 qPrintable(m_pSim->Diagnostics() + Why()));
        QVERIFY(m_pSim->WaitForQuiet(QStringLiteral("cancel"), 3000, 20000));
        QCOMPARE(m_pSim->Events(QStringLiteral("cancel")).size(), 1);
    }

    // A queue that names the printer by its mDNS host.
    void localHostQueue() {
        const QString queue = QStringLiteral("KP4410_local");
        QVERIFY2(m_rig.Cups().AddQueue(
                     queue, QStringLiteral("ipp://quorin-kp5510.local:631/ipp/print"), Ppd()),
                 qPrintable(m_rig.Cups().LastError()));
        QVERIFY(StatusFile(queue, true, c_iStatusMs));
        QCOMPARE(ListValue(queue, "Port"), QStringLiteral("quorin-kp5510.local"));
        QVERIFY2(m_rig.Cups().RemoveQueue(queue), qPrintable(m_rig.Cups().LastError()));
    }

    // A new lease: the requests follow the printer to its new address within 10 s.
    void followsTheNewAddress() {
        const QString moved = QStringLiteral("192.0.2.21");
        QVERIFY(m_lan.AddPrinterAddress(moved));
        SimPrinter there(moved);
        there.SetLauncher(m_lan.Launcher(MdnsLan::enSide::Printer));
        QVERIFY2(there.Start({QStringLiteral("status 1"), QStringLiteral("toner 42")}),
                 qPrintable(there.Diagnostics()));
        QVERIFY(StatusFile(c_strQueue, true, c_iStatusMs));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(m_lan.Withdraw(m_iHost));
        m_iHost = m_lan.PublishHost(c_szHost, moved);
        QVERIFY2(m_iHost > 0, qPrintable(m_lan.Error()));
        QVERIFY2(there.WaitForEvents(QStringLiteral("reply"), 1, 10000),
                 qPrintable(there.Diagnostics() + Why()));
        qInfo("first reply from the new address %lld ms after the old one was withdrawn",
              timer.elapsed());
        // The status file holds a reply of the printer at its new address.
        QVERIFY2(
            WaitUntil([&] { return there.Replies().contains(m_rig.ReadStatus(c_strQueue).mid(7)); },
                      5000),
            qPrintable(Why()));

        // Back to the first address for the tests that follow.
        QVERIFY(m_lan.Withdraw(m_iHost));
        m_iHost = m_lan.PublishHost(c_szHost, MdnsLan::c_szPrinterAddress);
        QVERIFY2(m_iHost > 0, qPrintable(m_lan.Error()));
        const int iBefore = m_pSim->Events(QStringLiteral("reply")).size();
        QVERIFY2(m_pSim->WaitForEvents(QStringLiteral("reply"), iBefore + 1, 10000),
                 qPrintable(Why()));
        QVERIFY(m_lan.RemovePrinterAddress(moved));
    }

    // The announcement withdrawn: the printer goes off-line by the usual rule and stays listed;
    // announced again, it is asked again.
    void withdrawnAndBack() {
        QVERIFY(StatusFile(c_strQueue, true, c_iStatusMs));
        QVERIFY(m_lan.Withdraw(m_iService));
        QVERIFY(StatusFile(c_strQueue, false, c_iOfflineMs));
        QVERIFY2(m_rig.WaitForRow(c_strQueue, QStringLiteral("脱机"), QString(), c_iStatusMs),
                 qPrintable(Why()));
        QCOMPARE(ListValue(c_strQueue, "Port"), QString::fromLatin1(c_szInstance));
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(PublishMain(), qPrintable(m_lan.Error()));
        QVERIFY(StatusFile(c_strQueue, true, c_iStatusMs));
        qInfo("announced again: status file back after %lld ms", timer.elapsed());
    }

    // Avahi stopped: still listed, off-line, one log line; started again: found again on its
    // own.
    void avahiStoppedAndStarted() {
        QVERIFY(StatusFile(c_strQueue, true, c_iStatusMs));
        const QByteArray outage = "announced printers are off-line";
        const int iBefore = m_rig.ServiceLog().count(outage);
        QVERIFY(m_lan.StopDesktopAvahi());
        QVERIFY(StatusFile(c_strQueue, false, c_iOfflineMs));
        QCOMPARE(ListValue(c_strQueue, "Name"), c_strQueue);
        QCOMPARE(m_rig.ServiceLog().count(outage), iBefore + 1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(m_lan.StartDesktopAvahi(), qPrintable(m_lan.Error()));
        QVERIFY(StatusFile(c_strQueue, true, c_iStatusMs));
        qInfo("Avahi back: status file back %lld ms after it was ready", timer.elapsed());
        QCOMPARE(m_rig.ServiceLog().count(outage), iBefore + 1);
    }

    // Sixteen dnssd queues, each its own instance.
    void sixteenQueues() {
        QList<MdnsLan::stService> listService;
        QStringList queues;
        for (int i = 0; i < 16; ++i) {
            listService.append({QStringLiteral("Quorin KP4410 #%1").arg(i),
                                c_szPdl,
                                9100,
                                {QStringLiteral("UUID=00000000-0000-4000-8000-%1")
                                     .arg(i, 12, 10, QLatin1Char('0'))},
                                c_szHost});
            queues.append(QStringLiteral("many_%1").arg(i));
        }
        const QList<int> handles = m_lan.PublishServices(listService);
        QVERIFY2(!handles.isEmpty(), qPrintable(m_lan.Error()));
        for (int i = 0; i < 16; ++i) {
            const QString uri = PdlUri(
                QStringLiteral("Quorin%20KP4410%20%23") + QString::number(i),
                UuidQuery(
                    QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))));
            QVERIFY2(m_rig.Cups().AddQueue(queues.at(i), uri, Ppd()),
                     qPrintable(m_rig.Cups().LastError()));
        }
        for (const QString& queue : queues)
            QVERIFY(StatusFile(queue, true, 60000));
        for (const QString& queue : queues)
            QVERIFY2(m_rig.Cups().RemoveQueue(queue), qPrintable(m_rig.Cups().LastError()));
        for (const int handle : handles)
            QVERIFY(m_lan.Withdraw(handle));
    }

    // Instance names of every kind, in the URIs CUPS itself lists for them: each queue gets
    // its printer's status, its list entry names the instance as announced, and nothing the
    // names hold is ever run.
    void instanceNamesAsCupsListsThem() {
        const QStringList names{QStringLiteral("A.B dot"), QString::fromUtf8("打印机 Büro"),
                                QStringLiteral("k$(touch q381pwned);`touch q381pwned`|&<>\"'\\z"),
                                QString::fromUtf8("é").repeated(31) + QLatin1Char('x')};
        QList<MdnsLan::stService> listService;
        for (const QString& name : names)
            listService.append({name, c_szIpp, 631, {}, c_szHost});
        const QList<int> handles = m_lan.PublishServices(listService);
        QVERIFY2(!handles.isEmpty(), qPrintable(m_lan.Error()));
        const stChildRun lpinfo = m_rig.Cups().RunClient(
            QStringLiteral("lpinfo"),
            {QStringLiteral("--include-schemes"), QStringLiteral("dnssd"), QStringLiteral("-v")},
            60000);
        QVERIFY2(lpinfo.Ok(), qPrintable(lpinfo.Describe()));
        QStringList uris;
        for (const QByteArray& line : lpinfo.baOut.split('\n')) {
            if (line.startsWith("network dnssd://") && line.contains("._ipp._tcp."))
                uris.append(QString::fromUtf8(line.mid(8).trimmed()));
        }
        QCOMPARE(uris.size(), names.size());
        for (int i = 0; i < uris.size(); ++i) {
            const QString queue = QStringLiteral("named_%1").arg(i);
            QVERIFY2(m_rig.Cups().AddQueue(queue, uris.at(i), Ppd()),
                     qPrintable(m_rig.Cups().LastError()));
            QVERIFY(StatusFile(queue, true, c_iStatusMs));
            QVERIFY2(names.contains(ListValue(queue, "Port")),
                     qPrintable(ListValue(queue, "Port")));
        }
        for (const QString& dir : {m_rig.Service().WorkDir(), QDir::currentPath(), m_rig.Root(),
                                   m_rig.CfgDir(), m_rig.Cups().ServerRoot()})
            QVERIFY2(!QFile::exists(dir + QStringLiteral("/q381pwned")), qPrintable(dir));
        for (const int handle : handles)
            QVERIFY(m_lan.Withdraw(handle));
    }
};

QTEST_GUILESS_MAIN(TestDnssdService)
#include "test_dnssd_service.moc"
