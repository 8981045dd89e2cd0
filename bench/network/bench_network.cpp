// Runs the real printer-service against N simulated network printers (frame printers on
// 127.0.35.100 and up, a private CUPS scheduler) with the queues idle or printing, and 64 idle
// queues spread over 16 printers, and prints what watching them costs: the service's own CPU
// time, its children's CPU time, the scheduler's extra CPU time, the processes the service
// started, its wake-ups, peak RSS and thread count, then the figures against their goals. Then
// it replays the lpstat calls the service made (a service that uses the lpstat program), once
// from an argument list with the output from a pipe and once through a shell into a temporary
// file, and prints the cost ratio. Several service binaries (an older build beside this one)
// are measured case by case in the same run with --service LABEL=PATH.
//
//   quorin-bench-network [--seconds S] [--printers 1,4,16] [--modes idle,printing]
//                        [--queues QxP|none] [--replay N] [--service LABEL=PATH]...
#include "benchservices.h"
#include "fixtures.h"
#include "procstats.h"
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
#include <QMap>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

double ChildrenCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The calls logged by the stand-ins from line `iFrom` on: the program's name, then its arguments.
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

struct stCase {
    int iPrinters = 0;
    int iQueues = 0;
    bool bPrinting = false;
    QString strMode; // "idle-ready", "printing"
};

struct stResult {
    stCase c;
    QString strService;
    double dSchedCpu = 0; // the scheduler's CPU over the window less its idle rate before
    double dWakeups = 0;  // the service's context switches per second, all threads
    double dSeconds = 0;
    double dCpu = 0;
    double dChildCpu = 0;
    double dProcsPerMin = 0;
    QString strPrograms; // the programs started in the window, "name:count" each
    QString strPeakRss;
    QString strThreads;
    int iReplayed = 0;
    double dArgvMsPerCall = 0;
    double dShellMsPerCall = 0;

    double Total() const { return dCpu + dChildCpu + dSchedCpu; }
    double PerMin(double d) const { return d * 60.0 / dSeconds; }
};

// One link to the counting stand-in per program name found on `path`, in `binDir`: every
// program the service starts through its PATH is recorded (an absolute path escapes it).
void LinkStandIns(const QString& path, const QString& binDir) {
    const QString standIn =
        QStringLiteral(QUORIN_BINARY_DIR "/bench/network/quorin-bench-exec-count");
    for (const QString& dir : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Executable);
        for (const QFileInfo& fi : entries) {
            const QString link = binDir + QLatin1Char('/') + fi.fileName();
            if (!QFileInfo::exists(link))
                QFile::link(standIn, link);
        }
    }
}

