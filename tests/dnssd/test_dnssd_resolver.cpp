// The resolver of announced printers against a real Avahi on a private network of the test's
// own (MdnsLan): service instances and ".local" hosts resolved to the printer's address, the
// queue's UUID and instance respected, and the address followed from Avahi's own events when
// the printer moves, when its announcement goes and comes back, when Avahi or the whole bus goes
// and comes back.
#include "dnssdtest.h"
#include "mdnslan.h"
#include "tempinstallroot.h"
#include "testfiles.h"
#include "utillog.h"

#include <QtTest>

#include <memory>

using namespace DnssdTest;

class TestDnssdResolver : public QObject {
    Q_OBJECT

    TempInstallRoot m_root;
    MdnsLan m_lan;
    std::unique_ptr<stResolverRun> m_pRun;
    int m_iHost = 0;
    int m_iService = 0;

    bool WaitForAddress(const DeviceUri::stAnnounced& target, const QString& expected,
                        int timeoutMs = c_iFollowMs, qint64* pElapsed = nullptr) {
        const bool bOk = m_pRun->WaitFor(target, expected, timeoutMs, pElapsed);
        if (!bOk)
            qWarning("%s", qPrintable(Why()));
        return bOk;
    }
    QByteArray Log() const { return TestFiles::ReadAllIn(m_root.Path() + "log"); }
    QString Why() const {
        return QStringLiteral("log:\n") + QString::fromUtf8(Log().right(3000)) + QLatin1Char('\n') +
               m_lan.Diagnostics();
    }
    DeviceUri::stAnnounced Main() const { return Announced(MainUri()); }
    bool PublishMain() {
        m_iService = m_lan.PublishService(
            c_szInstance, c_szPdl, 9100,
            {QStringLiteral("UUID=") + c_szUuid, QStringLiteral("ty=Quorin KP5510 Pro")}, c_szHost);
        return m_iService > 0;
    }

private slots:
    void initTestCase() {
        DNSSD_SKIP_UNLESS_ROOT();
        QVERIFY(m_root.Apply());
        SetLogEnable(true);
        QVERIFY2(m_lan.Start(), qPrintable(m_lan.Error()));
        // The resolver of this process reaches the desktop side's bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_lan.DesktopBus().toUtf8());
        m_iHost = m_lan.PublishHost(c_szHost, MdnsLan::c_szPrinterAddress);
        QVERIFY2(m_iHost > 0, qPrintable(m_lan.Error()));
        QVERIFY2(PublishMain(), qPrintable(m_lan.Error()));
        m_pRun = std::make_unique<stResolverRun>();
    }
    void cleanupTestCase() {
        m_pRun.reset();
        m_lan.Stop();
    }

