// Printers found through their announcement, measured on a private mDNS network (tests/support
// mdnslan.h) with the real service, a private CUPS scheduler and printer simulators, and printed
// against the goals:
//
//  1. from a dnssd queue's creation (lpadmin) to its status file, beside the same for a plain
//     socket queue (goal: at most 3 s);
//  2. from a re-announcement of the printer on a new address to its first reply from there
//     (goal: at most 10 s);
//  3. the idle cost of 16 dnssd printers beside 16 plain network printers, two services side by
//     side in the same window, both asking the same printer over the same path: CPU, wake-ups,
//     and the wake-ups of the resolver's threads (goal: equal within noise, and no wake-up from
//     resolution while nothing changes).
//
//   quorin-bench-dnssd [--seconds S] [--creations N] [--moves N]
// Needs root (network namespaces).
#include "fixtures.h"
#include "mdnslan.h"
#include "privatecups.h"
#include "procstats.h"
#include "serviceprocess.h"
#include "simprinter.h"
#include "tempinstallroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString c_strHost = QStringLiteral("quorin-kp5510.local");
const QString c_strMoved = QStringLiteral("192.0.2.21");
// The resolver's thread and QtDBus's own, as the system names them.
const QString c_strResolverThread = QStringLiteral("avahi-resolver");
const QString c_strDBusThread = QStringLiteral("QDBusConnection");

QString Ppd() {
    return Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410));
}

QString Uuid(int i) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

QString InstanceName(int i) {
    return QStringLiteral("Bench KP4410 #%1").arg(i);
}

QString DnssdUri(int i) {
    return QStringLiteral("dnssd://Bench%20KP4410%20%23%1._pdl-datastream._tcp.local/?uuid=%2")
        .arg(i)
        .arg(Uuid(i));
}

// A scheduler and a service of their own on the desktop side of the network.
struct stRig {
    PrivateCups cups;
    TempInstallRoot root;
    ServiceProcess service;

    bool Start(const MdnsLan& lan) {
        const QStringList launcher = lan.Launcher(MdnsLan::enSide::Desktop);
        cups.SetLauncher(launcher);
        if (!cups.Start()) {
            std::fprintf(stderr, "cupsd: %s\n", qPrintable(cups.LastError()));
            return false;
        }
        service.SetLauncher(launcher);
        service.SetSystemBus(lan.DesktopBus());
        QProcessEnvironment env = cups.Environment();
        env.insert(QStringLiteral("QUORIN_Q381_ROOT"), root.Path());
        if (!service.Start(env) ||
            !ServiceProcess::WaitForFile(root.CfgDir() + "service.hb", 20000)) {
            std::fprintf(stderr, "the service did not start: %s\n", service.Output().constData());
            return false;
        }
        return true;
    }
    QString StatusPath(const QString& queue) const { return root.CfgDir() + queue + ".dat"; }
};

struct stFigures {
    QList<qint64> list;
    void Add(qint64 iMs) { list.append(iMs); }
    qint64 Median() const {
        QList<qint64> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? -1 : sorted.at(sorted.size() / 2);
    }
    qint64 Max() const { return list.isEmpty() ? -1 : *std::max_element(list.begin(), list.end()); }
    QString Text() const {
        QStringList parts;
        for (const qint64 i : list)
            parts << QString::number(i);
        return parts.join(QLatin1Char(' '));
    }
};

// Milliseconds from now until the file exists (polled every 10 ms), -1 after `timeoutMs`.
qint64 TimeToFile(const QString& path, const QElapsedTimer& since, int timeoutMs) {
    while (since.elapsed() < timeoutMs) {
        if (QFile::exists(path))
            return since.elapsed();
        QThread::msleep(10);
    }
    return -1;
}

// When a new queue reached the list file and when its status file appeared, in ms since the
// timer started (-1: not within 30 s).
struct stArrival {
    qint64 iListed = -1;
    qint64 iStatus = -1;
};

stArrival Arrival(const QString& listPath, const QString& queue, const QString& statusPath,
                  const QElapsedTimer& since) {
    stArrival arrival;
    const QByteArray name = "Name=" + queue.toUtf8() + '\n';
    while (since.elapsed() < 30000 && (arrival.iListed < 0 || arrival.iStatus < 0)) {
        if (arrival.iListed < 0) {
            QFile list(listPath);
            if (list.open(QIODevice::ReadOnly) && list.readAll().contains(name))
                arrival.iListed = since.elapsed();
        }
        if (arrival.iStatus < 0 && QFile::exists(statusPath))
            arrival.iStatus = since.elapsed();
        QThread::msleep(10);
    }
    return arrival;
}

