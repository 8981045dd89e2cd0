// End to end: failed network requests in a row (frame printer on 127.0.0.62). Five failures
// and a success keep the file and start the count again; the sixth failure in a row deletes
// the file and publishes the printer off-line, which slows its polling to the off-line pace.
#include "servicerig.h"

#include <QElapsedTimer>
#include <QtTest>

class TestNetworkFailures : public QObject {
    Q_OBJECT

private slots:
    void sixFailuresInARow();
};

void TestNetworkFailures::sixFailuresInARow() {
    ServiceRig rig;
    SimPrinter sim(QStringLiteral("127.0.0.62"));
    QVERIFY2(rig.Start({{&sim, QStringLiteral("NETFAIL"), {QStringLiteral("status 3")}, true}}),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    const QString name = QStringLiteral("NETFAIL");

    // Busy and answering: asked every second.
    QVERIFY2(sim.WaitForEvents(QStringLiteral("reply"), 3, 60000), qPrintable(rig.Why(sim)));
    QVERIFY(QFile::exists(rig.StatusPath(name)));

    // Five failures, then an answer: the file stays throughout.
    QVERIFY(sim.Command(QStringLiteral("silent")));
    int iSilent = sim.Events(QStringLiteral("silent")).size();
    QVERIFY(sim.WaitForEvents(QStringLiteral("silent"), iSilent + 5, 90000));
    QVERIFY(sim.Command(QStringLiteral("answer")));
    const int iReplies = sim.Events(QStringLiteral("reply")).size();
    QVERIFY(sim.WaitForEvents(QStringLiteral("reply"), iReplies + 1, 10000));
    QVERIFY(QFile::exists(rig.StatusPath(name)));

    // Silent again: the count started again from 0, so the file goes only with the sixth
    // failure of this new row, and not before.
    QVERIFY(sim.Command(QStringLiteral("silent")));
    iSilent = sim.Events(QStringLiteral("silent")).size();
    int iSeenWhenGone = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000) {
        if (!QFile::exists(rig.StatusPath(name))) {
            iSeenWhenGone = sim.Events(QStringLiteral("silent")).size() - iSilent;
            break;
        }
        QTest::qWait(100);
    }
    QCOMPARE(iSeenWhenGone, 6);

    // Off-line now: the next request follows with the rest of the busy cycle, the one after
    // that only after the off-line cycle, whose ten job checks wait 1 s each instead of 100 ms
    // (both cycles also hold a 2 s time-out and ten job checks, which a loaded machine slows).
    QVERIFY(sim.WaitForEvents(QStringLiteral("silent"), iSilent + 8, 60000));
    const QList<SimPrinter::stEvent> silent = sim.Events(QStringLiteral("silent"));
    const qint64 gapBusy = silent.at(iSilent + 5).iMs - silent.at(iSilent + 4).iMs;
    const qint64 gapOffline = silent.at(iSilent + 7).iMs - silent.at(iSilent + 6).iMs;
    QVERIFY2(gapOffline >= 9000, qPrintable(rig.Why(sim)));
    QVERIFY2(gapOffline - gapBusy >= 6000, qPrintable(rig.Why(sim)));
    QVERIFY(!QFile::exists(rig.StatusPath(name)));
    QVERIFY(rig.ServiceLog().contains("connect NETFAIL fail, ret = -5"));

    // Answering again brings the file back.
    QVERIFY(sim.Command(QStringLiteral("answer")));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(rig.StatusPath(name)); }, 40000));
}

QTEST_GUILESS_MAIN(TestNetworkFailures)
#include "test_network_failures.moc"
