// A network printer that announces itself by DNS-SD, for a system booted elsewhere (the install
// test's container): a private mDNS network (tests/support mdnslan.h) whose printer side
// announces "Quorin KP5510 Pro (Test)" (_pdl-datastream._tcp, with its UUID) on the host
// quorin-kp5510.local at 192.0.2.20 and runs the printer simulator there. Its desktop side has
// no Avahi of its own: the system booted into that namespace brings one. Runs until SIGTERM or
// SIGINT, then removes everything.
//
//   mdns-printer
// Prints, one per line: "netns PATH" (the desktop side, for systemd-nspawn
// --network-namespace-path), "uri URI" (the queue's device URI as CUPS lists it), "ready", then
// "queries N" each time the number of status requests the printer received changes.
#include "mdnslan.h"
#include "simprinter.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t s_bQuit = 0;
void OnSignal(int) {
    s_bQuit = 1;
}
} // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    QCoreApplication app(argc, argv);

    MdnsLan lan;
    MdnsLan::stOptions options;
    options.bDesktopAvahi = false;
    const QString host = QStringLiteral("quorin-kp5510.local");
    const QString uuid = QStringLiteral("6c1f2a3e-5510-4d2b-9c0f-0000000c5510");
    if (!lan.Start(options) || lan.PublishHost(host, MdnsLan::c_szPrinterAddress) == 0 ||
        lan.PublishService(QStringLiteral("Quorin KP5510 Pro (Test)"),
                           QStringLiteral("_pdl-datastream._tcp"), 9100,
                           {QStringLiteral("UUID=") + uuid}, host) == 0) {
        std::fprintf(stderr, "mdns-printer: %s\n", qPrintable(lan.Error() + lan.Diagnostics()));
        return 1;
    }
    SimPrinter sim(QString::fromLatin1(MdnsLan::c_szPrinterAddress));
    sim.SetLauncher(lan.Launcher(MdnsLan::enSide::Printer));
    if (!sim.Start({QStringLiteral("status 1")})) {
        std::fprintf(stderr, "mdns-printer: the simulator did not start: %s\n",
                     qPrintable(sim.Diagnostics()));
        return 1;
    }
    std::printf("netns %s\nuri dnssd://Quorin%%20KP5510%%20Pro%%20(Test)._pdl-datastream._tcp."
                "local/?uuid=%s\nready\n",
                qPrintable(lan.NetnsPath(MdnsLan::enSide::Desktop)), qPrintable(uuid));
    std::fflush(stdout);

    int iSeen = -1;
    while (!s_bQuit) {
        const int iQueries = sim.Events(QStringLiteral("query")).size();
        if (iQueries != iSeen) {
            iSeen = iQueries;
            std::printf("queries %d\n", iQueries);
            std::fflush(stdout);
        }
        usleep(200000);
    }
    return 0;
}
