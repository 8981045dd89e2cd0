/*
 * Builds a private two-namespace network for tests, where a printer side announces multicast DNS
 * records and a desktop side resolves them, and tears it all down again. Start() checks the tools,
 * clears leftovers of dead test processes, then creates a temporary directory, the two namespaces,
 * the veth pair and its addresses, and a bus and an Avahi daemon per side, printer side first.
 * Every later call relies on that directory, so the class works only between a successful Start()
 * and Stop(). Child processes run through Launcher() and are owned by m_apBus, m_apAvahi and
 * m_mapPublish. They write to logs in the temporary directory, and readiness is judged by reading
 * those logs or by waiting for a socket file; errors are kept through Fail().
 */
#include "mdnslan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

#include <csignal>
#include <net/if.h>
#include <unistd.h>

namespace {

// Numbers the networks started by this process, so two MdnsLan instances in one test get different
// ids; atomic, so concurrent Start calls still draw distinct numbers.
std::atomic<int> s_iLanCounter{0};

// Leading part of every id; RemoveStale's pattern "^qav-(\\d+)-" must match it.
const char c_szPrefix[] = "qav-";

// Slot of a side in m_apBus and m_apAvahi: Desktop 0, Printer 1; Stop walks the slots from 1 down,
// so the printer side ends first.
int Index(MdnsLan::enSide enWhere) {
    return enWhere == MdnsLan::enSide::Desktop ? 0 : 1;
}

// Replaces the file's contents; false when the file cannot be opened or fewer bytes were written
// than given.
bool WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

// Empty when the file is missing or unreadable, so a poll on a log that does not exist yet simply
// keeps waiting.
QByteArray ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A private "system" bus: the stock system policy, with Avahi allowed as on a desktop.
QByteArray BusConfig(const QString& socket) {
    // The default policy lets clients send signals, replies to their own calls, calls to the bus
    // itself and any traffic to Avahi, but no other method calls and no name ownership; only root
    // may own the Avahi name, and Start() requires root while Avahi runs with --no-drop-root.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path=" +
           socket.toUtf8() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <deny own=\"*\"/>\n"
           "    <deny send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\" "
           "send_interface=\"org.freedesktop.DBus\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\" "
           "send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\" "
           "send_interface=\"org.freedesktop.DBus.Properties\"/>\n"
           "    <allow send_destination=\"org.freedesktop.Avahi\"/>\n"
           "    <allow receive_sender=\"org.freedesktop.Avahi\"/>\n"
           "  </policy>\n"
           "  <policy user=\"root\">\n"
           "    <allow own=\"org.freedesktop.Avahi\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Avahi on one interface, IPv4 transport, no wide area. The printer side publishes what it is
// asked to and no address of its own; the desktop side publishes nothing.
QByteArray AvahiConfig(const QString& hostName, const QString& interface, bool bPublish) {
    // Despite its name, `no` is the value of both disable-publishing keys: "no" for the printer
    // side (bPublish true) so it announces, "yes" for the desktop side. publish-addresses stays no
    // on both, so only avahi-publish records give the printer names their addresses.
    const QByteArray no = bPublish ? "no" : "yes";
    return "[server]\nhost-name=" + hostName.toUtf8() +
           "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" +
           interface.toUtf8() +
           "\nenable-dbus=yes\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
           "[wide-area]\nenable-wide-area=no\n"
           "[publish]\ndisable-publishing=" +
           no + "\ndisable-user-service-publishing=" + no +
           "\npublish-addresses=no\npublish-hinfo=no\npublish-workstation=no\n"
           "publish-domain=no\npublish-aaaa-on-ipv4=no\npublish-a-on-ipv6=no\n"
           "[reflector]\nenable-reflector=no\n[rlimits]\n";
}

// True once text occurs at least iCount times in the file; counting rather than finding lets a
// caller whose log is appended to wait for an occurrence newer than those already there.
bool WaitForText(const QString& path, const QByteArray& text, int iCount, int timeoutMs) {
    return WaitUntil([&] { return ReadText(path).count(text) >= iCount; }, timeoutMs, 50);
}

// Sends SIGTERM, allows graceMs, then kills the process and waits up to another 3000 ms; a null
// pointer or a process that has already ended is left alone.
void EndProcess(ChildProcess* pProcess, int graceMs = 3000) {
    if (pProcess == nullptr || pProcess->state() == QProcess::NotRunning)
        return;
    pProcess->terminate();
    if (!pProcess->waitForFinished(graceMs)) {
        pProcess->kill();
        pProcess->waitForFinished(3000);
    }
}

} // namespace

MdnsLan::MdnsLan() = default;

// Destruction stops everything, so a test that returns early on a failed check still removes its
// namespaces and daemons.
MdnsLan::~MdnsLan() {
    Stop();
}

// Keeps the message for Error() and returns false, so failing paths read as `return Fail(...)`.
bool MdnsLan::Fail(const QString& error) {
    m_strError = error;
    return false;
}

// The namespace name, e.g. "qav-4321-1-dsk" or "qav-4321-1-prn" for id "qav-4321-1".
QString MdnsLan::SideName(enSide enWhere) const {
    return m_strId + (enWhere == enSide::Desktop ? QStringLiteral("-dsk") : QStringLiteral("-prn"));
}

// Where `ip netns add` places the namespace file of that name.
QString MdnsLan::NetnsPath(enSide enWhere) const {
    return QStringLiteral("/run/netns/") + SideName(enWhere);
}

// Per-side directory inside the temporary directory, which Launcher makes the side's /run.
QString MdnsLan::RunDir(enSide enWhere) const {
    return m_pDir->path() +
           (enWhere == enSide::Desktop ? QStringLiteral("/dsk-run") : QStringLiteral("/prn-run"));
}

QString MdnsLan::DesktopBus() const {
    return Bus(enSide::Desktop);
}

// A Unix socket path inside the side's run directory; dbus-daemon itself is started outside the
// namespace, and a path-based socket is reachable from the machine and from inside the side alike.
QString MdnsLan::Bus(enSide enWhere) const {
    return QStringLiteral("unix:path=") + RunDir(enWhere) +
           QStringLiteral("/dbus/system_bus_socket");
}

QProcessEnvironment MdnsLan::Environment(enSide enWhere) const {
    // The side's bus whatever this process's own variable says.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), Bus(enWhere));
    return env;
}

// For process 4321 and id "qav-4321-1" this gives "q4321x1d" and "q4321x1p"; section 2 of the id
// is the per-process counter.
QString MdnsLan::Interface(enSide enWhere) const {
    // At most 15 characters; unique on the machine, though each lives in its own namespace.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    return QStringLiteral("q") + pid + QStringLiteral("x") + m_strId.section('-', 2, 2) +
           (enWhere == enSide::Desktop ? QStringLiteral("d") : QStringLiteral("p"));
}

// `ip -o link show` prints one line that begins with the index; the text before the first ':' is
// converted, so "7: q4321x1d@if8: ..." gives 7. A failed run or unparsable text gives 0.
int MdnsLan::InterfaceIndex(enSide enWhere) const {
    const stChildRun run =
        RunChild(m_strIp, {QStringLiteral("-n"), SideName(enWhere), QStringLiteral("-o"),
                           QStringLiteral("link"), QStringLiteral("show"), Interface(enWhere)});
    // "7: qNNNxNd@if8: <...>"
    return run.Ok() ? QString::fromLatin1(run.baOut).section(QLatin1Char(':'), 0, 0).toInt() : 0;
}

// The quorin-netns-run helper and the namespace file, then source and target pairs: the side's run
// directory for /run, the private nsswitch.conf, and an empty directory and an empty file for
// Avahi's services and hosts. "--" closes the list, and the caller appends the program and its
// arguments.
QStringList MdnsLan::Launcher(enSide enWhere) const {
    const QString dir = m_pDir->path();
    return {m_strNetnsRun,
            NetnsPath(enWhere),
            RunDir(enWhere),
            QStringLiteral("/run"),
            dir + QStringLiteral("/nsswitch.conf"),
            QStringLiteral("/etc/nsswitch.conf"),
            dir + QStringLiteral("/empty-services"),
            QStringLiteral("/etc/avahi/services"),
            dir + QStringLiteral("/empty-hosts"),
            QStringLiteral("/etc/avahi/hosts"),
            QStringLiteral("--")};
}

// Runs ip with this process's environment; on failure the message names the command, e.g. "ip
// netns add qav-4321-1-dsk: " followed by the run's Describe().
bool MdnsLan::Ip(const QStringList& args) {
    const stChildRun run = RunChild(m_strIp, args, QProcessEnvironment::systemEnvironment(), 20000);
    if (!run.Ok())
        return Fail(QStringLiteral("ip ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                    run.Describe());
    return true;
}

// Static and called before m_strIp is set, so it looks up ip itself. A name is stale when /proc
// has no entry for the process id it carries, so networks of the running process are spared.
// Namespaces are deleted only when ip was found; matching directories in /tmp are removed
// regardless.
void MdnsLan::RemoveStale() {
    // Namespaces and directories named after a test process that is gone.
    static const QRegularExpression re(QStringLiteral("^qav-(\\d+)-"));
    const QString ip = FindSystemProgram(QStringLiteral("ip"));
    for (const QString& name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files)) {
        const QRegularExpressionMatch m = re.match(name);
        if (m.hasMatch() && !QFile::exists(QStringLiteral("/proc/") + m.captured(1)) &&
            !ip.isEmpty())
            RunChild(ip, {QStringLiteral("netns"), QStringLiteral("del"), name});
    }
    for (const QString& name : QDir(QStringLiteral("/tmp")).entryList(QDir::Dirs)) {
        const QRegularExpressionMatch m = re.match(name);
        if (m.hasMatch() && !QFile::exists(QStringLiteral("/proc/") + m.captured(1)))
            QDir(QStringLiteral("/tmp/") + name).removeRecursively();
    }
}

bool MdnsLan::Start(const stOptions& options) {
    // Cleared so Error() is empty after a successful start.
    m_strError.clear();
    // m_pDir is set only after the checks below, so an early failure leaves Start callable again;
    // once it is set, even a later failure needs Stop() before another Start().
    if (m_pDir)
        return Fail(QStringLiteral("already started"));
    if (::geteuid() != 0)
        return Fail(QStringLiteral("the private network needs root (network namespaces)"));
    m_options = options;
    m_strIp = FindSystemProgram(QStringLiteral("ip"));
    m_strNetnsRun = QStringLiteral(QUORIN_BINARY_DIR "/tests/support/quorin-netns-run");
    // These checks, like those of ip and the helper below, come before anything is created, so a
    // missing tool fails with nothing to undo.
    for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-publish"}) {
        if (FindSystemProgram(QString::fromLatin1(program)).isEmpty())
            return Fail(QStringLiteral("%1 not found (scripts/install-deps.sh test)")
                            .arg(QString::fromLatin1(program)));
    }
    if (m_strIp.isEmpty())
        return Fail(QStringLiteral("ip not found (package iproute2)"));
    if (!QFile::exists(m_strNetnsRun))
        return Fail(QStringLiteral("missing ") + m_strNetnsRun);
    RemoveStale();

    // For process 4321 and the first network it starts, the id is "qav-4321-1".
    m_strId = QStringLiteral("%1%2-%3")
                  .arg(QString::fromLatin1(c_szPrefix))
                  .arg(QCoreApplication::applicationPid())
                  .arg(s_iLanCounter.fetch_add(1) + 1);
    // The "qav-<pid>-" prefix lets a later RemoveStale recognise this directory if the process
    // dies without Stop(); QTemporaryDir replaces the X's.
    auto pDir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/") + m_strId +
                                                QStringLiteral("-XXXXXX"));
    if (!pDir->isValid())
        return Fail(QStringLiteral("cannot create a temporary directory"));
    m_pDir = std::move(pDir);
    // The mode set below is 0755 instead of QTemporaryDir's owner-only default.
    const QString dir = m_pDir->path();
    // Programs run as other users on the desktop side (CUPS backends as lp) reach the bus.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    // Each listed path gets mode 0755; "dsk-run" and "prn-run" come after their "dbus"
    // subdirectories, so the parents that mkpath created implicitly get that mode too.
    for (const QString& sub :
         {QStringLiteral("dsk-run/dbus"), QStringLiteral("prn-run/dbus"),
          QStringLiteral("empty-services"), QStringLiteral("dsk-run"), QStringLiteral("prn-run")}) {
        if (!QDir().mkpath(dir + QLatin1Char('/') + sub))
            return Fail(QStringLiteral("cannot create ") + sub);
        QFile::setPermissions(dir + QLatin1Char('/') + sub,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                  QFileDevice::ExeOther);
    }
    // The two files that Launcher binds over /etc/avahi/hosts and /etc/nsswitch.conf.
    if (!WriteText(dir + QStringLiteral("/empty-hosts"), QByteArray()) ||
        !WriteText(dir + QStringLiteral("/nsswitch.conf"),
                   "passwd: files\ngroup: files\nhosts: files mdns4_minimal [NOTFOUND=return] "
                   "dns\n"))
        return Fail(QStringLiteral("cannot write the name service configuration"));

