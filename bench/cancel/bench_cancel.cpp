// Cancel latency: the real printer-service watches one network queue of a private CUPS scheduler
// whose printer is a simulator on 127.0.35.10; the queue's device is a TCP sink that keeps every
// job printing. Jobs are submitted one after the other; once CUPS shows a job processing and the
// service had time to see it printing, it is cancelled in this process through libcups. The time
// from the cancel call returning to the simulator receiving the cancel datagram is the latency.
// Several service binaries (an older build beside this one) run one after the other in the same
// invocation with --service LABEL=PATH.
//
//   quorin-bench-cancel [--jobs 20] [--settle MS] [--lost-after MS] [--service LABEL=PATH]...
#include "benchservices.h"
#include "fixtures.h"
#include "privatecups.h"
#include "simprinter.h"
#include "tcpsink.h"

#include <cups/cups.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QString c_strAddress = QStringLiteral("127.0.35.10");
const QString c_strQueue = QStringLiteral("cancelbench");

struct stOptions {
    int iJobs = 20;
    int iSettleMs = -1;      // before the cancel: 300 ms after the log line, else 1500 ms
                             // after CUPS shows the job processing; plus 0-99 ms spread
    int iLostAfterMs = 5000; // a cancel not at the printer by then is lost
    bool bWatchLog = true;   // also wait for the service's log to show the job printing
};

struct stResult {
    QString strLabel;
    bool bOk = false;
    QString strError;
    std::vector<double> listMs; // latency of every cancel that arrived
    int iLost = 0;
    int iExtra = 0;  // cancel datagrams beyond one per job
    int iUnseen = 0; // jobs the service's log never showed printing before their cancel
};

// True once a log file under `dir` holds `line` (the service writes its log there).
bool LogHas(const QString& dir, const QByteArray& line) {
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(line))
            return true;
    }
    return false;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The simulator's event times on this program's monotonic clock: its clock command gives the
// offset between the two.
bool SimClockOffset(SimPrinter& sim, double& dOffsetMs) {
    if (!sim.Command(QStringLiteral("clock")))
        return false;
    const QList<SimPrinter::stEvent> ev = sim.Events(QStringLiteral("clock "));
    if (ev.isEmpty())
        return false;
    const double dSimUs = ev.last().strText.mid(6).toDouble();
    dOffsetMs = dSimUs / 1000.0 - static_cast<double>(ev.last().iMs);
    return true;
}

ipp_jstate_t JobState(http_t* http, int iJob) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(http, &jobs, c_strQueue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = static_cast<ipp_jstate_t>(0);
    for (int i = 0; i < n; ++i) {
        if (jobs[i].id == iJob)
            state = jobs[i].state;
    }
    cupsFreeJobs(n, jobs);
    return state;
}