    void serviceInstanceResolved() {
        qint64 iMs = 0;
        m_pRun->resolver.Follow({Main()});
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress, c_iFollowMs, &iMs));
        qInfo("first resolution of a dnssd queue's printer: %lld ms", iMs);
    }

    // Where the URI names a UUID, the instance's TXT record must carry it.
    void uuidOfTheUri() {
        const auto noUuid = Announced(PdlUri(c_szInstanceInUri));
        const auto urn =
            Announced(PdlUri(c_szInstanceInUri, QStringLiteral("?uuid=urn:uuid:") +
                                                    QString::fromLatin1(c_szUuid).toUpper()));
        const auto wrong =
            Announced(PdlUri(c_szInstanceInUri, UuidQuery("6c1f2a3e-5510-4d2b-9c0f-00000000dead")));
        m_pRun->resolver.Follow({Main(), noUuid, urn, wrong});
        QVERIFY(WaitForAddress(noUuid, MdnsLan::c_szPrinterAddress));
        QVERIFY(WaitForAddress(urn, MdnsLan::c_szPrinterAddress));
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress));
        QVERIFY2(WaitUntil([&] { return Log().contains("is not the queue's"); }, c_iFollowMs),
                 qPrintable(Why()));
        QTest::qWait(1000);
        QCOMPARE(m_pRun->table.Get(wrong.Key()), QString());
    }

    // An mDNS host in an ordinary URI, whatever the letter case.
    void localHost() {
        const auto host = Announced(QStringLiteral("ipp://QUORIN-kp5510.local:631/ipp/print"));
        QCOMPARE(host.enWhat, DeviceUri::stAnnounced::enKind::Host);
        m_pRun->resolver.Follow({Main(), host});
        QVERIFY(WaitForAddress(host, MdnsLan::c_szPrinterAddress));
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress));
    }

    // Other announcements, however alike, never lend their address to the queue's instance: an
    // instance of the same name under another service type, and a longer name, both on another
    // host.
    void onlyTheQueuesOwnInstance() {
        QVERIFY(m_lan.AddPrinterAddress(QStringLiteral("192.0.2.30")));
        const int iOther =
            m_lan.PublishHost(QStringLiteral("other.local"), QStringLiteral("192.0.2.30"));
        QVERIFY2(iOther > 0, qPrintable(m_lan.Error()));
        const QList<int> others = m_lan.PublishServices(
            {{c_szInstance, c_szIpp, 631, {QStringLiteral("UUID=") + c_szUuid}, "other.local"},
             {QStringLiteral("Quorin KP5510 Pro (Test) 2"),
              c_szPdl,
              9100,
              {QStringLiteral("UUID=") + c_szUuid},
              "other.local"}});
        QVERIFY2(!others.isEmpty(), qPrintable(m_lan.Error()));
        const auto ipp =
            Announced(QStringLiteral("dnssd://Quorin%20KP5510%20Pro%20(Test)._ipp._tcp.local/") +
                      UuidQuery());
        m_pRun->resolver.Follow({Main(), ipp});
        QVERIFY(WaitForAddress(ipp, QStringLiteral("192.0.2.30")));
        QCOMPARE(m_pRun->table.Get(Main().Key()), QString::fromLatin1(MdnsLan::c_szPrinterAddress));
        for (const int handle : others + QList<int>{iOther})
            QVERIFY(m_lan.Withdraw(handle));
        QVERIFY(WaitForAddress(ipp, QString()));
        QCOMPARE(m_pRun->table.Get(Main().Key()), QString::fromLatin1(MdnsLan::c_szPrinterAddress));
        QVERIFY(m_lan.RemovePrinterAddress(QStringLiteral("192.0.2.30")));
    }

    // Instance names are the printer's own words; the URIs are those CUPS lists for them.
    void hostileInstanceNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inUri");
        QTest::newRow("dot") << QStringLiteral("A.B dot") << QStringLiteral("A.B%20dot");
        QTest::newRow("non-ASCII") << QString::fromUtf8("打印机 Büro")
                                   << QStringLiteral("%E6%89%93%E5%8D%B0%E6%9C%BA%20B%C3%BCro");
        QTest::newRow("shell") << QStringLiteral("k$(touch x);`id`|&<>\"'\\z")
                               << QStringLiteral("k$(touch%20x);%60id%60%7C&%3C%3E%22'%5Cz");
        QTest::newRow("URI characters")
            << QStringLiteral("per%cent/slash?q#h") << QStringLiteral("per%25cent%2Fslash%3Fq%23h");
        QTest::newRow("63 bytes") << QString(63, QLatin1Char('x')) << QString(63, QLatin1Char('x'));
        QTest::newRow("63 bytes, 2-byte characters")
            << QString::fromUtf8("é").repeated(31) + QLatin1Char('x')
            << QStringLiteral("%C3%A9").repeated(31) + QLatin1Char('x');
    }
    void hostileInstanceNames() {
        QFETCH(QString, name);
        QFETCH(QString, inUri);
        const auto target = Announced(PdlUri(inUri));
        QCOMPARE(target.strInstance, name);
        const int handle = m_lan.PublishService(name, c_szPdl, 9100, {}, c_szHost);
        QVERIFY2(handle > 0, qPrintable(m_lan.Error()));
        m_pRun->resolver.Follow({Main(), target});
        QVERIFY(WaitForAddress(target, MdnsLan::c_szPrinterAddress));
        QVERIFY(m_lan.Withdraw(handle));
        QVERIFY(WaitForAddress(target, QString()));
    }

    // The announcement withdrawn: no address (the printer goes off-line by the failure rule);
    // announced again: resolved again.
    void withdrawnAndBack() {
        m_pRun->resolver.Follow({Main()});
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress));
        QVERIFY(m_lan.Withdraw(m_iService));
        qint64 iMs = 0;
        QVERIFY(WaitForAddress(Main(), QString(), c_iFollowMs, &iMs));
        qInfo("announcement withdrawn: address gone after %lld ms", iMs);
        QVERIFY2(PublishMain(), qPrintable(m_lan.Error()));
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress, c_iFollowMs, &iMs));
        qInfo("announced again: resolved after %lld ms", iMs);
    }

    // Avahi stopped: no address and one line in the log for the outage; started again:
    // resolved again on its own.
    void avahiStoppedAndStarted() {
        m_pRun->resolver.Follow({Main()});
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress));
        const int iBefore = Log().count("Avahi is not on the system bus");
        QVERIFY(m_lan.StopDesktopAvahi());
        QVERIFY(WaitForAddress(Main(), QString()));
        QTest::qWait(3000);
        QCOMPARE(Log().count("Avahi is not on the system bus"), iBefore + 1);
        const int iReached = Log().count("Avahi: reached again");
        QVERIFY2(m_lan.StartDesktopAvahi(), qPrintable(m_lan.Error()));
        qint64 iMs = 0;
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress, c_iFollowMs, &iMs));
        qInfo("Avahi back: resolved %lld ms after it was ready", iMs);
        QCOMPARE(Log().count("Avahi: reached again"), iReached + 1);
    }

    // The bus itself gone: the same, with the connection made again on its own.
    void busStoppedAndStarted() {
        m_pRun->resolver.Follow({Main()});
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress));
        const QByteArray outage = "announced printers are off-line";
        const int iOutages = Log().count(outage);
        QVERIFY(m_lan.StopDesktopBus());
        QVERIFY(WaitForAddress(Main(), QString()));
        // Tries to connect again fail quietly: one line for the whole outage.
        QTest::qWait(9000);
        QCOMPARE(Log().count(outage), iOutages + 1);
        QVERIFY2(Log().contains("the system bus went away"), qPrintable(Why()));
        QVERIFY2(m_lan.StartDesktopBus(), qPrintable(m_lan.Error()));
        qint64 iMs = 0;
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress, c_iFollowMs, &iMs));
        qInfo("bus and Avahi back: resolved %lld ms after Avahi was ready", iMs);
    }

    // A new lease: the printer's host withdraws its address and announces another.
    void followsANewAddress() {
        m_pRun->resolver.Follow({Main()});
        QVERIFY(WaitForAddress(Main(), MdnsLan::c_szPrinterAddress));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(m_lan.Withdraw(m_iHost));
        m_iHost = m_lan.PublishHost(c_szHost, QStringLiteral("192.0.2.21"));
        QVERIFY2(m_iHost > 0, qPrintable(m_lan.Error()));
        QVERIFY(WaitForAddress(Main(), QStringLiteral("192.0.2.21")));
        qInfo("new address followed %lld ms after the old one was withdrawn", timer.elapsed());
        // Nothing else moves: the address stays.
        QTest::qWait(2000);
        QCOMPARE(m_pRun->table.Get(Main().Key()), QStringLiteral("192.0.2.21"));
    }

    // Stopping the resolver leaves no address behind in the bus's hands: a fresh resolver on
    // the same bus starts from nothing and resolves again.
    void aFreshResolver() {
        m_pRun.reset();
        m_pRun = std::make_unique<stResolverRun>();
        m_pRun->resolver.Follow({Main()});
        QVERIFY(WaitForAddress(Main(), QStringLiteral("192.0.2.21")));
        m_pRun->resolver.Follow({});
        QVERIFY(WaitForAddress(Main(), QString()));
    }
};

QTEST_GUILESS_MAIN(TestDnssdResolver)
#include "test_dnssd_resolver.moc"
