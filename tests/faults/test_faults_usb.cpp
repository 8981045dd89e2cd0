// USB printers that misbehave under the real service (devices emulated with umockdev): unplugged
// and plugged back, replugged as another printer (another serial number), stalling, timing out
// and answering noise. The status file only ever holds the queue's own printer's frames, goes
// while the printer is away, keeps the last good reply through failed requests, and is right
// again once the printer answers.
#include "usbemu.h"

#include "servicerig.h"

#include "childprocess.h"
#include "fixtures.h"

#include <QFile>
#include <QtTest>

using namespace UsbEmu;
using TestReply::StatusFile;

class TestFaultsUsb : public QObject {
    Q_OBJECT

private slots:
    void usbPrinterFaults();
};

void TestFaultsUsb::usbPrinterFaults() {
    Testbed bed;
    stDeviceDesc mine;
    mine.strSerial = "AB12";
    stDeviceDesc stranger;
    stranger.strSerial = "ZZ99";
    const std::vector<uint8_t> ready = DudFrame(0, ZrItems({{6, {0x01}}, {29, {0, 0, 80}}}));
    const std::vector<uint8_t> low =
        DudFrame(0, ZrItems({{6, {0x01}}, {12, {0x11, 0x0D}}, {29, {0, 0, 9}}}));
    const std::vector<uint8_t> strangers = DudFrame(0, ZrItems({{9, {0x12, 0x03}}}));
    bed.AddDevice(RootHub());
    int iMine = bed.AddDevice(mine);
    bed.SetStatusReply(iMine, ready);

    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    const QString queue = QStringLiteral("KP4410_usbfault");
    QVERIFY2(rig.Cups().AddQueue(queue, QStringLiteral("usb://Quorin/KP4410?serial=AB12"),
                                 Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410))),
             qPrintable(rig.Cups().LastError()));
    QVERIFY(rig.Environment().value(QStringLiteral("LD_PRELOAD")).contains("umockdev"));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    const QString path = rig.StatusPath(queue);
    auto holds = [&](const std::vector<uint8_t>& reply) {
        return rig.ReadFile(path) == StatusFile(reply);
    };
    QVERIFY2(WaitUntil([&] { return holds(ready); }, 30000), qPrintable(rig.Why()));

    // Unplugged: the file goes. Plugged back: it returns.
    bed.RemoveDevice(iMine);
    QVERIFY2(WaitUntil([&] { return !QFile::exists(path); }, 20000), qPrintable(rig.Why()));
    iMine = bed.AddDevice(mine);
    bed.SetStatusReply(iMine, ready);
    QVERIFY2(WaitUntil([&] { return holds(ready); }, 30000), qPrintable(rig.Why()));

    // Replugged as another printer: its replies never become this queue's status.
    bed.RemoveDevice(iMine);
    const int iStranger = bed.AddDevice(stranger);
    bed.SetStatusReply(iStranger, strangers);
    QVERIFY2(WaitUntil([&] { return !QFile::exists(path); }, 20000), qPrintable(rig.Why()));
    QTest::qWait(6000);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(bed.Counters(iStranger).iStatusRequests, 0);
    bed.RemoveDevice(iStranger);
    iMine = bed.AddDevice(mine);
    bed.SetStatusReply(iMine, low);
    QVERIFY2(WaitUntil([&] { return holds(low); }, 30000), qPrintable(rig.Why()));

    // Stalling, timing out, answering noise: the last good reply stays; then a new one arrives.
    const struct {
        enReplyMode mode;
        const char* szName;
    } modes[] = {{enReplyMode::Stall, "stall"},
                 {enReplyMode::Timeout, "timeout"},
                 {enReplyMode::Noise, "noise"},
                 {enReplyMode::Zero, "zero"}};
    bool bLow = true;
    for (const auto& m : modes) {
        bed.ResetCounters();
        bed.SetReplyMode(iMine, m.mode);
        QVERIFY2(WaitUntil([&] { return bed.Counters(iMine).iStatusRequests >= 2; }, 60000),
                 m.szName);
        const QByteArray now = rig.ReadFile(path);
        QVERIFY2(now.isEmpty() || now == StatusFile(bLow ? low : ready) ||
                     (m.mode == enReplyMode::Zero && now == QByteArray(7, '\0')),
                 qPrintable(QStringLiteral("%1: %2").arg(
                     m.szName, QString::fromLatin1(now.left(40).toHex()))));
        bLow = !bLow;
        bed.SetStatusReply(iMine, bLow ? low : ready);
        bed.SetReplyMode(iMine, enReplyMode::Normal);
        QVERIFY2(WaitUntil([&] { return holds(bLow ? low : ready); }, 30000),
                 qPrintable(QString::fromLatin1(m.szName) + rig.Why()));
    }
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
    rig.StopService();
}

USBEMU_QTEST_MAIN(TestFaultsUsb)

#include "test_faults_usb.moc"
