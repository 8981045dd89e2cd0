// Idle cost of the CUPS watcher: a private scheduler with N idle queues, first alone, then with
// the watcher following it. Prints the scheduler's CPU per minute in both windows and the
// watcher thread's CPU per minute (schedstat) and wake-ups (context switches) per second.
#include "fixtures.h"
#include "privatecups.h"
#include "trdcupswatch.h"
#include "workerthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>

#include <cstdio>

namespace {

// One cumulative reading of a process or thread; each figure printed later is the difference of
// two readings taken a window apart.
struct stCost {
    double dCpuS = 0;       // on a CPU
    quint64 dwSwitches = 0; // voluntary + involuntary
};

// Takes a /proc directory of either a process or one of its tasks. A file that cannot be opened
// leaves its field at zero. Every status line containing "ctxt_switches:" is summed, so voluntary
// and involuntary switches both count.
stCost Read(const QString& strDir) {
    stCost cost;
    // Time on a CPU in nanoseconds, the first field of schedstat.
    QFile schedstat(strDir + QStringLiteral("/schedstat"));
    if (schedstat.open(QIODevice::ReadOnly))
        cost.dCpuS = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    QFile status(strDir + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& baLine : status.readAll().split('\n')) {
            if (baLine.contains("ctxt_switches:"))
                cost.dwSwitches += baLine.mid(baLine.indexOf(':') + 1).trimmed().toULongLong();
        }
    }
    return cost;
}

// Thread ids of this process. The set taken before the watcher starts, compared with one taken
// after, finds the watcher's thread.
QSet<QString> Tasks() {
    const QStringList list =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int iQueues = args.size() > 1 ? args.at(1).toInt() : 1;
    const int iSeconds = args.size() > 2 ? args.at(2).toInt() : 30;
    const int iIdlePaceMs = args.size() > 3 ? args.at(3).toInt() : 1000;

    PrivateCups cups;
    if (!cups.Start()) {
        fprintf(stderr, "%s\n", qPrintable(cups.LastError()));
        return 1;
    }
    cups.ApplyToThisProcess();
    for (int i = 0; i < iQueues; ++i) {
        if (!cups.AddQueue(QStringLiteral("bench%1").arg(i),
                           QStringLiteral("socket://127.0.15.250:9100"),
                           Fixtures::Ppd(Fixtures::c_szPpdKP4410))) {
            fprintf(stderr, "%s\n", qPrintable(cups.LastError()));
            return 1;
        }
    }
    // The scheduler's own /proc directory, so its CPU and switches are read apart from this
    // process.
    const QString strCupsd = QStringLiteral("/proc/%1").arg(cups.SchedulerPid());
    // The baseline window starts 3 s after the last queue was added.
    QThread::sleep(3);
    const stCost baseStart = Read(strCupsd);
    QThread::sleep(static_cast<unsigned long>(iSeconds));
    const stCost baseEnd = Read(strCupsd);

    const QSet<QString> setBefore = Tasks();
    TrdCupsWatch watch;
    // The idle pace comes from the third argument and defaults to 1000 ms.
    watch.SetPullPace(100, iIdlePaceMs);
    WorkerThread<TrdCupsWatch> running(watch, 20000);
    QThread::sleep(3);
    QString strTask;
    // Any thread absent before the watcher started counts as the watcher's. If several appear,
    // whichever the set yields last is kept.
    for (const QString& strId : Tasks()) {
        if (!setBefore.contains(strId))
            strTask = QStringLiteral("/proc/self/task/") + strId;
    }
    // Fails when the watcher has not synced within the 3 s wait, or when no new thread was found
    // to measure.
    if (!watch.HasSynced() || strTask.isEmpty()) {
        fprintf(stderr, "the watcher did not sync\n");
        return 1;
    }
    const stCost cupsStart = Read(strCupsd);
    const stCost watchStart = Read(strTask);
    const quint64 dwPullsStart = watch.PullCount();
    QThread::sleep(static_cast<unsigned long>(iSeconds));
    const stCost cupsEnd = Read(strCupsd);
    const stCost watchEnd = Read(strTask);
    const quint64 dwPulls = watch.PullCount() - dwPullsStart;

    // Scales a window to one minute: a 30 s window gives a factor of 2, so 0.05 CPU s measured
    // prints as 0.100 CPU s/min. Wake-ups per second divide the switch difference by the window
    // length instead.
    const double dPerMinute = 60.0 / iSeconds;
    printf("queues %d, idle pace %d ms, %d s windows\n", iQueues, iIdlePaceMs, iSeconds);
    printf("scheduler alone:        %.3f CPU s/min, %.2f wake-ups/s\n",
           (baseEnd.dCpuS - baseStart.dCpuS) * dPerMinute,
           double(baseEnd.dwSwitches - baseStart.dwSwitches) / iSeconds);
    printf("scheduler with watcher: %.3f CPU s/min, %.2f wake-ups/s\n",
           (cupsEnd.dCpuS - cupsStart.dCpuS) * dPerMinute,
           double(cupsEnd.dwSwitches - cupsStart.dwSwitches) / iSeconds);
    printf("watcher thread:         %.3f CPU s/min, %.2f wake-ups/s, %.2f pulls/s\n",
           (watchEnd.dCpuS - watchStart.dCpuS) * dPerMinute,
           double(watchEnd.dwSwitches - watchStart.dwSwitches) / iSeconds,
           double(dwPulls) / iSeconds);
    return 0;
}
