// End to end over IPv6: an ipp:// queue whose printer has the IPv6 loopback address (::1). The
// service finds the queue, its list file names the host "::1" and reads back the same, and the
// printer simulator on ::1 gets the status requests and the reply lands in the status file.
#include "fixtures.h"
#include "printerlistfile.h"
#include "servicerig.h"

#include <QSettings>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whether this machine can bind UDP on ::1.
bool HasIpv6Loopback() {
    const int sock = socket(AF_INET6, SOCK_DGRAM, 0);
    if (sock < 0)
        return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bOk = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(sock);
    return bOk;
}

} // namespace

class TestNetworkIpv6 : public QObject {
    Q_OBJECT

private slots:
    void ippQueueOnIpv6Loopback();
};

void TestNetworkIpv6::ippQueueOnIpv6Loopback() {
    if (!HasIpv6Loopback())
        QSKIP("no IPv6 loopback address on this machine");
    const QString name = QStringLiteral("V6_ipp");
    const QString uri = QStringLiteral("ipp://[::1]:8631/ipp/print");
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    SimPrinter sim(QStringLiteral("::1"));
    QVERIFY2(sim.Start({QStringLiteral("status 1")}), qPrintable(sim.Diagnostics()));
    QVERIFY2(
        rig.Cups().AddQueue(name, uri, Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410))),
        qPrintable(rig.Cups().LastError()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    // A printer just found is asked at once, over IPv6.
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query zr"), 1, 15000), qPrintable(rig.Why(sim)));
    QVERIFY2(ServiceProcess::WaitForFile(rig.StatusPath(name), 15000), qPrintable(rig.Why(sim)));

    // The list file keeps the host as it is, and the tool's reader reads it back unchanged.
    QSettings ini(rig.ListPath(), QSettings::IniFormat);
    ini.setIniCodec("utf-8");
    QCOMPARE(ini.value(QStringLiteral("printer_0/Port")).toString(), QStringLiteral("::1"));
    qputenv("QUORIN_Q381_ROOT", rig.Root().toUtf8());
    const QList<stPrinterInfo> listRead = ReadPrinterListFile();
    QCOMPARE(listRead.size(), 1);
    QCOMPARE(listRead.at(0).strName, name);
    QCOMPARE(listRead.at(0).strPort, QStringLiteral("::1"));
    QCOMPARE(listRead.at(0).strURI, uri);
    QCOMPARE(listRead.at(0).iConnectType, int(CONNECT_TYPE_NETWORK));
}

QTEST_GUILESS_MAIN(TestNetworkIpv6)
#include "test_network_ipv6.moc"
