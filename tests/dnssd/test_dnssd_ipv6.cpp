// The resolver and a printer that announces an IPv6 address (a private network with IPv6, in a
// process of its own: libdbus takes the system bus's address once per process). Its link-local
// address is used with the interface it was seen on; IPv4 is preferred as soon as the printer
// announces one, and IPv6 used again when that goes.
#include "dnssdtest.h"
#include "mdnslan.h"

#include <QtTest>

using namespace DnssdTest;

class TestDnssdIpv6 : public QObject {
    Q_OBJECT

private slots:
    void linkLocalThenIpv4Preferred() {
        DNSSD_SKIP_UNLESS_ROOT();
        MdnsLan lan;
        MdnsLan::stOptions options;
        options.bIpv6 = true;
        QVERIFY2(lan.Start(options), qPrintable(lan.Error()));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", lan.DesktopBus().toUtf8());
        stResolverRun run;
        const QString host = QStringLiteral("v6printer.local");
        QVERIFY2(lan.PublishHost(host, MdnsLan::c_szPrinterAddress6) > 0, qPrintable(lan.Error()));
        QVERIFY2(lan.PublishService(c_szInstance, c_szPdl, 9100, {}, host) > 0,
                 qPrintable(lan.Error()));
        const auto target = Announced(PdlUri(c_szInstanceInUri));
        run.resolver.Follow({target});

        const QString linkLocal = QStringLiteral("%1%%2")
                                      .arg(QString::fromLatin1(MdnsLan::c_szPrinterAddress6))
                                      .arg(lan.InterfaceIndex(MdnsLan::enSide::Desktop));
        QVERIFY2(run.WaitFor(target, linkLocal), qPrintable(lan.Diagnostics()));
        const int iV4 = lan.PublishHost(host, MdnsLan::c_szPrinterAddress);
        QVERIFY2(iV4 > 0, qPrintable(lan.Error()));
        QVERIFY2(run.WaitFor(target, MdnsLan::c_szPrinterAddress), qPrintable(lan.Diagnostics()));
        QVERIFY(lan.Withdraw(iV4));
        QVERIFY2(run.WaitFor(target, linkLocal), qPrintable(lan.Diagnostics()));
    }
};

QTEST_GUILESS_MAIN(TestDnssdIpv6)
#include "test_dnssd_ipv6.moc"
