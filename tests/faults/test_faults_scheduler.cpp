// The CUPS scheduler stopped and restarted while a job prints: a ready frame printer is asked
// for its status only while its queue prints. The service survives the scheduler's absence,
// asks again once a job prints after the restart, and a cancel made in CUPS after the restart
// still reaches the printer.
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"
#include "tcpsink.h"

#include <QRegularExpression>
#include <QtTest>

class TestFaultsScheduler : public QObject {
    Q_OBJECT

private slots:
    void schedulerRestartedWhileJobsPrint();
    void serviceStartedWithoutScheduler();
};

void TestFaultsScheduler::schedulerRestartedWhileJobsPrint() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    const QString address = QStringLiteral("127.0.9.77");
    TcpSink sink;
    QVERIFY(sink.Listen(address));
    SimPrinter sim(address);
    const QString name = QStringLiteral("KP4410_sched");
    QVERIFY2(rig.AddPrinter(
                 {&sim, name, {QStringLiteral("status 1"), QStringLiteral("toner 70")}, true}),
             qPrintable(rig.Error()));
    QString job;
    QVERIFY(rig.Cups().SubmitRawJob(name, QByteArray(4096, 'j'), &job));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    // The printer's toner byte in the status file (the frame's last byte).
    auto toner = [&] {
        const QByteArray file = rig.ReadFile(rig.StatusPath(name));
        return file.size() > 36 ? static_cast<int>(static_cast<quint8>(file.at(file.size() - 1)))
                                : -1;
    };
    QVERIFY2(WaitUntil([&] { return toner() == 70; }, 60000),
             qPrintable(sim.Diagnostics().right(3000) + rig.Why()));
    QVERIFY(sim.Command(QStringLiteral("toner 40")));
    QVERIFY2(WaitUntil([&] { return toner() == 40; }, 30000), qPrintable(rig.Why()));

    // The scheduler goes away for a while.
    rig.Cups().Stop();
    QVERIFY(sim.Command(QStringLiteral("toner 30")));
    QTest::qWait(8000);
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));

    // Back, and printing again (whether the interrupted job survives is the scheduler's
    // affair; a new one is sent): the printer is asked again.
    QVERIFY2(rig.Cups().Start(), qPrintable(rig.Cups().LastError()));
    QVERIFY(rig.Cups().SubmitRawJob(name, QByteArray(4096, 'k'), &job));
    QVERIFY2(WaitUntil([&] { return toner() == 30; }, 90000),
             qPrintable(sim.Diagnostics().right(3000) + rig.Why()));

    // A cancel made in CUPS now for the job that prints still reaches the printer. Which job
    // prints is the scheduler's affair (the interrupted one may be restarted ahead of the new
    // one); a job cancelled while it waits sends nothing, so the printing one is cancelled, once
    // the service has had time to see it printing.
    QString printing;
    const QRegularExpression nowPrinting(QStringLiteral("now printing (\\S+)\\."));
    QVERIFY2(WaitUntil(
                 [&] {
                     const stChildRun run = rig.Cups().RunClient(QStringLiteral("lpstat"),
                                                                 {QStringLiteral("-p"), name});
                     const QRegularExpressionMatch m =
                         nowPrinting.match(QString::fromUtf8(run.baOut));
                     printing = m.hasMatch() ? m.captured(1) : QString();
                     return !printing.isEmpty();
                 },
                 60000),
             qPrintable(rig.Why()));
    QTest::qWait(3000);
    QVERIFY(rig.Cups().Cancel(printing));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 30000),
             qPrintable(sim.Diagnostics().right(3000) + rig.Why()));
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

// The service starts while the scheduler is down: it runs on, finds the queue in the
// configuration files, and once the scheduler is up a cancel made in CUPS reaches the printer.
void TestFaultsScheduler::serviceStartedWithoutScheduler() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    const QString address = QStringLiteral("127.0.9.78");
    TcpSink sink;
    QVERIFY(sink.Listen(address));
    SimPrinter sim(address);
    const QString name = QStringLiteral("KP4410_nosched");
    QVERIFY2(rig.AddPrinter({&sim, name, {QStringLiteral("status 1")}, true}),
             qPrintable(rig.Error()));
    rig.Cups().Stop();
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query"), 1, 15000), qPrintable(rig.Why(sim)));
    QTest::qWait(3000);
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));

    QVERIFY2(rig.Cups().Start(), qPrintable(rig.Cups().LastError()));
    QString job;
    QVERIFY(rig.Cups().SubmitRawJob(name, QByteArray(64 * 1024, 'n'), &job));
    // Printing: asked every second.
    const int iBefore = sim.Events(QStringLiteral("query")).size();
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query"), iBefore + 3, 30000),
             qPrintable(rig.Why(sim)));
    QVERIFY(rig.Cups().Cancel(job));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 30000), qPrintable(rig.Why(sim)));
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

QTEST_GUILESS_MAIN(TestFaultsScheduler)
#include "test_faults_scheduler.moc"