    // The two namespaces and the pair between them.
    for (const enSide side : {enSide::Desktop, enSide::Printer}) {
        // m_bNetns is set once the first namespace exists, so Stop deletes both names even when
        // the second add fails; the result of deleting a name that was never added is ignored.
        if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), SideName(side)}))
            return false;
        m_bNetns = true;
    }
    // One veth pair whose two ends are created directly in the two namespaces, under the names
    // Interface() gives.
    if (!Ip({QStringLiteral("link"), QStringLiteral("add"), Interface(enSide::Desktop),
             QStringLiteral("netns"), SideName(enSide::Desktop), QStringLiteral("type"),
             QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
             Interface(enSide::Printer), QStringLiteral("netns"), SideName(enSide::Printer)}))
        return false;
    for (const enSide side : {enSide::Desktop, enSide::Printer}) {
        const QString ns = SideName(side);
        const QString address =
            QString::fromLatin1(side == enSide::Desktop ? c_szDesktopAddress : c_szPrinterAddress);
        // disable_ipv6 gets 0 with bIpv6 and 1 without it, set inside the side's namespace through
        // Launcher, so IPv6 is on for both sides or off for both.
        const QString v6 = m_options.bIpv6 ? QStringLiteral("0") : QStringLiteral("1");
        const stChildRun sysctl = RunChild(
            Launcher(side).first(),
            Launcher(side).mid(1) +
                QStringList{FindSystemProgram(QStringLiteral("sysctl")), QStringLiteral("-qw"),
                            QStringLiteral("net.ipv6.conf.all.disable_ipv6=") + v6,
                            QStringLiteral("net.ipv6.conf.default.disable_ipv6=") + v6});
        if (!sysctl.Ok())
            return Fail(QStringLiteral("sysctl in ") + ns + QStringLiteral(": ") +
                        sysctl.Describe());
        // Loopback up, the /24 IPv4 address added, then the veth end brought up, in that order;
        // any failure ends Start with Ip's message.
        if (!Ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lo"), QStringLiteral("up")}) ||
            !Ip({QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"),
                 address + QStringLiteral("/24"), QStringLiteral("dev"), Interface(side)}) ||
            !Ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"),
                 Interface(side), QStringLiteral("up")}))
            return false;
        // "nodad" skips duplicate address detection, so the link-local address is usable at once.
        if (m_options.bIpv6 &&
            !Ip({QStringLiteral("-n"), ns, QStringLiteral("-6"), QStringLiteral("addr"),
                 QStringLiteral("add"),
                 QString::fromLatin1(side == enSide::Desktop ? c_szDesktopAddress6
                                                             : c_szPrinterAddress6) +
                     QStringLiteral("/64"),
                 QStringLiteral("dev"), Interface(side), QStringLiteral("nodad")}))
            return false;
    }

    // The printer side starts even without bDesktopAvahi; on each side the bus comes before Avahi,
    // which finds it through the address that Environment() sets.
    if (!StartBus(enSide::Printer) || !StartAvahi(enSide::Printer))
        return false;
    if (m_options.bDesktopAvahi && (!StartBus(enSide::Desktop) || !StartAvahi(enSide::Desktop)))
        return false;
    return true;
}

