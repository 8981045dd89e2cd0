// Runs the real printer-service against N simulated network printers (frame printers on
// 127.0.0.100 and up, a private CUPS scheduler) with the queues idle or printing, and prints
// what the polling costs: the service's own CPU time, its children's CPU time (lpstat), the
// scheduler's extra CPU time, the service's wake-ups, child processes started per second, peak
// RSS and thread count. Then it replays the lpstat calls the service made (a service that uses
// the lpstat program), once from an argument list with the output from a pipe and once through a
// shell into a temporary file, and prints the cost ratio. Several service binaries (an older
// build beside this one) are measured case by case in the same run with --service LABEL=PATH.
//
//   quorin-bench-network [--seconds S] [--printers 1,4,16] [--modes idle,printing]
//                        [--service LABEL=PATH]...
#include "fixtures.h"
#include "privatecups.h"
#include "runprocess.h"
#include "simprinter.h"
#include "tcpsink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct stProcStat {
    double dCpu = 0;      // own user + system seconds
    double dChildCpu = 0; // waited-for children's user + system seconds
};

bool ReadProcStat(qint64 pid, stProcStat& st) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const int iClose = line.lastIndexOf(')');
    if (iClose < 0)
        return false;
    const QList<QByteArray> f = line.mid(iClose + 2).split(' ');
    if (f.size() < 15)
        return false;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Fields after the command: state(0) ... utime(11) stime(12) cutime(13) cstime(14).
    st.dCpu = (f.at(11).toDouble() + f.at(12).toDouble()) / tick;
    st.dChildCpu = (f.at(13).toDouble() + f.at(14).toDouble()) / tick;
    return true;
}

QString StatusField(qint64 pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(static_cast<int>(strlen(key)))).trimmed();
    }
    return QString();
}

// Voluntary and involuntary context switches of every thread of a process: how often it woke.
qint64 ContextSwitches(qint64 pid) {
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

double ChildrenCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

QList<QStringList> ReadCalls(const QString& path, int iFrom) {
    QList<QStringList> calls;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = iFrom; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        calls.append(QString::fromUtf8(lines.at(i)).split(QChar(0x1f)));
    }
    return calls;
}

int CountLines(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

// The same call the way a shell command line with a temporary file makes it.
void RunThroughShell(const QStringList& args, const QString& tmp) {
    QByteArray cmd = "lpstat";
    if (args.value(0) == QLatin1String("-p")) {
        cmd += " -p \"" + args.value(1).toUtf8() + "\"> " + QFile::encodeName(tmp);
    } else {
        // -u USER -W all -l -o NAME
        cmd += " -u \"" + args.value(1).toUtf8() + "\" -W all -l -o \"" + args.value(6).toUtf8() +
               "\" > " + QFile::encodeName(tmp);
    }
    char buffer[256] = {};
    snprintf(buffer, sizeof(buffer), "%s", cmd.constData());
    if (system(buffer) == -1)
        return;
    QFile file(tmp);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd())
            file.readLine();
        file.close();
    }
    QFile::remove(tmp);
}

struct stResult {
    int iPrinters = 0;
    QString strMode;
    QString strService;
    double dSchedCpu = 0; // the scheduler's CPU over the window less its idle rate before
    double dWakeups = 0;  // the service's context switches per second, all threads
    double dSeconds = 0;
    double dCpu = 0;
    double dChildCpu = 0;
    double dProcsPerSec = 0;
    QString strPeakRss;
    QString strThreads;
    int iReplayed = 0;
    double dArgvMsPerCall = 0;
    double dShellMsPerCall = 0;
};

struct stService {
    QString strLabel;
    QString strPath;
};