void Goal(const char* what, bool bMet, const QString& detail) {
    std::printf("goal %-60s %s (%s)\n", what, bMet ? "met" : "MISSED", qPrintable(detail));
}

bool CreationToStatusFile(MdnsLan& lan, int iCreations) {
    stRig rig;
    if (!rig.Start(lan))
        return false;
    const QString listPath = rig.root.CfgDir() + QStringLiteral("printerlist.ini");
    stFigures dnssd;
    stFigures dnssdListed;
    stFigures plain;
    stFigures plainListed;
    std::vector<std::unique_ptr<SimPrinter>> sims;
    for (int i = 0; i < iCreations; ++i) {
        // The printer announces itself before the person adds it (that is how it was found).
        if (lan.PublishService(InstanceName(i), QStringLiteral("_pdl-datastream._tcp"), 9100,
                               {QStringLiteral("UUID=") + Uuid(i)}, c_strHost) == 0) {
            std::fprintf(stderr, "%s\n", qPrintable(lan.Error()));
            return false;
        }
        sims.push_back(std::make_unique<SimPrinter>(QStringLiteral("127.0.36.%1").arg(100 + i)));
        sims.back()->SetLauncher(lan.Launcher(MdnsLan::enSide::Desktop));
        if (!sims.back()->Start({QStringLiteral("status 1")}))
            return false;
        for (const bool bDnssd : {true, false}) {
            // Creations spread over the phases of the service's 5 s pass over the configuration.
            QThread::msleep(static_cast<unsigned long>((i * 2 + (bDnssd ? 0 : 1)) * 1300 % 5000));
            const QString queue =
                QStringLiteral("create_%1_%2").arg(bDnssd ? "dnssd" : "plain").arg(i);
            const QString uri =
                bDnssd ? DnssdUri(i) : QStringLiteral("socket://127.0.36.%1:9100").arg(100 + i);
            QElapsedTimer timer;
            timer.start();
            if (!rig.cups.AddQueue(queue, uri, Ppd()))
                return false;
            const stArrival arrival = Arrival(listPath, queue, rig.StatusPath(queue), timer);
            (bDnssd ? dnssd : plain).Add(arrival.iStatus);
            (bDnssd ? dnssdListed : plainListed)
                .Add(arrival.iStatus < 0 || arrival.iListed < 0
                         ? -1
                         : arrival.iStatus - arrival.iListed);
        }
    }
    std::printf(
        "\n1. queue creation (lpadmin) to status file, ms; and from the queue's entry in the "
        "list file to its status file (polled every 10 ms)\n");
    std::printf(
        "   dnssd queue:  %s  (median %lld, max %lld); from the list entry: %s (max %lld)\n",
        qPrintable(dnssd.Text()), dnssd.Median(), dnssd.Max(), qPrintable(dnssdListed.Text()),
        dnssdListed.Max());
    std::printf(
        "   socket queue: %s  (median %lld, max %lld); from the list entry: %s (max %lld)\n",
        qPrintable(plain.Text()), plain.Median(), plain.Max(), qPrintable(plainListed.Text()),
        plainListed.Max());
    Goal("dnssd queue's creation to its status file <= 3 s",
         dnssd.Max() >= 0 && dnssd.Max() <= 3000,
         QStringLiteral("worst %1 ms of %2, from the list entry %3 ms; socket queues' worst %4 "
                        "ms: both are found when the CUPS watcher pulls the scheduler's events, "
                        "every second while idle")
             .arg(dnssd.Max())
             .arg(dnssd.list.size())
             .arg(dnssdListed.Max())
             .arg(plain.Max()));
    return true;
}

