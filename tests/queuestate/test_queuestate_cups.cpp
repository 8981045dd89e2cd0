// The real service shows its printers' states on their queues of a private scheduler: what
// every CUPS client reads (an IPP Get-Printer-Attributes, lpstat -l) follows a paper jam and
// its end, the backend's and an administrator's reasons stay, a queue that leaves the list
// and the service's stop take the service's own reasons away, and the package's removal
// (the program's clearing option) does too. Frame printers simulated on 127.0.23.x.
#include "childprocess.h"
#include "fixtures.h"
#include "queueipp.h"
#include "servicerig.h"
#include "simprinter.h"

#include <QtTest>

namespace {

// What lpstat -l -p says of the queue.
QString Lpstat(ServiceRig& rig, const QString& strQueue) {
    return QString::fromUtf8(rig.Cups()
                                 .RunClient(QStringLiteral("lpstat"),
                                            {QStringLiteral("-l"), QStringLiteral("-p"), strQueue})
                                 .baOut);
}

} // namespace

class TestQueueStateCups : public QObject {
    Q_OBJECT

private slots:
    void jamShownAndCleared();
    void clearingOption();
};

void TestQueueStateCups::jamShownAndCleared() {
    ServiceRig rig;
    SimPrinter simJam(QStringLiteral("127.0.23.10"));
    SimPrinter simGone(QStringLiteral("127.0.23.11"));
    const QString jam = QStringLiteral("KP4410_jam");
    const QString gone = QStringLiteral("KP4410_gone");
    // Busy printers are asked every second; the second one is jammed from the start.
    QVERIFY2(
        rig.Start(
            {{&simJam, jam, {QStringLiteral("status 3")}, true},
             {&simGone, gone, {QStringLiteral("status 3"), QStringLiteral("error 0x11C0")}, true}}),
        qPrintable(rig.Error()));
    rig.Cups().ApplyToThisProcess();
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    const auto why = [&](const QString& strQueue) {
        return (QStringLiteral("reasons: ") + QueueReasons(strQueue).join(' ') +
                QStringLiteral("\n") + Lpstat(rig, strQueue) + rig.Why())
            .toUtf8();
    };
    const auto has = [](const QString& strQueue, const QString& strReason) {
        return QueueReasons(strQueue).contains(strReason);
    };
    const QString jamError = QStringLiteral("media-jam-error");
    QVERIFY2(WaitUntil([&] { return has(gone, jamError); }, 60000), why(gone).constData());
    QVERIFY2(Lpstat(rig, gone).contains(QStringLiteral("纸盒内卡纸")), why(gone).constData());

    // The backend's reason while it tries to reach the printer, placed as the scheduler places
    // it for a backend (this scheduler's socket backend gives up on a refused connection
    // without it).
    const QString connecting = QStringLiteral("connecting-to-device");
    QVERIFY(SetReasons(jam, {"connecting-to-device"}));

    // A paper jam: shown beside the backend's reason, with its text in the system's language
    // (the rig's service runs with the C.UTF-8 locale: the product's own Chinese).
    QVERIFY(simJam.Command(QStringLiteral("error 0x11B0")));
    QVERIFY2(WaitUntil([&] { return has(jam, jamError); }, 30000), why(jam).constData());
    QVERIFY2(has(jam, connecting), why(jam).constData());
    QVERIFY2(Lpstat(rig, jam).contains(QStringLiteral("设备内卡纸")), why(jam).constData());

    // An administrator stops the queue (reason paused); the jam is cleared: the jam and its
    // message go, paused stays.
    const stChildRun disable = rig.Cups().RunClient(QStringLiteral("cupsdisable"), {jam});
    QVERIFY2(disable.iExitCode == 0, disable.baErr.constData());
    QVERIFY2(WaitUntil([&] { return has(jam, QStringLiteral("paused")); }, 30000),
             why(jam).constData());
    QVERIFY(simJam.Command(QStringLiteral("error none")));
    QVERIFY2(WaitUntil([&] { return !has(jam, jamError); }, 30000), why(jam).constData());
    QCOMPARE(Sorted(QueueReasons(jam)), (QStringList{connecting, QStringLiteral("paused")}));
    QVERIFY2(!Lpstat(rig, jam).contains(QStringLiteral("设备内卡纸")), why(jam).constData());

    // Jammed again, then the queue of the other printer leaves the watched list (its device is
    // now a serial port, which the service does not watch): its jam goes, the other queue's is
    // shown.
    QVERIFY(simJam.Command(QStringLiteral("error 0x11D0")));
    QVERIFY2(WaitUntil([&] { return has(jam, jamError); }, 30000), why(jam).constData());
    QVERIFY2(rig.Cups().SetDeviceUri(gone, QStringLiteral("serial:/dev/null?baud=9600")),
             qPrintable(rig.Cups().LastError()));
    QVERIFY2(WaitUntil([&] { return QueueReasons(gone).isEmpty(); }, 30000), why(gone).constData());
    QVERIFY2(!Lpstat(rig, gone).contains(QStringLiteral("纸盒内卡纸")), why(gone).constData());
    // (The jammed printer's queue moves to the first place of the list: it starts there afresh
    // and shows its jam again once its printer answered.)
    QVERIFY2(WaitUntil([&] { return has(jam, jamError); }, 60000), why(jam).constData());

    // The service stops (SIGTERM): none of its reasons stays, the backend's and the
    // administrator's do.
    rig.StopService();
    QCOMPARE(Sorted(QueueReasons(jam)), (QStringList{connecting, QStringLiteral("paused")}));
    QVERIFY2(!Lpstat(rig, jam).contains(QStringLiteral("设备后部卡纸")), why(jam).constData());
    QVERIFY2(rig.ServiceLog().contains("stop requested"), rig.ServiceLog().constData());
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

// The package's removal runs the program with its clearing option: the service's reasons and
// message leave every supported queue, everybody else's stay; the queues of other printers are
// not touched.
void TestQueueStateCups::clearingOption() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    rig.Cups().ApplyToThisProcess();
    const QString ours = QStringLiteral("KP4410_left");
    QVERIFY2(rig.AddQueue(ours, QStringLiteral("127.0.23.12"), true), qPrintable(rig.Error()));
    const QString other = QStringLiteral("Other_printer");
    QVERIFY2(rig.Cups().AddQueue(other, QStringLiteral("socket://127.0.23.13:9100"),
                                 Fixtures::Ppd(Fixtures::c_szPpdOtherModel)),
             qPrintable(rig.Cups().LastError()));
    // What a service that ended without its stop left behind, beside another's reason.
    for (const QString& queue : {ours, other})
        QVERIFY(SetReasons(queue, {"media-jam-error", "toner-low-report"}));
    QVERIFY2(QueueReasons(ours).contains(QStringLiteral("media-jam-error")),
             qPrintable(QueueReasons(ours).join(' ')));

    const stChildRun clear =
        RunChild(QStringLiteral(QUORIN_BINARY_DIR "/service/printer-service"),
                 {QStringLiteral("--clear-queue-state")}, rig.Environment(), 60000);
    QVERIFY2(clear.iExitCode == 0, clear.baErr.constData());
    QCOMPARE(QueueReasons(ours), QStringList{QStringLiteral("toner-low-report")});
    QCOMPARE(QueueReasons(other),
             (QStringList{QStringLiteral("media-jam-error"), QStringLiteral("toner-low-report")}));
}

QTEST_GUILESS_MAIN(TestQueueStateCups)
#include "test_queuestate_cups.moc"
