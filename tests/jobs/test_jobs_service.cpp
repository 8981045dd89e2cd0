// End to end: the real printer-service with a private CUPS scheduler. A busy frame printer
// simulated on 127.0.0.157 (UDP 9300) serves a socket queue whose device is a TCP sink on the
// same address, so a real job stays printing; the job is cancelled with the real cancel command
// and the simulator receives exactly one cancel datagram.
#include "servicerig.h"
#include "tcpsink.h"

#include <QtTest>

class TestJobsService : public QObject {
    Q_OBJECT

private slots:
    void serviceCancelsOnPrinter() {
        const QString address = QStringLiteral("127.0.0.157");
        const QString queue = QStringLiteral("jw_service");
        ServiceRig rig;
        QVERIFY2(rig.Start(), qPrintable(rig.Error()));
        TcpSink sink;
        QVERIFY(sink.Listen(address));
        SimPrinter sim(address); // busy
        QVERIFY2(rig.AddPrinter({&sim, queue, {QStringLiteral("status 3")}, true}),
                 qPrintable(rig.Error()));
        QString id;
        QVERIFY2(rig.Cups().SubmitRawJob(queue, QByteArray(64 * 1024, 'S'), &id),
                 qPrintable(rig.Cups().LastError()));
        QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

        const QByteArray seen = "job[0] status: 1 jobid:" + id.toUtf8() + " ";
        QVERIFY2(QTest::qWaitFor([&] { return rig.ServiceLog().contains(seen); }, 30000),
                 qPrintable(rig.Why(sim)));
        QVERIFY2(sim.Events(QStringLiteral("cancel")).isEmpty(), qPrintable(rig.Why(sim)));

        QVERIFY2(rig.Cups().Cancel(id), qPrintable(rig.Cups().LastError()));
        QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 30000), qPrintable(rig.Why(sim)));
        // Two more status cycles (about a second each) send nothing more.
        const int iQueries = sim.Events(QStringLiteral("query")).size();
        QVERIFY2(sim.WaitForEvents(QStringLiteral("query"), iQueries + 2, 20000),
                 qPrintable(rig.Why(sim)));
        const QList<SimPrinter::stEvent> cancels = sim.Events(QStringLiteral("cancel"));
        QCOMPARE(cancels.size(), 1);
        QCOMPARE(cancels.at(0).strText, QStringLiteral("cancel a13400000000f903"));
        QCOMPARE(rig.ServiceLog().count("Cancel printer NET job:" + queue.toUtf8()), 1);
        QVERIFY(rig.Service().IsRunning());
        rig.Service().Stop();
    }
};

QTEST_GUILESS_MAIN(TestJobsService)
#include "test_jobs_service.moc"