bool MdnsLan::StartBus(enSide enWhere) {
    // Writes the bus policy, starts dbus-daemon in the foreground outside the namespace, and
    // treats it as ready once its socket file exists; only then is it kept in m_apBus.
    const QString side = enWhere == enSide::Desktop ? QStringLiteral("dsk") : QStringLiteral("prn");
    const QString socket = RunDir(enWhere) + QStringLiteral("/dbus/system_bus_socket");
    const QString conf = m_pDir->path() + QLatin1Char('/') + side + QStringLiteral("-bus.conf");
    if (!WriteText(conf, BusConfig(socket)))
        return Fail(QStringLiteral("cannot write ") + conf);
    // A socket left by an earlier bus on this side would satisfy the wait below at once, so it is
    // removed first.
    QFile::remove(socket);
    auto pBus = std::make_unique<ChildProcess>();
    pBus->setProgram(FindSystemProgram(QStringLiteral("dbus-daemon")));
    pBus->setArguments({QStringLiteral("--config-file=") + conf, QStringLiteral("--nofork")});
    pBus->setStandardInputFile(QProcess::nullDevice());
    const QString log = m_pDir->path() + QLatin1Char('/') + side + QStringLiteral("-bus.log");
    // Output is appended, so after StartDesktopBus the log keeps both runs for Diagnostics.
    pBus->setStandardOutputFile(log, QIODevice::Append);
    pBus->setStandardErrorFile(log, QIODevice::Append);
    pBus->start();
    if (!pBus->waitForStarted(10000))
        return Fail(QStringLiteral("dbus-daemon did not start"));
    if (!WaitUntil([&] { return QFile::exists(socket); }, 10000))
        return Fail(QStringLiteral("the private bus made no socket: ") +
                    QString::fromLocal8Bit(ReadText(log)));
    m_apBus[Index(enWhere)] = std::move(pBus);
    return true;
}

