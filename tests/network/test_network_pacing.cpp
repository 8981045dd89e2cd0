// End to end: a ready network printer (frame printer on 127.0.0.63) is not asked while its
// queue is idle and is asked every second once lpstat reports the queue printing; a job
// cancelled in CUPS while printing sends the printer one cancel datagram.
#include "servicerig.h"
#include "tcpsink.h"

#include <QtTest>

class TestNetworkPacing : public QObject {
    Q_OBJECT

private slots:
    void readyPrinterAskedOnlyWhilePrinting();
};

void TestNetworkPacing::readyPrinterAskedOnlyWhilePrinting() {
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

    // Asked once while nothing is known (off-line), then found ready: no more requests while
    // the queue is idle (the off-line cycle's 10 s, then 5 s of idling).
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query zr"), 1, 20000), qPrintable(rig.Why(sim)));
    QTest::qWait(15000);
    QCOMPARE(sim.Events(QStringLiteral("query")).size(), 1);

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

    // Idle again: the requests stop.
    QVERIFY2(sim.WaitForQuiet(QStringLiteral("query"), 5000, 30000), qPrintable(rig.Why(sim)));
}

QTEST_GUILESS_MAIN(TestNetworkPacing)
#include "test_network_pacing.moc"
