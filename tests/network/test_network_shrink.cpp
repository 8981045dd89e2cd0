// End to end: the list of queues shrinks and grows again (busy frame printers on 127.0.0.64 and
// 127.0.0.65). The worker of the removed index idles and publishes nothing; when the queue
// comes back the same worker resumes, and no second worker appears for that index.
#include "servicerig.h"

#include <QtTest>

class TestNetworkShrink : public QObject {
    Q_OBJECT

private slots:
    void shrinkAndGrow();
};

void TestNetworkShrink::shrinkAndGrow() {
    ServiceRig rig;
    SimPrinter sim0(QStringLiteral("127.0.0.64"));
    SimPrinter sim1(QStringLiteral("127.0.0.65"));
    QVERIFY2(rig.Start({
                 {&sim0, QStringLiteral("SHR0"), {QStringLiteral("status 3")}, true},
                 {&sim1, QStringLiteral("SHR1"), {QStringLiteral("status 3")}, true},
             }),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    QVERIFY2(sim1.WaitForEvents(QStringLiteral("query zr"), 3, 60000), qPrintable(rig.Why(sim1)));
    QVERIFY(sim0.WaitForEvents(QStringLiteral("query zr"), 3, 30000));

    // Removed: its status file goes with the manager's next pass and its printer is no
    // longer asked.
    QVERIFY2(rig.Cups().RemoveQueue(QStringLiteral("SHR1")), qPrintable(rig.Cups().LastError()));
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(rig.StatusPath(QStringLiteral("SHR1"))); },
                            15000));
    QTest::qWait(3000); // a cycle under way when the list changed ends
    const int iIdle = sim1.Events(QStringLiteral("query")).size();
    const int iOther = sim0.Events(QStringLiteral("query")).size();
    QTest::qWait(5000);
    QVERIFY(sim0.WaitForEvents(QStringLiteral("query"), iOther + 1, 20000));
    QCOMPARE(sim1.Events(QStringLiteral("query")).size(), iIdle);
    QVERIFY(!QFile::exists(rig.StatusPath(QStringLiteral("SHR1"))));

    // Back again: asked again, by one worker only (two would ask twice per cycle).
    QVERIFY2(rig.AddQueue(QStringLiteral("SHR1"), sim1.Address(), true), qPrintable(rig.Error()));
    QVERIFY2(sim1.WaitForEvents(QStringLiteral("query zr"), iIdle + 4, 60000),
             qPrintable(rig.Why(sim1)));
    QVERIFY(QFile::exists(rig.StatusPath(QStringLiteral("SHR1"))));
    const QList<SimPrinter::stEvent> queries = sim1.Events(QStringLiteral("query zr"));
    for (int i = iIdle + 1; i < queries.size(); ++i) {
        const qint64 gap = queries.at(i).iMs - queries.at(i - 1).iMs;
        QVERIFY2(gap >= 500, qPrintable(rig.Why(sim1)));
    }
}

QTEST_GUILESS_MAIN(TestNetworkShrink)
#include "test_network_shrink.moc"