// Avahi runs inside the side's namespace through Launcher, as root and without chroot, on the
// side's bus; its "Server startup complete" log line marks it ready.
bool MdnsLan::StartAvahi(enSide enWhere) {
    const bool bDesktop = enWhere == enSide::Desktop;
    const QString side = bDesktop ? QStringLiteral("dsk") : QStringLiteral("prn");
    const QString conf = m_pDir->path() + QLatin1Char('/') + side + QStringLiteral("-avahi.conf");
    // Each side has a fixed host name, and only the printer side publishes.
    if (!WriteText(conf, AvahiConfig(bDesktop ? QStringLiteral("qtest-desktop")
                                              : QStringLiteral("qtest-printers"),
                                     Interface(enWhere), !bDesktop)))
        return Fail(QStringLiteral("cannot write ") + conf);
    const QString log = m_pDir->path() + QLatin1Char('/') + side + QStringLiteral("-avahi.log");
    // The log is appended across restarts, so readiness means one more startup line than before;
    // e.g. after one earlier start iBefore is 1 and the wait needs 2.
    const int iBefore = ReadText(log).count("Server startup complete");
    auto pAvahi = std::make_unique<ChildProcess>();
    const QStringList launcher = Launcher(enWhere);
    pAvahi->setProgram(launcher.first());
    pAvahi->setArguments(
        launcher.mid(1) +
        QStringList{FindSystemProgram(QStringLiteral("avahi-daemon")), QStringLiteral("-f"), conf,
                    QStringLiteral("--no-chroot"), QStringLiteral("--no-drop-root"),
                    QStringLiteral("--no-rlimits"), QStringLiteral("--no-proc-title")});
    pAvahi->setProcessEnvironment(Environment(enWhere));
    pAvahi->setStandardInputFile(QProcess::nullDevice());
    pAvahi->setStandardOutputFile(log, QIODevice::Append);
    pAvahi->setStandardErrorFile(log, QIODevice::Append);
    pAvahi->start();
    if (!pAvahi->waitForStarted(10000))
        return Fail(QStringLiteral("avahi-daemon did not start"));
    // Only the last 2000 bytes of the log go into the error.
    if (!WaitForText(log, "Server startup complete", iBefore + 1, 20000))
        return Fail(QStringLiteral("avahi-daemon (%1) did not get ready: %2")
                        .arg(side, QString::fromLocal8Bit(ReadText(log).right(2000))));
    m_apAvahi[Index(enWhere)] = std::move(pAvahi);
    // A daemon that has just started loses the first query it sends.
    if (bDesktop)
        QThread::msleep(1000);
    return true;
}

