// End to end: queue names that a shell would run as commands (frame printer on 127.0.0.66, ready,
// so the service asks CUPS every 100 ms whether each queue prints). Nothing of the names runs.
// And an idle queue whose name holds the word "printing" (127.0.0.67) is not taken as printing.
#include "servicerig.h"

#include <QDirIterator>
#include <QtTest>

class TestNetworkShellNames : public QObject {
    Q_OBJECT

private slots:
    void namesNeverRun();
};

void TestNetworkShellNames::namesNeverRun() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    SimPrinter sim(QStringLiteral("127.0.0.66"));
    QVERIFY2(sim.Start({QStringLiteral("status 1")}), qPrintable(rig.Why(sim)));
    // Each would create a file named qnN in the working directory of a shell it reached.
    const QStringList names{
        QStringLiteral("k$(touch${IFS}qn1)"), QStringLiteral("k`touch${IFS}qn2`"),
        QStringLiteral("k;touch${IFS}qn3"),   QStringLiteral("k|touch${IFS}qn4"),
        QStringLiteral("k&touch${IFS}qn5"),
    };
    for (const QString& name : names)
        QVERIFY2(rig.AddQueue(name, sim.Address(), true), qPrintable(rig.Error()));
    SimPrinter simWord(QStringLiteral("127.0.0.67"));
    QVERIFY2(rig.AddPrinter(
                 {&simWord, QStringLiteral("printing-room"), {QStringLiteral("status 1")}, true}),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    // Every queue was asked once (its status file has its name), then idles as ready with the
    // printing test running.
    for (const QString& name : names) {
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(rig.StatusPath(name)); }, 40000),
                 qPrintable(name + rig.Why(sim)));
    }
    QTest::qWait(3000);
    QVERIFY(rig.ServiceLog().contains("try to connect k$(touch${IFS}qn1)"));

    // The word in the queue's name is no printing job: after the first request the ready
    // printer is asked only every 10 s as an idle one, not every second as a printing one.
    QVERIFY2(simWord.WaitForEvents(QStringLiteral("query zr"), 1, 20000),
             qPrintable(rig.Why(simWord)));
    QTest::qWait(16000);
    const int iQueries = simWord.Events(QStringLiteral("query")).size();
    QVERIFY2(iQueries >= 1 && iQueries <= 2, qPrintable(rig.Why(simWord)));

    const QStringList dirs{rig.Service().WorkDir(), rig.Cups().ServerRoot(), QDir::currentPath()};
    for (const QString& dir : dirs) {
        QDirIterator it(dir, {QStringLiteral("qn*")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }
}

QTEST_GUILESS_MAIN(TestNetworkShellNames)
#include "test_network_shellnames.moc"
