// The real printer-service with a USB queue in a private CUPS scheduler, its printer emulated:
// the service process runs with the umockdev preload library and the testbed of this process,
// whose ioctl handler answers the service's requests.
#include "usbemu.h"

#include "fixtures.h"
#include "privatecups.h"
#include "serviceprocess.h"
#include "tempinstallroot.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QtTest>

using namespace UsbEmu;

namespace {

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ReadLogs(const QString& dir) {
    QByteArray all;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name))
        all += ReadFile(dir + name);
    return all;
}

} // namespace

// The preload library of this process. It is taken out of the environment at start, so that the
// private scheduler and the CUPS programs run on the real system; only the service gets it.
static QByteArray s_baPreload;

class TestUsbService : public QObject {
    Q_OBJECT

private slots:
    void serviceKeepsStatusFile() {
        Testbed bed;
        stDeviceDesc printer;
        printer.strSerial = "AB12";
        printer.bKernelDriver = true;
        const int iPrinter = bed.AddDevice(printer);
        stDeviceDesc other;
        other.strSerial = "CD34";
        const int iOther = bed.AddDevice(other);
        bed.AddDevice(RootHub());

        const std::vector<uint8_t> ready = DudFrame(0, ZrItems({{6, {0x01}}, {7, {0x01}}}));
        const std::vector<uint8_t> tonerLow =
            DudFrame(0, ZrItems({{6, {0x01}}, {7, {0x02}}, {12, {0x11, 0x0D}}}));
        bed.SetStatusReply(iPrinter, ready);
        bed.SetStatusReply(iOther, tonerLow);

        TempInstallRoot root;
        QVERIFY(root.IsValid());
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        const QString queue = QStringLiteral("KP4410_usb");
        QVERIFY2(cups.AddQueue(queue, QStringLiteral("usb://Quorin/KP4410?serial=AB12"),
                               Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410))),
                 qPrintable(cups.LastError()));

        QProcessEnvironment env = cups.Environment();
        env.insert(QStringLiteral("QUORIN_Q381_ROOT"), root.Path());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        QVERIFY(s_baPreload.contains("umockdev"));
        env.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(s_baPreload));
        QVERIFY(env.contains(QStringLiteral("UMOCKDEV_DIR")));

        ServiceProcess service;
        QVERIFY(service.Start(env));
        const QString statusPath = root.CfgDir() + queue + QStringLiteral(".dat");

        // The queue's printer answers: 7 zero bytes and its frame.
        const QByteArray expected = QByteArray(7, '\0') + Bytes(ready);
        if (!QTest::qWaitFor([&]() { return ReadFile(statusPath) == expected; }, 30000))
            QFAIL(qPrintable(QStringLiteral("no status file; service output:\n") +
                             QString::fromLocal8Bit(service.Output().right(4000))));
        QVERIFY(bed.Counters(iPrinter).iStatusRequests > 0);
        QCOMPARE(bed.Counters(iPrinter).iDetaches, 1);
        QCOMPARE(bed.Counters(iOther).iStatusRequests, 0);
        QCOMPARE(bed.Counters(iOther).iClaims, 0);

        // A changed reply reaches the file.
        bed.SetStatusReply(iPrinter, tonerLow);
        QTRY_COMPARE_WITH_TIMEOUT(ReadFile(statusPath).toHex(),
                                  (QByteArray(7, '\0') + Bytes(tonerLow)).toHex(), 15000);

        // Between two requests the service holds no handle and no claimed interface.
        QTRY_VERIFY_WITH_TIMEOUT(bed.OpenHandles(service.Pid()) == 0 &&
                                     bed.Counters(iPrinter).iClaims ==
                                         bed.Counters(iPrinter).iReleases,
                                 10000);
        QVERIFY(bed.Counters(iPrinter).iClaims > 1);

        // Unplugged: the file goes.
        bed.RemoveDevice(iPrinter);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(statusPath), 15000);
        QVERIFY(service.IsRunning());
        const QByteArray log = ReadLogs(root.Path() + QStringLiteral("log/"));
        QVERIFY2(log.contains("connect KP4410_usb fail, ret = -5"), log.right(2000).constData());

        service.Stop();
    }
};

int main(int argc, char** argv) {
    if (!UsbEmu::EnsurePreloaded(argv))
        return 1;
    s_baPreload = qgetenv("LD_PRELOAD");
    qunsetenv("LD_PRELOAD");
    QCoreApplication app(argc, argv);
    TestUsbService test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_usb_service.moc"