void MdnsLan::Stop() {
    // Announcements end first, then on each side Avahi before its bus, printer side (slot 1)
    // before desktop side (slot 0), then the namespaces, and last the temporary directory with its
    // logs and sockets. A second Stop, or one before Start, finds nothing to end.
    for (ChildProcess* pPublish : m_mapPublish) {
        EndProcess(pPublish);
        delete pPublish;
    }
    m_mapPublish.clear();
    for (int i = 1; i >= 0; --i) {
        EndProcess(m_apAvahi[i].get());
        m_apAvahi[i].reset();
        EndProcess(m_apBus[i].get());
        m_apBus[i].reset();
    }
    // m_bNetns guards the deletes, so a Start that failed before creating any namespace runs no ip
    // here.
    if (m_bNetns) {
        for (const enSide side : {enSide::Desktop, enSide::Printer})
            RunChild(m_strIp, {QStringLiteral("netns"), QStringLiteral("del"), SideName(side)});
        m_bNetns = false;
    }
    // Resetting the QTemporaryDir removes the directory and makes Start() callable again;
    // m_iNextHandle is kept, so handles stay unique across restarts.
    m_pDir.reset();
}

bool MdnsLan::AddPrinterAddress(const QString& address) {
    const bool b6 = address.contains(QLatin1Char(':'));
    QStringList args{QStringLiteral("-n"),
                     SideName(enSide::Printer),
                     QStringLiteral("addr"),
                     QStringLiteral("add"),
                     address + (b6 ? QStringLiteral("/64") : QStringLiteral("/24")),
                     QStringLiteral("dev"),
                     Interface(enSide::Printer)};
    if (b6)
        args << QStringLiteral("nodad");
    return Ip(args);
}

