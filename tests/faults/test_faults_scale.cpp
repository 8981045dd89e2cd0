// 64 queues at once, on eight simulated printers (four frame printers, four of the older
// protocol; eight queues each): every printer gets its status file and a live row in the tool,
// and the threads and the CPU time of both programs stay bounded (one status worker per queue
// plus a few of the framework's; well under one core for the programs themselves). The
// figures go to the test's output as "figure:" lines.
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <unistd.h>

#include <memory>
#include <vector>

namespace {

struct stUsage {
    long iThreads = 0;
    double dSelfS = 0;     // CPU seconds of the process itself
    double dChildrenS = 0; // CPU seconds of its children that ended
};

stUsage Usage(qint64 pid) {
    stUsage u;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Threads:"))
                u.iThreads = line.mid(8).trimmed().toLong();
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray all = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold spaces.
        const QList<QByteArray> f = all.mid(all.lastIndexOf(')') + 2).split(' ');
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        if (f.size() > 14) {
            u.dSelfS = (f.at(11).toDouble() + f.at(12).toDouble()) / hz;
            u.dChildrenS = (f.at(13).toDouble() + f.at(14).toDouble()) / hz;
        }
    }
    return u;
}

} // namespace

class TestFaultsScale : public QObject {
    Q_OBJECT

private slots:
    void sixtyFourQueues();
};

void TestFaultsScale::sixtyFourQueues() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    std::vector<std::unique_ptr<SimPrinter>> sims;
    for (int s = 0; s < 8; ++s) {
        sims.emplace_back(new SimPrinter(QStringLiteral("127.0.9.%1").arg(100 + s)));
        const QStringList state =
            s < 4
                ? QStringList{QStringLiteral("status 3"), QStringLiteral("toner 50")}
                : QStringList{QStringLiteral("std-status 2"), QStringLiteral("supply 0x1000=5000")};
        QVERIFY(sims.back()->Start(state));
    }
    QStringList names;
    for (int i = 0; i < 64; ++i) {
        const int s = i % 8;
        const QString name = s < 4 ? QStringLiteral("KP4410_s%1").arg(i, 2, 10, QLatin1Char('0'))
                                   : QStringLiteral("std_s%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY2(rig.AddQueue(name, sims.at(s)->Address(), s < 4), qPrintable(rig.Error()));
        names << name;
    }
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(rig.StartTool(), qPrintable(rig.Error()));

    QElapsedTimer timer;
    timer.start();
    QStringList missing = names;
    while (!missing.isEmpty() && timer.elapsed() < 240000) {
        for (int i = missing.size() - 1; i >= 0; --i)
            if (QFile::exists(rig.StatusPath(missing.at(i))))
                missing.removeAt(i);
        QTest::qWait(500);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no status for ") + missing.join(' ')));
    const qint64 iAllFilesMs = timer.elapsed();
    QStringList offline = names;
    while (!offline.isEmpty() && timer.elapsed() < 360000) {
        for (int i = offline.size() - 1; i >= 0; --i) {
            const stToolRow row = rig.LastRow(offline.at(i));
            if (row.bFound && row.strStatus != QStringLiteral("脱机"))
                offline.removeAt(i);
        }
        QTest::qWait(500);
    }
    QVERIFY2(offline.isEmpty(), qPrintable(QStringLiteral("no live row for ") + offline.join(' ')));
    const qint64 iAllRowsMs = timer.elapsed();

    // Steady state: 20 s of both programs.
    const qint64 svc = rig.Service().Pid();
    const qint64 tool = rig.ToolPid();
    const stUsage svc0 = Usage(svc), tool0 = Usage(tool);
    QElapsedTimer window;
    window.start();
    long iSvcThreads = 0, iToolThreads = 0;
    while (window.elapsed() < 20000) {
        iSvcThreads = qMax(iSvcThreads, Usage(svc).iThreads);
        iToolThreads = qMax(iToolThreads, Usage(tool).iThreads);
        QTest::qWait(500);
    }
    const double seconds = window.elapsed() / 1000.0;
    const stUsage svc1 = Usage(svc), tool1 = Usage(tool);
    const double svcCpu = (svc1.dSelfS - svc0.dSelfS) / seconds;
    const double childCpu = (svc1.dChildrenS - svc0.dChildrenS) / seconds;
    const double toolCpu = (tool1.dSelfS - tool0.dSelfS) / seconds;
    qInfo("figure: 64 queues: all status files after %.1f s, all rows live after %.1f s",
          iAllFilesMs / 1000.0, iAllRowsMs / 1000.0);
    qInfo("figure: 64 queues: service threads max %ld, CPU %.0f%% of one core, its lpstat "
          "children %.0f%%",
          iSvcThreads, svcCpu * 100, childCpu * 100);
    qInfo("figure: 64 queues: tool threads max %ld, CPU %.0f%% of one core", iToolThreads,
          toolCpu * 100);

    QVERIFY2(iSvcThreads > 64 && iSvcThreads <= 64 + 16, qPrintable(QString::number(iSvcThreads)));
    QVERIFY2(iToolThreads > 64 && iToolThreads <= 64 + 16,
             qPrintable(QString::number(iToolThreads)));
    QVERIFY2(svcCpu < 1.0, qPrintable(QString::number(svcCpu)));
    QVERIFY2(toolCpu < 0.5, qPrintable(QString::number(toolCpu)));
    QVERIFY2(rig.ServiceRunning() && rig.ToolRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

QTEST_GUILESS_MAIN(TestFaultsScale)
#include "test_faults_scale.moc"
