// End to end: a ready network printer (frame printer on 127.0.0.63) is asked every 10 s while
// its queue is idle and every second once CUPS reports the queue printing; a job
// cancelled in CUPS while printing sends the printer one cancel datagram.
#include "servicerig.h"
#include "tcpsink.h"

#include <QtTest>

class TestNetworkPacing : public QObject {
    Q_OBJECT

private slots:
    void readyPrinterPacing();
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

QTEST_GUILESS_MAIN(TestNetworkPacing)
#include "test_network_pacing.moc"