bool ReannouncementToReply(MdnsLan& lan, SimPrinter& first, int iHost, int iMoves) {
    stRig rig;
    if (!rig.Start(lan))
        return false;
    if (lan.PublishService(InstanceName(100), QStringLiteral("_pdl-datastream._tcp"), 9100,
                           {QStringLiteral("UUID=") + Uuid(100)}, c_strHost) == 0 ||
        !lan.AddPrinterAddress(c_strMoved))
        return false;
    SimPrinter second(c_strMoved);
    second.SetLauncher(lan.Launcher(MdnsLan::enSide::Printer));
    if (!second.Start({QStringLiteral("status 1")}) ||
        !rig.cups.AddQueue(QStringLiteral("moves"), DnssdUri(100), Ppd()))
        return false;
    QElapsedTimer wait;
    wait.start();
    if (TimeToFile(rig.StatusPath(QStringLiteral("moves")), wait, 30000) < 0)
        return false;
    stFigures figures;
    SimPrinter* apSim[2] = {&first, &second};
    const QString aAddress[2] = {QString::fromLatin1(MdnsLan::c_szPrinterAddress), c_strMoved};
    for (int i = 0; i < iMoves; ++i) {
        // Settle: the printer answers at its present address, then it moves.
        QThread::sleep(3);
        SimPrinter& there = *apSim[(i + 1) % 2];
        const int iBefore = there.Events(QStringLiteral("reply")).size();
        QElapsedTimer timer;
        timer.start();
        lan.Withdraw(iHost);
        iHost = lan.PublishHost(c_strHost, aAddress[(i + 1) % 2]);
        if (iHost == 0)
            return false;
        qint64 iMs = -1;
        while (timer.elapsed() < 30000) {
            if (there.Events(QStringLiteral("reply")).size() > iBefore) {
                iMs = timer.elapsed();
                break;
            }
            QThread::msleep(10);
        }
        figures.Add(iMs);
    }
    // Back where the other parts expect the printer.
    if (iMoves % 2 == 1) {
        lan.Withdraw(iHost);
        iHost = lan.PublishHost(c_strHost, MdnsLan::c_szPrinterAddress);
    }
    std::printf("\n2. re-announcement on a new address (old address withdrawn, new one published) "
                "to the first reply from there, ms\n");
    std::printf("   %s  (median %lld, max %lld)\n", qPrintable(figures.Text()), figures.Median(),
                figures.Max());
    Goal("re-announcement to the first reply from the new address <= 10 s",
         figures.Max() >= 0 && figures.Max() <= 10000,
         QStringLiteral("worst %1 ms of %2").arg(figures.Max()).arg(figures.list.size()));
    return true;
}

struct stCost {
    double dCpu = 0;
    qint64 iWakeups = 0;
    qint64 iResolver = 0;
    qint64 iDBus = 0;
    QMap<QString, qint64> mapByName;
};

stCost Sample(qint64 pid) {
    stCost cost;
    stProcStat st;
    ReadProcStat(pid, st);
    cost.dCpu = st.dCpu;
    cost.iWakeups = ContextSwitches(pid);
    cost.iResolver = ContextSwitches(pid, c_strResolverThread);
    cost.iDBus = ContextSwitches(pid, c_strDBusThread);
    cost.mapByName = ContextSwitchesByName(pid);
    return cost;
}