bool RunOne(const stCase& c, int iSeconds, int iReplay, const stService& service, stResult& r) {
    r.c = c;
    r.strService = service.strLabel;

    PrivateCups cups;
    if (!cups.Start()) {
        fprintf(stderr, "cupsd: %s\n", qPrintable(cups.LastError()));
        return false;
    }
    std::vector<std::unique_ptr<SimPrinter>> sims;
    std::vector<std::unique_ptr<TcpSink>> sinks;
    const QString ppd = Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410));
    for (int i = 0; i < c.iPrinters; ++i) {
        const QString address = QStringLiteral("127.0.35.%1").arg(100 + i);
        sims.push_back(std::make_unique<SimPrinter>(address));
        if (!sims.back()->Start({QStringLiteral("status 1")})) { // ready
            fprintf(stderr, "%s\n", qPrintable(sims.back()->Diagnostics()));
            return false;
        }
        if (c.bPrinting) {
            sinks.push_back(std::make_unique<TcpSink>());
            if (!sinks.back()->Listen(address, 9100))
                return false;
        }
    }
    // Queue j goes to printer j modulo the printers.
    for (int j = 0; j < c.iQueues; ++j) {
        const QString address = QStringLiteral("127.0.35.%1").arg(100 + j % c.iPrinters);
        const QString name = QStringLiteral("bench%1").arg(j);
        if (!cups.AddQueue(name, QStringLiteral("socket://%1:9100").arg(address), ppd)) {
            fprintf(stderr, "%s\n", qPrintable(cups.LastError()));
            return false;
        }
        if (c.bPrinting && !cups.SubmitRawJob(name, QByteArray(256 * 1024, 'x')))
            return false;
    }

    // The scheduler's own pace with the queues (and jobs) in place, before the service starts,
    // once the work of setting them up is done.
    const qint64 schedPid = cups.SchedulerPid();
    QThread::sleep(3);
    constexpr int c_iBaselineSeconds = 10;
    stProcStat schedBase0;
    stProcStat schedBase1;
    ReadProcStat(schedPid, schedBase0);
    QElapsedTimer baseTimer;
    baseTimer.start();
    QThread::sleep(c_iBaselineSeconds);
    ReadProcStat(schedPid, schedBase1);
    const double dSchedIdleRate =
        (schedBase1.dCpu - schedBase0.dCpu) / (static_cast<double>(baseTimer.elapsed()) / 1000.0);

    QTemporaryDir work;
    const QString binDir = work.path() + QStringLiteral("/bin");
    QDir().mkpath(binDir);
    QProcessEnvironment env = cups.Environment();
    const QString realPath = env.value(
        QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    LinkStandIns(realPath, binDir);
    const QString serviceLink = work.path() + QStringLiteral("/qbench%1").arg(getpid() % 100000);
    QFile::link(service.strPath, serviceLink);
    const QString callLog = work.path() + QStringLiteral("/exec.calls");

    env.insert(QStringLiteral("QUORIN_Q381_ROOT"), work.path() + QStringLiteral("/root/"));
    env.insert(QStringLiteral("PATH"), binDir);
    env.insert(QStringLiteral("QUORIN_BENCH_EXEC_LOG"), callLog);
    env.insert(QStringLiteral("QUORIN_BENCH_REAL_PATH"), realPath);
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
    const int iCallsAfter = CountLines(callLog);
    r.dSeconds = static_cast<double>(timer.elapsed()) / 1000.0;
    r.dSchedCpu = (schedAfter.dCpu - schedBefore.dCpu) - dSchedIdleRate * r.dSeconds;
    r.dWakeups = static_cast<double>(iSwitchesAfter - iSwitchesBefore) / r.dSeconds;
    r.strPeakRss = StatusField(pid, "VmHWM:");
    r.strThreads = StatusField(pid, "Threads:");
    r.dCpu = after.dCpu - before.dCpu;
    r.dChildCpu = after.dChildCpu - before.dChildCpu;
    r.dProcsPerMin = (iCallsAfter - iCallsBefore) * 60.0 / r.dSeconds;
    proc.terminate();
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(3000);
    }

    const QList<QStringList> all =
        ReadCalls(callLog, iCallsBefore).mid(0, iCallsAfter - iCallsBefore);
    QMap<QString, int> perProgram;
    QList<QStringList> calls;
    for (const QStringList& call : all) {
        ++perProgram[call.value(0)];
        if (call.value(0) == QLatin1String("lpstat") && calls.size() < iReplay)
            calls.append(call.mid(1));
    }
    QStringList programs;
    for (auto it = perProgram.cbegin(); it != perProgram.cend(); ++it)
        programs << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    r.strPrograms = programs.isEmpty() ? QStringLiteral("-") : programs.join(QLatin1Char(','));

    // Replay the service's lpstat calls of the window both ways.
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

QList<stResult> g_listResults;