bool MdnsLan::RemovePrinterAddress(const QString& address) {
    const bool b6 = address.contains(QLatin1Char(':'));
    return Ip({QStringLiteral("-n"), SideName(enSide::Printer), QStringLiteral("addr"),
               QStringLiteral("del"),
               address + (b6 ? QStringLiteral("/64") : QStringLiteral("/24")),
               QStringLiteral("dev"), Interface(enSide::Printer)});
}

// Runs avahi-publish with -a, -R, the host name and the address; returns the first handle, or 0
// when Announce failed.
int MdnsLan::PublishHost(const QString& host, const QString& address) {
    const QList<int> handles =
        Announce({{QStringLiteral("-a"), QStringLiteral("-R"), host, address}});
    return handles.isEmpty() ? 0 : handles.first();
}

// A one-entry PublishServices; 0 when it failed.
int MdnsLan::PublishService(const QString& instance, const QString& type, quint16 port,
                            const QStringList& txt, const QString& host) {
    const QList<int> handles = PublishServices({{instance, type, port, txt, host}});
    return handles.isEmpty() ? 0 : handles.first();
}

// Builds the arguments "-s [-H host] instance type port txt...", e.g. {"Kp", "_ipp._tcp", 631,
// {"a=1"}, ""} becomes "-s Kp _ipp._tcp 631 a=1"; an empty host leaves out -H.
QList<int> MdnsLan::PublishServices(const QList<stService>& listService) {
    QList<QStringList> listArgs;
    for (const stService& service : listService) {
        QStringList args{QStringLiteral("-s")};
        if (!service.strHost.isEmpty())
            args << QStringLiteral("-H") << service.strHost;
        args << service.strInstance << service.strType << QString::number(service.uPort)
             << service.txt;
        listArgs.append(args);
    }
    return Announce(listArgs);
}