bool WaitForState(http_t* http, int iJob, const std::function<bool(ipp_jstate_t)>& done,
                  int iTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < iTimeoutMs) {
        if (done(JobState(http, iJob)))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void RunOne(const stService& service, const stOptions& opt, stResult& r) {
    r.strLabel = service.strLabel;
    PrivateCups cups;
    if (!cups.Start()) {
        r.strError = cups.LastError();
        return;
    }
    SimPrinter sim(c_strAddress);
    if (!sim.Start({QStringLiteral("status 1")})) { // ready
        r.strError = sim.Diagnostics();
        return;
    }
    TcpSink sink;
    if (!sink.Listen(c_strAddress, 9100)) {
        r.strError = QStringLiteral("cannot listen on %1:9100").arg(c_strAddress);
        return;
    }
    if (!cups.AddQueue(c_strQueue, QStringLiteral("socket://%1:9100").arg(c_strAddress),
                       Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410)))) {
        r.strError = cups.LastError();
        return;
    }
    double dOffsetMs = 0;
    if (!SimClockOffset(sim, dOffsetMs)) {
        r.strError = QStringLiteral("the simulator gave no clock: ") + sim.Diagnostics();
        return;
    }
    // This thread's libcups state is new (it is kept per thread): it reads these variables.
    cups.ApplyToThisProcess();
    http_t* http = httpConnect2(cups.Socket().toUtf8().constData(), 631, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
    if (http == nullptr) {
        r.strError = QStringLiteral("no connection to the scheduler");
        return;
    }

    QTemporaryDir work;
    const QString serviceLink = work.path() + QStringLiteral("/qcancel%1").arg(getpid() % 100000);
    QFile::link(service.strPath, serviceLink);
    QProcessEnvironment env = cups.Environment();
    env.insert(QStringLiteral("QUORIN_Q381_ROOT"), work.path() + QStringLiteral("/root/"));
    env.insert(QStringLiteral("QUORIN_Q381_NODE_EXPORTER_DIR"),
               work.path() + QStringLiteral("/node-exporter/"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    if (opt.bWatchLog)
        env.insert(QStringLiteral("QUORIN_Q381_LOG"), QStringLiteral("1"));
    else
        env.remove(QStringLiteral("QUORIN_Q381_LOG"));
    const QString logDir = work.path() + QStringLiteral("/root/log");
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(work.path());
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start(serviceLink, QStringList());
    if (!proc.waitForStarted(10000)) {
        r.strError = QStringLiteral("the service did not start");
        httpClose(http);
        return;
    }
    // The printer starts unknown (off-line): one request and a 10 s cycle before it is ready.
    QThread::sleep(12);

    const QByteArray data(256 * 1024, 'C');
    std::minstd_rand spread(15);
    for (int i = 0; i < opt.iJobs; ++i) {
        QString id;
        if (!cups.SubmitRawJob(c_strQueue, data, &id)) {
            r.strError = cups.LastError();
            break;
        }
        const int iJob = id.section(QLatin1Char('-'), -1).toInt();
        if (!WaitForState(
                http, iJob, [](ipp_jstate_t s) { return s == IPP_JSTATE_PROCESSING; }, 15000)) {
            r.strError = QStringLiteral("job %1 never printed").arg(id);
            break;
        }
        // The job watch logs "job[0] status: 1 jobid:QUEUE-N " once it has seen the job printing.
        if (opt.bWatchLog) {
            const QByteArray line = "status: 1 jobid:" + id.toUtf8() + ' ';
            QElapsedTimer seen;
            seen.start();
            while (!LogHas(logDir, line) && seen.elapsed() < 15000)
                QThread::msleep(50);
            if (!LogHas(logDir, line))
                ++r.iUnseen;
        }
        // Spread over the service's own pace, so the cancels do not fall at one phase of it.
        QThread::msleep(static_cast<unsigned long>(opt.iSettleMs + spread() % 100));
        const int iBefore = sim.Events(QStringLiteral("cancel ")).size();
        const int iStatus = cupsCancelJob2(http, c_strQueue.toUtf8().constData(), iJob, 0);
        const double t0 = NowMs();
        if (iStatus != IPP_STATUS_OK) {
            r.strError = QStringLiteral("cancel of %1: %2")
                             .arg(id, QString::fromUtf8(cupsLastErrorString()));
            break;
        }
        if (sim.WaitForEvents(QStringLiteral("cancel "), iBefore + 1, opt.iLostAfterMs)) {
            const SimPrinter::stEvent ev = sim.Events(QStringLiteral("cancel ")).at(iBefore);
            r.listMs.push_back(static_cast<double>(ev.iMs) + dOffsetMs - t0);
        } else {
            ++r.iLost;
        }
        WaitForState(
            http, iJob, [](ipp_jstate_t s) { return s >= IPP_JSTATE_CANCELED; }, 10000);
        // Whatever the service still sends for this job arrives before the next one starts.
        QThread::msleep(500);
        const int iNow = sim.Events(QStringLiteral("cancel ")).size();
        r.iExtra += std::max(0, iNow - iBefore - 1);
    }
    proc.terminate();
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(3000);
    }
    httpClose(http);
    qunsetenv("CUPS_SERVER");
    qunsetenv("CUPS_SERVERROOT");
    r.bOk = r.strError.isEmpty();
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    stOptions opt;
    QList<stService> services;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--jobs")) {
            opt.iJobs = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--settle")) {
            opt.iSettleMs = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--seen")) {
            // log: wait for the service's log to show the job printing, then --settle;
            // time: --settle after CUPS shows the job processing, the service's log off.
            opt.bWatchLog = args.at(i + 1) != QLatin1String("time");
        } else if (args.at(i) == QLatin1String("--lost-after")) {
            opt.iLostAfterMs = args.at(i + 1).toInt();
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
    if (opt.iSettleMs < 0)
        opt.iSettleMs = opt.bWatchLog ? 300 : 1500;
    if (opt.iJobs <= 0 || opt.iLostAfterMs <= 0)
        return 2;

    printf("%d jobs per service, each cancelled %d-%d ms after %s;\n"
           "latency: cancel call returned -> cancel datagram at the printer; lost: none within "
           "%d ms\n",
           opt.iJobs, opt.iSettleMs, opt.iSettleMs + 99,
           opt.bWatchLog ? "the service's log showed it printing" : "CUPS showed it processing",
           opt.iLostAfterMs);
    printf("%-8s %5s %9s %9s %9s %9s %5s %6s %7s\n", "service", "jobs", "median_ms", "mean_ms",
           "best_ms", "worst_ms", "lost", "extra", "unseen");
    fflush(stdout);
    std::vector<stResult> results;
    for (const stService& service : services) {
        stResult r;
        // libcups keeps its server, connection and settings per thread: a new thread per service
        // starts clean with that service's scheduler.
        std::thread worker([&]() { RunOne(service, opt, r); });
        worker.join();
        const std::vector<double>& v = r.listMs;
        double dMean = 0;
        for (double d : v)
            dMean += d;
        dMean = v.empty() ? 0 : dMean / static_cast<double>(v.size());
        printf("%-8s %5d %9.1f %9.1f %9.1f %9.1f %5d %6d %7d%s%s\n", qPrintable(r.strLabel),
               static_cast<int>(v.size()) + r.iLost, Median(v), dMean,
               v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()),
               v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()), r.iLost, r.iExtra,
               r.iUnseen, r.bOk ? "" : "  failed: ", r.bOk ? "" : qPrintable(r.strError.left(300)));
        fflush(stdout);
        results.push_back(r);
    }
    printf("extra: cancel datagrams beyond one per job; unseen: jobs the service's log had not\n"
           "shown printing within 15 s (cancelled anyway; a build that logs it otherwise needs\n"
           "--seen time)\n");

    QString line1 = QStringLiteral("goal: median <= 150 ms, worst <= 500 ms, none lost:");
    for (const stResult& r : results) {
        const double dWorst =
            r.listMs.empty() ? 0.0 : *std::max_element(r.listMs.begin(), r.listMs.end());
        const bool bMet = r.bOk && !r.listMs.empty() && Median(r.listMs) <= 150.0 &&
                          dWorst <= 500.0 && r.iLost == 0;
        line1 += QStringLiteral("  %1 %2").arg(r.strLabel, bMet ? QStringLiteral("met")
                                                                : QStringLiteral("missed"));
    }
    printf("%s\n", qPrintable(line1));
    // Every build against the first one (the older build when run-bench passes --old).
    if (results.size() > 1) {
        const stResult& first = results.front();
        QString line2 =
            QStringLiteral("goal: no slower than %1 (median and worst):").arg(first.strLabel);
        for (size_t i = 1; i < results.size(); ++i) {
            const stResult& r = results[i];
            const auto worst = [](const stResult& x) {
                return x.listMs.empty() ? 1e9 : *std::max_element(x.listMs.begin(), x.listMs.end());
            };
            const bool bMet = r.bOk && !r.listMs.empty() &&
                              Median(r.listMs) <= Median(first.listMs) &&
                              worst(r) <= worst(first) && r.iLost <= first.iLost;
            line2 += QStringLiteral("  %1 %2").arg(r.strLabel, bMet ? QStringLiteral("met")
                                                                    : QStringLiteral("missed"));
        }
        printf("%s\n", qPrintable(line2));
    }
    for (const stResult& r : results) {
        if (!r.bOk)
            return 1;
    }
    return 0;
}