bool IdleCost(MdnsLan& lan, int iSeconds) {
    constexpr int c_iPrinters = 16;
    stRig announced;
    stRig plain;
    if (!announced.Start(lan) || !plain.Start(lan))
        return false;
    QList<MdnsLan::stService> listService;
    for (int i = 0; i < c_iPrinters; ++i)
        listService.append({InstanceName(200 + i),
                            QStringLiteral("_pdl-datastream._tcp"),
                            9100,
                            {QStringLiteral("UUID=") + Uuid(200 + i)},
                            c_strHost});
    if (lan.PublishServices(listService).isEmpty())
        return false;
    // Both services ask the same printer over the same path (the printer's side of the private
    // network): the announced queues find it through Avahi, the plain ones name its address. So
    // the two differ only in how the address is found.
    for (int i = 0; i < c_iPrinters; ++i) {
        if (!announced.cups.AddQueue(QStringLiteral("idle_dnssd_%1").arg(i), DnssdUri(200 + i),
                                     Ppd()) ||
            !plain.cups.AddQueue(QStringLiteral("idle_plain_%1").arg(i),
                                 QStringLiteral("socket://%1:9100")
                                     .arg(QString::fromLatin1(MdnsLan::c_szPrinterAddress)),
                                 Ppd()))
            return false;
    }
    QElapsedTimer wait;
    wait.start();
    for (int i = 0; i < c_iPrinters; ++i) {
        if (TimeToFile(announced.StatusPath(QStringLiteral("idle_dnssd_%1").arg(i)), wait, 60000) <
                0 ||
            TimeToFile(plain.StatusPath(QStringLiteral("idle_plain_%1").arg(i)), wait, 60000) < 0) {
            std::fprintf(stderr, "not every printer got its status file\n");
            return false;
        }
    }
    // Every printer is ready and asked every 10 s; nothing changes from here on.
    QThread::sleep(12);
    const qint64 aPid[2] = {announced.service.Pid(), plain.service.Pid()};
    const stCost before[2] = {Sample(aPid[0]), Sample(aPid[1])};
    QElapsedTimer timer;
    timer.start();
    QThread::sleep(static_cast<unsigned long>(iSeconds));
    const stCost after[2] = {Sample(aPid[0]), Sample(aPid[1])};
    const double dSeconds = static_cast<double>(timer.elapsed()) / 1000.0;

    std::printf("\n3. idle cost over %.0f s, two services side by side, 16 ready printers each "
                "(asked every 10 s)\n",
                dSeconds);
    std::printf("   %-26s %12s %12s %18s %14s %8s\n", "service", "cpu s/min", "wakeups/s",
                "resolver wakeups", "D-Bus wakeups", "threads");
    const char* apszLabel[2] = {"16 dnssd printers", "16 plain network printers"};
    double aWake[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const double dCpu = (after[i].dCpu - before[i].dCpu) * 60.0 / dSeconds;
        aWake[i] = static_cast<double>(after[i].iWakeups - before[i].iWakeups) / dSeconds;
        std::printf("   %-26s %12.3f %12.2f %18lld %14lld %8s\n", apszLabel[i], dCpu, aWake[i],
                    after[i].iResolver - before[i].iResolver, after[i].iDBus - before[i].iDBus,
                    qPrintable(StatusField(aPid[i], "Threads:")));
    }
    // Where the wake-ups are, by thread name (the status workers are "QThread").
    for (int i = 0; i < 2; ++i) {
        std::printf("   %-26s", apszLabel[i]);
        for (auto it = after[i].mapByName.cbegin(); it != after[i].mapByName.cend(); ++it)
            std::printf(" %s %.2f", qPrintable(it.key()),
                        static_cast<double>(it.value() - before[i].mapByName.value(it.key())) /
                            dSeconds);
        std::printf("\n");
    }
    const qint64 iResolution =
        after[0].iResolver - before[0].iResolver + after[0].iDBus - before[0].iDBus;
    // Within noise: the same wake-ups give or take a tenth, or half a wake-up a second.
    const double dDiff = aWake[0] - aWake[1];
    const bool bEqual = std::abs(dDiff) <= std::max(0.5, 0.1 * aWake[1]);
    Goal("idle: no wake-up from resolution while nothing changes", iResolution == 0,
         QStringLiteral("%1 wake-ups of the resolver's and D-Bus threads").arg(iResolution));
    Goal("idle: 16 dnssd printers cost what 16 plain ones cost", bEqual,
         QStringLiteral("%1 vs %2 wake-ups/s").arg(aWake[0], 0, 'f', 2).arg(aWake[1], 0, 'f', 2));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int iSeconds = 60;
    int iCreations = 6;
    int iMoves = 6;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--seconds"))
            iSeconds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--creations"))
            iCreations = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--moves"))
            iMoves = args.at(i + 1).toInt();
    }
    MdnsLan lan;
    if (!lan.Start()) {
        std::fprintf(stderr, "private network: %s\n", qPrintable(lan.Error()));
        return 1;
    }
    const int iHost = lan.PublishHost(c_strHost, MdnsLan::c_szPrinterAddress);
    SimPrinter printer(QString::fromLatin1(MdnsLan::c_szPrinterAddress));
    printer.SetLauncher(lan.Launcher(MdnsLan::enSide::Printer));
    if (iHost == 0 || !printer.Start({QStringLiteral("status 1")})) {
        std::fprintf(stderr, "printer: %s %s\n", qPrintable(lan.Error()),
                     qPrintable(printer.Diagnostics()));
        return 1;
    }
    std::printf("dnssd bench: private mDNS network, printer %s at %s, %d creations, %d moves, "
                "%d s idle window\n",
                qPrintable(c_strHost), MdnsLan::c_szPrinterAddress, iCreations, iMoves, iSeconds);
    const bool bOk = CreationToStatusFile(lan, iCreations) &&
                     ReannouncementToReply(lan, printer, iHost, iMoves) && IdleCost(lan, iSeconds);
    if (!bOk)
        std::fprintf(stderr, "the bench failed\n%s\n", qPrintable(lan.Diagnostics()));
    return bOk ? 0 : 1;
}