QList<int> MdnsLan::Announce(const QList<QStringList>& listArgs) {
    // Without the temporary directory there is nowhere to put the logs.
    if (!m_pDir) {
        Fail(QStringLiteral("not started"));
        return {};
    }
    // All started at once: each waits about a second while Avahi probes its name.
    QList<int> handles;
    // Handles come from m_iNextHandle, which starts at 1, so each is greater than 0; each process
    // logs to its own publish-<handle>.log and enters m_mapPublish before any waiting.
    for (const QStringList& args : listArgs) {
        const int handle = m_iNextHandle++;
        const QStringList launcher = Launcher(enSide::Printer);
        auto* pPublish = new ChildProcess;
        pPublish->setProgram(launcher.first());
        pPublish->setArguments(launcher.mid(1) +
                               QStringList{FindSystemProgram(QStringLiteral("avahi-publish"))} +
                               args);
        pPublish->setProcessEnvironment(Environment(enSide::Printer));
        pPublish->setStandardInputFile(QProcess::nullDevice());
        pPublish->setStandardOutputFile(PublishLog(handle), QIODevice::Append);
        pPublish->setStandardErrorFile(PublishLog(handle), QIODevice::Append);
        pPublish->start();
        m_mapPublish.insert(handle, pPublish);
        handles.append(handle);
    }
    // Waits up to 20 s per announcement for avahi-publish's "Established under name" line,
    // stopping early if the process has ended; a process that ended after establishing still
    // counts.
    for (const int handle : handles) {
        ChildProcess* pPublish = m_mapPublish.value(handle);
        const auto established = [&] {
            return ReadText(PublishLog(handle)).contains("Established under name");
        };
        WaitUntil([&] { return established() || pPublish->state() == QProcess::NotRunning; }, 20000,
                  50);
        // The failing arguments are found by the handle's position in the list; every announcement
        // of this call, established or not, is withdrawn, so the caller gets all or none.
        if (!established()) {
            Fail(QStringLiteral("avahi-publish %1: %2")
                     .arg(listArgs.at(handles.indexOf(handle)).join(QLatin1Char(' ')),
                          QString::fromUtf8(ReadText(PublishLog(handle)))));
            for (const int other : handles)
                Withdraw(other);
            return {};
        }
    }
    return handles;
}

// Kept inside the temporary directory, so Diagnostics shows it with the daemons' logs.
QString MdnsLan::PublishLog(int handle) const {
    return m_pDir->path() + QStringLiteral("/publish-%1.log").arg(handle);
}

// take() removes the handle, so a second Withdraw or an unknown handle returns false.
bool MdnsLan::Withdraw(int handle) {
    ChildProcess* pPublish = m_mapPublish.take(handle);
    if (pPublish == nullptr)
        return false;
    EndProcess(pPublish);
    delete pPublish;
    return true;
}

// Always true; the desktop bus keeps running.
bool MdnsLan::StopDesktopAvahi() {
    EndProcess(m_apAvahi[Index(enSide::Desktop)].get());
    m_apAvahi[Index(enSide::Desktop)].reset();
    return true;
}

bool MdnsLan::StartDesktopAvahi() {
    return StartAvahi(enSide::Desktop);
}

bool MdnsLan::StopDesktopBus() {
    // The bus first: its clients see it go (Avahi then ends by itself).
    EndProcess(m_apBus[Index(enSide::Desktop)].get());
    m_apBus[Index(enSide::Desktop)].reset();
    // Avahi may already have ended by now; EndProcess leaves an ended process alone.
    StopDesktopAvahi();
    return true;
}

// The desktop Avahi starts only when its bus has started.
bool MdnsLan::StartDesktopBus() {
    return StartBus(enSide::Desktop) && StartAvahi(enSide::Desktop);
}

// The last 1500 bytes of every *.log, sorted by name, each under a "--- name" line; the bus, Avahi
// and per-announcement logs all appear here.
QString MdnsLan::Diagnostics() const {
    if (!m_pDir)
        return QStringLiteral("(no private network)");
    QString text;
    const QDir dir(m_pDir->path());
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        text += QStringLiteral("--- ") + name + QLatin1Char('\n') +
                QString::fromUtf8(ReadText(dir.filePath(name)).right(1500)) + QLatin1Char('\n');
    }
    return text;
}