// One goal line: every service's figure, met or missed.
void PrintGoal(const QString& what, const QList<stService>& services,
               const std::function<bool(const stResult&, double&)>& figure, double dLimit,
               const char* szFormat) {
    QString line = QStringLiteral("goal: ") + what + QLatin1Char(':');
    for (const stService& service : services) {
        // The worst row of this service among those the goal covers.
        bool bAny = false;
        double dWorst = 0;
        for (const stResult& r : g_listResults) {
            double d = 0;
            if (r.strService != service.strLabel || !figure(r, d))
                continue;
            dWorst = bAny ? std::max(dWorst, d) : d;
            bAny = true;
        }
        if (!bAny) {
            line += QStringLiteral("  %1 not measured").arg(service.strLabel);
            continue;
        }
        line += QStringLiteral("  %1 %2 (%3)")
                    .arg(service.strLabel)
                    .arg(QString::asprintf(szFormat, dWorst))
                    .arg(dWorst <= dLimit ? QStringLiteral("met") : QStringLiteral("missed"));
    }
    printf("%s\n", qPrintable(line));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int iSeconds = 30;
    int iReplay = 300;
    QList<int> printers{1, 4, 16};
    QStringList modes{QStringLiteral("idle"), QStringLiteral("printing")};
    int iBigQueues = 64;
    int iBigPrinters = 16;
    QList<stService> services;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--seconds")) {
            iSeconds = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--replay")) {
            iReplay = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--printers")) {
            printers.clear();
            for (const QString& p : args.at(i + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                printers.append(p.toInt());
        } else if (args.at(i) == QLatin1String("--modes")) {
            modes = args.at(i + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (args.at(i) == QLatin1String("--queues")) {
            // QxP: Q idle-ready queues spread over P printers; "none" leaves the row out.
            const QStringList qp = args.at(i + 1).split(QLatin1Char('x'));
            iBigQueues = qp.size() == 2 ? qp.at(0).toInt() : 0;
            iBigPrinters = qp.size() == 2 ? qp.at(1).toInt() : 0;
        } else if (args.at(i) == QLatin1String("--service")) {
            // LABEL=PATH: another service binary measured in the same run.
            if (!AddServiceOption(args.at(i + 1), services))
                return 2;
        } else {
            fprintf(stderr, "unknown option %s\n", qPrintable(args.at(i)));
            return 2;
        }
    }
    DefaultService(services, QStringLiteral(QUORIN_BINARY_DIR));
    if (iSeconds <= 0)
        return 2;
    QList<stCase> cases;
    for (const QString& mode : modes) {
        for (int n : printers) {
            if (n <= 0 || n > 150)
                return 2;
            const bool bPrinting = mode == QLatin1String("printing");
            cases.append({n, n, bPrinting,
                          bPrinting ? QStringLiteral("printing") : QStringLiteral("idle-ready")});
        }
    }
    if (iBigQueues > 0 && iBigPrinters > 0 && iBigPrinters <= 150)
        cases.append({iBigPrinters, iBigQueues, false, QStringLiteral("idle-ready")});
    if (cases.isEmpty())
        return 2;

    printf("window %d s after a 12 s start; CPU in seconds per minute of the window\n", iSeconds);
    printf("%-8s %-6s %-10s %-8s %8s %9s %9s %8s %6s %9s %9s %7s %10s %7s | %6s %8s %8s %6s | %s\n",
           "printers", "queues", "mode", "service", "svc_cpu", "child_cpu", "sched_cpu", "total",
           "core%", "procs/min", "wakeups/s", "per_q/s", "peak_rss", "threads", "replay", "argv_ms",
           "shell_ms", "ratio", "programs started");
    fflush(stdout);
    int iFailed = 0;
    for (const stCase& c : cases) {
        for (const stService& service : services) {
            stResult r;
            if (!RunOne(c, iSeconds, iReplay, service, r)) {
                printf("%-8d %-6d %-10s %-8s failed\n", c.iPrinters, c.iQueues,
                       qPrintable(c.strMode), qPrintable(service.strLabel));
                ++iFailed;
                continue;
            }
            g_listResults.append(r);
            printf("%-8d %-6d %-10s %-8s %8.2f %9.2f %9.2f %8.2f %6.1f %9.1f %9.1f %7.2f %10s %7s "
                   "| %6d %8.2f %8.2f %6.2f | %s\n",
                   c.iPrinters, c.iQueues, qPrintable(c.strMode), qPrintable(r.strService),
                   r.PerMin(r.dCpu), r.PerMin(r.dChildCpu), r.PerMin(r.dSchedCpu),
                   r.PerMin(r.Total()), r.Total() * 100.0 / r.dSeconds, r.dProcsPerMin, r.dWakeups,
                   r.dWakeups / c.iQueues, qPrintable(r.strPeakRss), qPrintable(r.strThreads),
                   r.iReplayed, r.dArgvMsPerCall, r.dShellMsPerCall,
                   r.dArgvMsPerCall > 0 ? r.dShellMsPerCall / r.dArgvMsPerCall : 0.0,
                   qPrintable(r.strPrograms));
            fflush(stdout);
        }
    }
    printf("svc_cpu, child_cpu: the service and its waited-for children; sched_cpu: the private\n"
           "scheduler's CPU less its own rate over 10 s before the service started (may be\n"
           "slightly negative: the scheduler's clock ticks are 10 ms); total: the three, in CPU s\n"
           "per minute; core%%: total as a share of one core; procs/min: processes the service\n"
           "started through its PATH per minute (every program name on PATH is a counting\n"
           "stand-in; 'programs started' names them); wakeups/s: context switches of all the\n"
           "service's threads per second; per_q/s: the same per queue (a queue is a printer to\n"
           "the service);\n");
    printf("replay: the window's lpstat calls (at most --replay) run again by this program,\n"
           "argv_ms from an argument list with a pipe, shell_ms through a shell into a temporary\n"
           "file (CPU ms per call, children only; the shell form also starts one shell per call);\n"
           "ratio = shell_ms / argv_ms.\n");

    // The goals, each service's worst row among those a goal covers.
    const auto idleRow = [](int iQueues, int iPrinters) {
        return [iQueues, iPrinters](const stResult& r, double& d) {
            if (r.c.bPrinting || r.c.iQueues != iQueues || r.c.iPrinters != iPrinters)
                return false;
            d = r.PerMin(r.Total());
            return true;
        };
    };
    PrintGoal(QStringLiteral("1 idle-ready printer, service + children + scheduler extra <= 0.1 "
                             "CPU s/min"),
              services, idleRow(1, 1), 0.1, "%.2f");
    PrintGoal(QStringLiteral("16 idle-ready printers, total <= 0.6 CPU s/min"), services,
              idleRow(16, 16), 0.6, "%.2f");
    if (iBigQueues > 0 && iBigPrinters > 0)
        PrintGoal(
            QStringLiteral("%1 idle-ready queues on %2 printers, total <= 3 % of one core")
                .arg(iBigQueues)
                .arg(iBigPrinters),
            services,
            [&](const stResult& r, double& d) {
                if (r.c.bPrinting || r.c.iQueues != iBigQueues || r.c.iPrinters != iBigPrinters)
                    return false;
                d = r.Total() * 100.0 / r.dSeconds;
                return true;
            },
            3.0, "%.1f %%");
    PrintGoal(
        QStringLiteral("0 processes started per minute while idle (worst idle row)"), services,
        [](const stResult& r, double& d) {
            if (r.c.bPrinting)
                return false;
            d = r.dProcsPerMin;
            return true;
        },
        0.0, "%.1f/min");
    PrintGoal(
        QStringLiteral("service wake-ups <= 5/s per printer (worst row)"), services,
        [](const stResult& r, double& d) {
            d = r.dWakeups / r.c.iQueues;
            return true;
        },
        5.0, "%.2f/s");
    return iFailed == 0 ? 0 : 1;
}