bool RunOne(int iPrinters, bool bPrinting, int iSeconds, const stService& service, stResult& r) {
    r.iPrinters = iPrinters;
    r.strService = service.strLabel;
    r.strMode = bPrinting ? QStringLiteral("printing") : QStringLiteral("idle-ready");

    PrivateCups cups;
    if (!cups.Start()) {
        fprintf(stderr, "cupsd: %s\n", qPrintable(cups.LastError()));
        return false;
    }
    std::vector<std::unique_ptr<SimPrinter>> sims;
    std::vector<std::unique_ptr<TcpSink>> sinks;
    const QString ppd = Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410));
    for (int i = 0; i < iPrinters; ++i) {
        const QString address = QStringLiteral("127.0.0.%1").arg(100 + i);
        const QString name = QStringLiteral("bench%1").arg(i);
        sims.push_back(std::make_unique<SimPrinter>(address));
        if (!sims.back()->Start({QStringLiteral("status 1")})) { // ready
            fprintf(stderr, "%s\n", qPrintable(sims.back()->Diagnostics()));
            return false;
        }
        if (bPrinting) {
            sinks.push_back(std::make_unique<TcpSink>());
            if (!sinks.back()->Listen(address, 9100))
                return false;
        }
        if (!cups.AddQueue(name, QStringLiteral("socket://%1:9100").arg(address), ppd)) {
            fprintf(stderr, "%s\n", qPrintable(cups.LastError()));
            return false;
        }
        if (bPrinting && !cups.SubmitRawJob(name, QByteArray(256 * 1024, 'x')))
            return false;
    }

    // The scheduler's own pace with the queues (and jobs) in place, before the service starts.
    const qint64 schedPid = cups.SchedulerPid();
    constexpr int c_iBaselineSeconds = 10;
    stProcStat schedBase0;
    stProcStat schedBase1;
    ReadProcStat(schedPid, schedBase0);
    QThread::sleep(c_iBaselineSeconds);
    ReadProcStat(schedPid, schedBase1);
    const double dSchedIdleRate = (schedBase1.dCpu - schedBase0.dCpu) / c_iBaselineSeconds;

    QTemporaryDir work;
    const QString binDir = work.path() + QStringLiteral("/bin");
    QDir().mkpath(binDir);
    QFile::link(QStringLiteral(QUORIN_BINARY_DIR "/bench/network/quorin-bench-lpstat-count"),
                binDir + QStringLiteral("/lpstat"));
    const QString serviceLink = work.path() + QStringLiteral("/qbench%1").arg(getpid() % 100000);
    QFile::link(service.strPath, serviceLink);
    const QString callLog = work.path() + QStringLiteral("/lpstat.calls");
    QString realLpstat = QStringLiteral("/usr/bin/lpstat");
    if (!QFileInfo::exists(realLpstat))
        realLpstat = QStringLiteral("/bin/lpstat");

    QProcessEnvironment env = cups.Environment();
    env.insert(QStringLiteral("QUORIN_Q381_ROOT"), work.path() + QStringLiteral("/root/"));
    env.insert(QStringLiteral("PATH"), binDir + QLatin1Char(':') + env.value("PATH"));
    env.insert(QStringLiteral("QUORIN_BENCH_LPSTAT_LOG"), callLog);
    env.insert(QStringLiteral("QUORIN_BENCH_LPSTAT_REAL"), realLpstat);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("QUORIN_Q381_LOG"));

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(work.path());
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start(serviceLink, QStringList());
    if (!proc.waitForStarted(10000))
        return false;
    const qint64 pid = proc.processId();

    // Every printer starts unknown (off-line): one request and a 10 s cycle. Measure after it.
    QThread::sleep(12);
    stProcStat before;
    stProcStat after;
    ReadProcStat(pid, before);
    stProcStat schedBefore;
    stProcStat schedAfter;
    ReadProcStat(schedPid, schedBefore);
    const qint64 iSwitchesBefore = ContextSwitches(pid);
    const int iCallsBefore = CountLines(callLog);
    QElapsedTimer timer;
    timer.start();
    QThread::sleep(static_cast<unsigned long>(iSeconds));
    ReadProcStat(pid, after);
    ReadProcStat(schedPid, schedAfter);
    const qint64 iSwitchesAfter = ContextSwitches(pid);
    r.dSeconds = static_cast<double>(timer.elapsed()) / 1000.0;
    r.dSchedCpu = (schedAfter.dCpu - schedBefore.dCpu) - dSchedIdleRate * r.dSeconds;
    r.dWakeups = static_cast<double>(iSwitchesAfter - iSwitchesBefore) / r.dSeconds;
    const int iCalls = CountLines(callLog) - iCallsBefore;
    r.strPeakRss = StatusField(pid, "VmHWM:");
    r.strThreads = StatusField(pid, "Threads:");
    r.dCpu = after.dCpu - before.dCpu;
    r.dChildCpu = after.dChildCpu - before.dChildCpu;
    r.dProcsPerSec = iCalls / r.dSeconds;
    proc.terminate();
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(3000);
    }

    // Replay the service's calls of the window both ways (at most 300 of them).
    QList<QStringList> calls = ReadCalls(callLog, iCallsBefore);
    if (calls.size() > 300)
        calls = calls.mid(0, 300);
    r.iReplayed = calls.size();
    if (calls.isEmpty())
        return true;
    cups.ApplyToThisProcess();
    qputenv("LC_ALL", "C");
    double c0 = ChildrenCpu();
    for (const QStringList& args : calls)
        RunProcess(QStringLiteral("lpstat"), args, 10000);
    double c1 = ChildrenCpu();
    const QString tmp = work.path() + QStringLiteral("/root/cfg/printer_0.tmp");
    QDir().mkpath(work.path() + QStringLiteral("/root/cfg"));
    for (const QStringList& args : calls)
        RunThroughShell(args, tmp);
    double c2 = ChildrenCpu();
    // The next case starts a scheduler of its own: nothing of this one stays in the environment.
    qunsetenv("CUPS_SERVER");
    qunsetenv("CUPS_SERVERROOT");
    qunsetenv("LC_ALL");
    r.dArgvMsPerCall = (c1 - c0) * 1000.0 / calls.size();
    r.dShellMsPerCall = (c2 - c1) * 1000.0 / calls.size();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int iSeconds = 60;
    QList<int> printers{1, 4, 16};
    QStringList modes{QStringLiteral("idle"), QStringLiteral("printing")};
    QList<stService> services;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--seconds")) {
            iSeconds = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--printers")) {
            printers.clear();
            for (const QString& p : args.at(i + 1).split(QLatin1Char(',')))
                printers.append(p.toInt());
        } else if (args.at(i) == QLatin1String("--modes")) {
            modes = args.at(i + 1).split(QLatin1Char(','));
        } else if (args.at(i) == QLatin1String("--service")) {
            // LABEL=PATH: another service binary measured in the same run, row by row.
            const QString value = args.at(i + 1);
            const int iEq = value.indexOf(QLatin1Char('='));
            if (iEq <= 0)
                return 2;
            services.append({value.left(iEq), value.mid(iEq + 1)});
        }
    }
    if (services.isEmpty())
        services.append(
            {QStringLiteral("this"), QStringLiteral(QUORIN_BINARY_DIR "/service/printer-service")});
    if (iSeconds <= 0 || printers.isEmpty())
        return 2;

    printf("window %d s after a 12 s start; CPU in seconds per minute of the window\n", iSeconds);
    printf("%-8s %-10s %-8s %8s %9s %9s %9s %8s %9s %10s %7s | %7s %9s %9s %6s\n", "printers",
           "mode", "service", "svc_cpu", "child_cpu", "sched_cpu", "total", "procs/s", "wakeups/s",
           "peak_rss", "threads", "replay", "argv_ms", "shell_ms", "ratio");
    fflush(stdout);
    int iFailed = 0;
    for (const QString& mode : modes) {
        for (int n : printers) {
            for (const stService& service : services) {
                stResult r;
                if (!RunOne(n, mode == QLatin1String("printing"), iSeconds, service, r)) {
                    printf("%-8d %-10s %-8s failed\n", n, qPrintable(mode),
                           qPrintable(service.strLabel));
                    ++iFailed;
                    continue;
                }
                const double dPerMin = 60.0 / r.dSeconds;
                printf("%-8d %-10s %-8s %8.2f %9.2f %9.2f %9.2f %8.1f %9.1f %10s %7s | %7d %9.2f "
                       "%9.2f %6.2f\n",
                       r.iPrinters, qPrintable(r.strMode), qPrintable(r.strService),
                       r.dCpu * dPerMin, r.dChildCpu * dPerMin, r.dSchedCpu * dPerMin,
                       (r.dCpu + r.dChildCpu + r.dSchedCpu) * dPerMin, r.dProcsPerSec, r.dWakeups,
                       qPrintable(r.strPeakRss), qPrintable(r.strThreads), r.iReplayed,
                       r.dArgvMsPerCall, r.dShellMsPerCall,
                       r.dArgvMsPerCall > 0 ? r.dShellMsPerCall / r.dArgvMsPerCall : 0.0);
                fflush(stdout);
            }
        }
    }
    printf("svc_cpu, child_cpu: the service and its waited-for children; sched_cpu: the private\n"
           "scheduler's CPU less its own rate over 10 s before the service started; total: the\n"
           "three; wakeups/s: context switches of all the service's threads per second;\n");
    printf("procs/s: lpstat processes the service started per second (its only child program);\n"
           "replay: the window's lpstat calls run again by this program, argv_ms from an\n"
           "argument list with a pipe, shell_ms through a shell into a temporary file (CPU ms\n"
           "per call, children only; the shell form also starts one shell per call); ratio =\n"
           "shell_ms / argv_ms.\n");
    return iFailed == 0 ? 0 : 1;
}
