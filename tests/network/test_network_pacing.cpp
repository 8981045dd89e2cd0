// End to end: a ready network printer (frame printer on 127.0.0.63) is asked every 10 s while
// its queue is idle and every second once CUPS reports the queue printing; a job
// cancelled in CUPS while printing sends the printer one cancel datagram. A ready printer whose
// queue stays idle (127.0.25.10-11) and then falls silent goes off-line, or reports a paper jam
// that shows in its status file, within its 10 s idle pace and the failure rule's retries.
#include "servicerig.h"
#include "tcpsink.h"

#include <QElapsedTimer>
#include <QtTest>

class TestNetworkPacing : public QObject {
    Q_OBJECT

private slots:
    void readyPrinterPacing();
    void idlePrinterChanges_data();
    void idlePrinterChanges();
};

void TestNetworkPacing::readyPrinterPacing() {
    const QString address = QStringLiteral("127.0.0.63");
    const QString name = QStringLiteral("PACE");
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    TcpSink sink; // keeps a job printing
    QVERIFY(sink.Listen(address, 9100));
    SimPrinter sim(address); // ready
    QVERIFY2(rig.AddPrinter({&sim, name, {QStringLiteral("status 1")}, true}),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    // Asked once while nothing is known (off-line), then found ready: while the queue is idle
    // it is asked only every 10 s (the first request, one about 10 s later, none more within
    // 15 s).
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query zr"), 1, 20000), qPrintable(rig.Why(sim)));
    QTest::qWait(15000);
    const int iIdleQueries = sim.Events(QStringLiteral("query")).size();
    QVERIFY2(iIdleQueries >= 2 && iIdleQueries <= 3, qPrintable(rig.Why(sim)));
    const QList<SimPrinter::stEvent> idle = sim.Events(QStringLiteral("query"));
    for (int i = 1; i < idle.size(); ++i)
        QVERIFY2(idle.at(i).iMs - idle.at(i - 1).iMs >= 9000, qPrintable(rig.Why(sim)));

    // Printing: asked about every second (plus the cycle's ten job checks, slower when the
    // machine is loaded).
    QString jobId;
    QVERIFY2(rig.Cups().SubmitRawJob(name, QByteArray(64 * 1024, 'x'), &jobId),
             qPrintable(rig.Cups().LastError()));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query zr"), 5, 45000), qPrintable(rig.Why(sim)));
    const QList<SimPrinter::stEvent> queries = sim.Events(QStringLiteral("query zr"));
    for (int i = 2; i < queries.size(); ++i) {
        const qint64 gap = queries.at(i).iMs - queries.at(i - 1).iMs;
        QVERIFY2(gap >= 500 && gap <= 8000, qPrintable(rig.Why(sim)));
    }

    // Cancelled in CUPS while printing: one cancel datagram, exactly the 8 bytes.
    QVERIFY(rig.Cups().Cancel(jobId));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 15000), qPrintable(rig.Why(sim)));
    QTest::qWait(3000);
    const QList<SimPrinter::stEvent> cancels = sim.Events(QStringLiteral("cancel"));
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(cancels.first().strText, QStringLiteral("cancel a13400000000f903"));

    // Idle again: the requests slow down to every 10 s.
    QVERIFY2(sim.WaitForQuiet(QStringLiteral("query"), 5000, 30000), qPrintable(rig.Why(sim)));
}

void TestNetworkPacing::idlePrinterChanges_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("fileGone"); // else: the file shows a reply sent after the command
    QTest::addColumn<int>("boundMs");

    // Silent: the next idle request (10 s) fails, then five more 1 s after each failed one
    // (each waits 2 s for its answer): about 27 s at most, where a 10 s pace takes over 70 s.
    QTest::newRow("falls silent: off-line, file removed")
        << QStringLiteral("127.0.25.10") << QStringLiteral("silent") << true << 45000;
    // Paper jam inside (0x11B0): at the next idle request.
    QTest::newRow("paper jam: shown in the status file")
        << QStringLiteral("127.0.25.11") << QStringLiteral("error 0x11B0") << false << 20000;
}

void TestNetworkPacing::idlePrinterChanges() {
    QFETCH(QString, address);
    QFETCH(QString, command);
    QFETCH(bool, fileGone);
    QFETCH(int, boundMs);
    const QString name = QStringLiteral("IDLE");
    ServiceRig rig;
    SimPrinter sim(address);
    QVERIFY2(rig.Start({{&sim, name, {QStringLiteral("status 1")}, true}}),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    // Found ready and idle; a few seconds into its idle pace.
    QVERIFY2(sim.WaitForEvents(QStringLiteral("reply"), 1, 30000), qPrintable(rig.Why(sim)));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(rig.StatusPath(name)); }, 10000));
    QTest::qWait(3000);

    const int iReplies = sim.Replies().size();
    QVERIFY(sim.Command(command));
    QElapsedTimer timer;
    timer.start();
    const auto changed = [&] {
        if (fileGone)
            return !QFile::exists(rig.StatusPath(name));
        sim.Pump();
        const QByteArray file = rig.ReadStatus(name);
        const QList<QByteArray> replies = sim.Replies();
        for (int i = iReplies; i < replies.size(); ++i) {
            if (file == QByteArray(7, '\0') + replies.at(i))
                return true;
        }
        return false;
    };
    QVERIFY2(QTest::qWaitFor(changed, boundMs + 30000), qPrintable(rig.Why(sim)));
    QVERIFY2(timer.elapsed() <= boundMs,
             qPrintable(QString::number(timer.elapsed()) + QLatin1Char(' ') + rig.Why(sim)));
    if (fileGone)
        QVERIFY(rig.ServiceLog().contains("connect IDLE fail, ret = -5"));
}

QTEST_GUILESS_MAIN(TestNetworkPacing)
#include "test_network_pacing.moc"
