// The printer history's cost and speed, printed against the goals:
//
// 1. The same idle run (4 simulated printers on 127.0.37.1-4 whose state does not change, a
//    private CUPS scheduler, log off) with each service given (--service LABEL=PATH; an older
//    build without the history beside this one): the service's CPU per minute, its wake-ups per
//    second, the bytes it wrote (write calls, /proc/PID/io) and what of that went to the history
//    file, over --seconds.
// 2. With this build's service: the time from a printer's status file showing a jam to the jam
//    in the history file, over ten jams.
// 3. A year of history of 4 printers, one change a minute in working hours
//    (tools/history-gen): the file's size, the time to open a printer's details view with its
//    plot (made, shown and painted), and the time of the toner forecast (reading the samples
//    and working it out, and working it out alone).
//
//   quorin-bench-history [--seconds 60] [--service LABEL=PATH]... [--skip-idle]
#include "benchservices.h"
#include "procstats.h"
#include "fixtures.h"
#include "historydata.h"
#include "historydb.h"
#include "paths.h"
#include "printerdetails.h"
#include "privatecups.h"
#include "simprinter.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Reads the process's user and system CPU time in seconds from /proc/PID/stat. The split starts
// after the last ')' so a command name with spaces or parentheses cannot shift the fields;
// skipping ") " makes index 0 the state field, so indices 11 and 12 are utime and stime. Both are
// in clock ticks and are divided by ticks per second. An unreadable or short line gives 0.
double Cpu(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return 0;
    return (f.at(11).toDouble() + f.at(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Returns the wchar count from /proc/PID/io, the bytes passed to write calls whether or not they
// reach a disk. Returns -1 when the file cannot be read or has no wchar line.
qint64 WrittenBytes(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/io").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Fingerprints a file as "size:hash of content" so any change shows up without relying on
// timestamps. A missing file and an empty one both give size 0 and the hash of empty data, so they
// compare equal.
QByteArray FileState(const QString& path) {
    const QFileInfo info(path);
    QFile f(path);
    const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return QByteArray::number(info.size()) + ':' + QByteArray::number(qHash(data));
}

// Takes the vector by value so sorting leaves the caller's order alone. For an even count it picks
// the upper middle: {1,2,3,4} gives index 2, so 3. An empty vector gives 0.
double Median(QVector<double> v) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* Verdict(bool bMet) {
    return bMet ? "met" : "MISSED";
}

// One row of the idle table. bHistoryFile tells whether the history file exists at the end of the
// window; bHistoryChanged tells whether its fingerprint differs from the one taken at the start.
struct stIdle {
    QString strLabel;
    double dCpuPerMin = 0;
    double dWakeups = 0;
    qint64 iBytesPerMin = 0;
    bool bHistoryFile = false;
    bool bHistoryChanged = false;
};

// One idle run of a service: 4 printers ready, their queues idle.
stIdle IdleRun(const stService& service, int iSeconds, QVector<double>* pLatency) {
    stIdle r;
    r.strLabel = service.strLabel;
    // The temporary directory holds the service's root and its link, and is removed when the
    // function returns, after the service has been stopped.
    QTemporaryDir work;
    PrivateCups cups;
    // If the scheduler fails, the row keeps only its label, so it prints zeros and "none" for the
    // history file.
    if (!cups.Start()) {
        std::printf("scheduler: %s\n", qPrintable(cups.LastError()));
        return r;
    }
    QList<SimPrinter*> sims;
    for (int i = 1; i <= 4; ++i) {
        const QString strAddr = QStringLiteral("127.0.37.%1").arg(i);
        auto* pSim = new SimPrinter(strAddr);
        // Printers 3 and 4 get the KP4410 PPD and only a status command; printers 1 and 2 also get
        // a serial, cartridge and page count, e.g. printer 2 reports 2000 pages.
        const bool bFrame = i > 2;
        QStringList commands{bFrame ? QStringLiteral("status 1") : QStringLiteral("std-status 0")};
        if (!bFrame)
            commands << QStringLiteral("serial BENCH-%1").arg(i)
                     << QStringLiteral("cartridge C%1").arg(i)
                     << QStringLiteral("pages %1").arg(1000 * i);
        pSim->Start(commands);
        sims.append(pSim);
        cups.AddQueue(QStringLiteral("Q%1").arg(i), QStringLiteral("socket://%1:9100").arg(strAddr),
                      bFrame ? Fixtures::Ppd(Fixtures::c_szPpdKP4410)
                             : Fixtures::Ppd(Fixtures::c_szPpdLowerCaseQuoted));
    }
    const QString strRoot = work.path() + QStringLiteral("/root/");
    QDir().mkpath(strRoot + QStringLiteral("cfg"));
    QDir().mkpath(work.path() + QStringLiteral("/node-exporter"));
    QProcessEnvironment env = cups.Environment();
    env.insert(QStringLiteral("QUORIN_Q381_ROOT"), strRoot);
    env.insert(QStringLiteral("QUORIN_Q381_NODE_EXPORTER_DIR"),
               work.path() + QStringLiteral("/node-exporter/"));
    env.remove(QStringLiteral("QUORIN_Q381_LOG"));
    // Every service runs through the same link name, qbenchsvc, whatever its own path.
    QFile::link(service.strPath, work.path() + QStringLiteral("/qbenchsvc"));
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(work.path());
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start(work.path() + QStringLiteral("/qbenchsvc"), QStringList());
    proc.waitForStarted(10000);
    // If the start failed this is 0, /proc reads fail and the CPU and byte figures come out as 0
    // or differences of -1.
    const qint64 pid = proc.processId();
    // Every printer starts unknown with a 10 s cycle: let them all answer first.
    QThread::sleep(15);
    const QString strDb = strRoot + QStringLiteral("cfg/history.db");
    // The fingerprint is taken after the 15 s settling time, so history written while the printers
    // first answer does not count as idle writing.
    const QByteArray baDb = FileState(strDb);
    const double dCpu0 = Cpu(pid);
    const qint64 iCtx0 = ContextSwitches(pid);
    const qint64 iBytes0 = WrittenBytes(pid);
    QElapsedTimer timer;
    timer.start();
    QThread::sleep(static_cast<unsigned long>(iSeconds));
    // Rates divide by the measured elapsed time, not iSeconds, since a sleep can overrun; a 60 s
    // window gives dMinutes close to 1.0.
    const double dMinutes = timer.elapsed() / 60000.0;
    r.dCpuPerMin = (Cpu(pid) - dCpu0) / dMinutes;
    r.dWakeups = (ContextSwitches(pid) - iCtx0) / (dMinutes * 60.0);
    r.iBytesPerMin = static_cast<qint64>((WrittenBytes(pid) - iBytes0) / dMinutes);
    r.bHistoryFile = QFileInfo::exists(strDb);
    r.bHistoryChanged = FileState(strDb) != baDb;

    // Only the caller that passes a latency vector gets this phase, and only when a history file
    // exists to poll.
    if (pLatency != nullptr && r.bHistoryFile) {
        // A busy printer is asked every second; each jam is timed from its status file to the
        // history file.
        SimPrinter* pSim = sims.first();
        pSim->Command(QStringLiteral("std-status 2"));
        const QString strStatus = strRoot + QStringLiteral("cfg/Q1.dat");
        QThread::sleep(3);
        for (int i = 0; i < 10; ++i) {
            // Even steps raise an error and odd steps clear it, so each of the ten steps is a
            // change: five raised, five cleared.
            const bool bJam = i % 2 == 0;
            const QByteArray before = FileState(strStatus);
            pSim->Command(bJam ? QStringLiteral("errors 0x11B0") : QStringLiteral("errors none"));
            QElapsedTimer wait;
            wait.start();
            // Waits up to 20 s for the service to rewrite the printer's status file; the latency
            // timer starts only after that, so the printer's polling delay is not counted.
            while (FileState(strStatus) == before && wait.elapsed() < 20000)
                QThread::msleep(2);
            QElapsedTimer t;
            t.start();
            bool bSeen = false;
            while (!bSeen && t.elapsed() < 10000) {
                // Each try opens its own reading connection, which is closed at the end of the
                // loop body.
                HistoryDb::Connection db;
                if (HistoryDb::OpenForReading(db, strDb) == HistoryDb::enReadOpen::Ok) {
                    HistoryDb::Statement st(
                        db, "SELECT count(*) FROM event WHERE kind = 1 AND end IS NULL");
                    // A raised step is seen when at least one open kind-1 event exists; a cleared
                    // step is seen when none do.
                    bSeen = st.Next() && (st.Int(0) > 0) == bJam;
                }
                if (!bSeen)
                    QThread::msleep(2);
            }
            // A step not seen within 10 s is recorded as 1e9 ms, so the maximum misses the 1000 ms
            // goal.
            pLatency->append(bSeen ? static_cast<double>(t.nsecsElapsed()) / 1e6 : 1e9);
        }
    }
    // The service stops before the simulated printers are deleted.
    proc.terminate();
    proc.waitForFinished(10000);
    qDeleteAll(sims);
    return r;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool);
    int iSeconds = 60;
    bool bIdle = true;
    QList<stService> services;
    const QStringList args = app.arguments();
    // Options not listed here, and options missing their value, are ignored.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            iSeconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--service") && i + 1 < args.size())
            AddServiceOption(args[++i], services);
        else if (args[i] == QLatin1String("--skip-idle"))
            bIdle = false;
    }
    DefaultService(services, QStringLiteral(QUORIN_BINARY_DIR));

    QVector<double> latency;
    QList<stIdle> idle;
    if (bIdle) {
        std::printf("idle: 4 printers ready, nothing changes, %d s window per service\n", iSeconds);
        std::printf("%-8s %12s %11s %14s %14s\n", "service", "cpu_s/min", "wakeups/s",
                    "written_B/min", "history_file");
        for (const stService& s : services) {
            // Comparing addresses marks the last entry of the list; only that service's run
            // measures latency.
            const bool bLast = &s == &services.last();
            const stIdle r = IdleRun(s, iSeconds, bLast ? &latency : nullptr);
            idle.append(r);
            std::printf("%-8s %12.3f %11.2f %14lld %14s\n", qPrintable(r.strLabel), r.dCpuPerMin,
                        r.dWakeups, static_cast<long long>(r.iBytesPerMin),
                        !r.bHistoryFile ? "none" : (r.bHistoryChanged ? "CHANGED" : "unchanged"));
            std::fflush(stdout);
        }
    }

    // A year of history for 4 printers.
    QTemporaryDir work;
    const QString strRoot = work.path() + QStringLiteral("/root/");
    QDir().mkpath(strRoot + QStringLiteral("cfg"));
    // The root is set in this process before HistoryFile is asked for, so the generated file and
    // the later reads use this root.
    qputenv("QUORIN_Q381_ROOT", QFile::encodeName(strRoot));
    const QString strDb = QuorinPaths::HistoryFile();
    QElapsedTimer genTimer;
    genTimer.start();
    QProcess gen;
    gen.start(QStringLiteral(QUORIN_BINARY_DIR "/tools/history-gen/quorin-history-gen"),
              {QStringLiteral("--file"), strDb, QStringLiteral("--days"), QStringLiteral("365"),
               QStringLiteral("A=YEAR-A"), QStringLiteral("B=YEAR-B"), QStringLiteral("C=YEAR-C"),
               QStringLiteral("D=net:127.0.37.9=Quorin KP4410")});
    // The generator gets up to ten minutes; its fifth output line is printed, or an empty one if
    // it wrote fewer lines.
    gen.waitForFinished(600000);
    const QByteArray baGen = gen.readAllStandardOutput();
    const qint64 iSize = QFileInfo(strDb).size();
    std::printf("\nyear: %s", baGen.split('\n').value(4).constData());
    std::printf(" (generated in %.1f s)\n", genTimer.elapsed() / 1000.0);

    stPrinterManager record;
    record.stInfo.strName = QStringLiteral("A");
    record.stInfo.enType = QStringLiteral("quorin kp5510 pro");
    record.stInfo.iConnectType = CONNECT_TYPE_NETWORK;
    record.stInfo.strPort = QStringLiteral("127.0.37.8");
    QVector<double> open;
    // Each of seven opens times construction, show, one round of events and a grab that paints the
    // view into a pixmap; the median of seven is the fourth-fastest.
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        auto* pDetails = new PrinterDetails(record, 1);
        pDetails->show();
        QApplication::processEvents();
        const QPixmap pm = pDetails->grab();
        open.append(static_cast<double>(t.nsecsElapsed()) / 1e6);
        delete pDetails;
    }
    QVector<double> forecastAll;
    QVector<double> forecastCompute;
    const qint64 tNow = QDateTime::currentSecsSinceEpoch();
    // Each of the 21 runs times Forecast whole, then loads the samples outside the timer and times
    // Compute alone over them; the median is the eleventh value.
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        stTonerForecast f;
        ToolHistory::Forecast(QStringLiteral("A"), tNow, f);
        forecastAll.append(static_cast<double>(t.nsecsElapsed()) / 1e6);
        const stQueueHistory h = ToolHistory::Load(
            QStringLiteral("A"), tNow - ToolHistory::c_iReadDays * c_iSecondsPerDay);
        t.restart();
        const stTonerForecast fAll = TonerForecast::Compute(h.samples, tNow);
        forecastCompute.append(static_cast<double>(t.nsecsElapsed()) / 1e6);
        // The sample count and both forecast texts are printed from the first run only.
        if (i == 0)
            std::printf(
                "printer A: %d samples a year; forecast \"%s\" (over all of them: \"%s\")\n",
                h.samples.size(), qPrintable(ToolHistory::ForecastText(f)),
                qPrintable(ToolHistory::ForecastText(fAll)));
    }

    std::printf("\ngoals:\n");
    // With one service there is nothing to compare, so these lines are left out; with more, the
    // first and last are set side by side.
    if (idle.size() >= 2) {
        const stIdle& a = idle.first();
        const stIdle& b = idle.last();
        std::printf("  idle CPU %s %.3f vs %s %.3f s/min, wake-ups %.2f vs %.2f /s: equal within "
                    "noise (read them)\n",
                    qPrintable(a.strLabel), a.dCpuPerMin, qPrintable(b.strLabel), b.dCpuPerMin,
                    a.dWakeups, b.dWakeups);
        std::printf("  written per idle minute: %s %lld B, %s %lld B (the service's heartbeat; "
                    "difference %lld B)\n",
                    qPrintable(a.strLabel), static_cast<long long>(a.iBytesPerMin),
                    qPrintable(b.strLabel), static_cast<long long>(b.iBytesPerMin),
                    static_cast<long long>(b.iBytesPerMin - a.iBytesPerMin));
    }
    if (!idle.isEmpty()) {
        const stIdle& b = idle.last();
        // Met only when the history file exists and its fingerprint stayed the same; no file
        // counts as missed.
        std::printf("  history file written per idle minute: %s (goal 0 bytes) %s\n",
                    b.bHistoryChanged ? "some" : "0 bytes",
                    Verdict(b.bHistoryFile && !b.bHistoryChanged));
    }
    if (!latency.isEmpty()) {
        const double dMax = *std::max_element(latency.begin(), latency.end());
        std::printf(
            "  status change to history: median %.1f ms, max %.1f ms (goal <= 1000 ms) %s\n",
            Median(latency), dMax, Verdict(dMax <= 1000));
    }
    std::printf("  year of 4 printers: %.2f MB (goal <= 16 MB) %s\n", iSize / 1048576.0,
                Verdict(iSize <= 16LL * 1048576));
    // The open vector always holds seven values at this point.
    const double dOpenMax = *std::max_element(open.begin(), open.end());
    std::printf("  details view with plot open: median %.1f ms, max %.1f ms (goal <= 300 ms) %s\n",
                Median(open), dOpenMax, Verdict(dOpenMax <= 300));
    std::printf("  forecast: open, read and compute median %.2f ms; compute over the whole year "
                "%.2f ms (goal <= 10 ms) %s\n",
                Median(forecastAll), Median(forecastCompute), Verdict(Median(forecastAll) <= 10));
    // Returns 0 whatever the verdicts.
    return 0;
}
