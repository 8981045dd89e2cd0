// The job watch of a USB printer inside the status worker's loop: a real job in a private CUPS
// scheduler stays printing (its queue's device is a TCP sink on 127.0.0.158), the worker serves
// a USB bundle whose printer is emulated with umockdev, and a cancel made with the real cancel
// command reaches the emulated printer as exactly one class request 0xA1/0x34.
#include "usbemu.h"

#include "childprocess.h"
#include "fixtures.h"
#include "privatecups.h"
#include "tcpsink.h"
#include "tempinstallroot.h"
#include "trdgetprinterstatus.h"
#include "workerthread.h"

#include <QMutexLocker>
#include <QtTest>

using namespace UsbEmu;

namespace {

const QString c_strQueue = QStringLiteral("jw_usb");
const QString c_strSinkAddress = QStringLiteral("127.0.0.158");
const QString c_strPort = QStringLiteral("Quorin/KP4410?serial=JW01");

int CancelRequests(const Testbed& bed, int iDevice) {
    int iCount = 0;
    for (const stSetup& setup : bed.Requests(iDevice)) {
        if (setup.bmRequestType == 0xA1 && setup.bRequest == 0x34 && setup.wValue == 0 &&
            setup.wIndex == 0 && setup.wLength == 1017)
            ++iCount;
    }
    return iCount;
}

} // namespace

class TestJobsUsb : public QObject {
    Q_OBJECT

private slots:
    void cancelReachesUsbPrinter() {
        Testbed bed;
        stDeviceDesc desc;
        desc.strSerial = "JW01";
        const int iPrinter = bed.AddDevice(desc);
        bed.SetStatusReply(iPrinter, DudFrame(0, ZrItems({{6, {0x01}}})));

        TempInstallRoot root;
        QVERIFY(root.IsValid());
        root.Apply();
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        qputenv("LANG", "C");
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qunsetenv("LANGUAGE");
        TcpSink sink;
        QVERIFY(sink.Listen(c_strSinkAddress));
        QVERIFY2(cups.AddQueue(c_strQueue, QStringLiteral("socket://%1:9100").arg(c_strSinkAddress),
                               Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410))),
                 qPrintable(cups.LastError()));
        QString id;
        QVERIFY2(cups.SubmitRawJob(c_strQueue, QByteArray(64 * 1024, 'U'), &id),
                 qPrintable(cups.LastError()));

        QList<stPrinterManager> list;
        stPrinterManager bundle;
        bundle.stInfo.strName = c_strQueue;
        bundle.stInfo.enType = QStringLiteral("Quorin KP4410");
        bundle.stInfo.iConnectType = CONNECT_TYPE_USB;
        bundle.stInfo.strPort = c_strPort;
        bundle.stInfo.strURI = QStringLiteral("usb://") + c_strPort;
        bundle.bNeedStatus = true;
        list.append(bundle);
        auto publishedJobs = [&list]() {
            QMutexLocker lock(&SharedListMutex());
            QStringList jobs;
            for (const stJobState& job : list.at(0).listJob)
                jobs << job.strJobID + QLatin1Char(':') + QString::number(job.iJobStatus);
            return jobs;
        };

        TrdGetPrinterStatus worker;
        worker.Init(0, &list);
        WorkerThread<TrdGetPrinterStatus> running(worker, 20000);

        const QStringList printing{id + QStringLiteral(":1")};
        QTRY_COMPARE_WITH_TIMEOUT(publishedJobs(), printing, 30000);
        // A job that goes on printing sends nothing, cycle after cycle.
        QTRY_VERIFY_WITH_TIMEOUT(bed.Counters(iPrinter).iStatusRequests >= 3, 30000);
        QCOMPARE(publishedJobs(), printing);
        QCOMPARE(bed.Counters(iPrinter).iCancels, 0);

        QVERIFY2(cups.Cancel(id), qPrintable(cups.LastError()));
        QTRY_VERIFY_WITH_TIMEOUT(bed.Counters(iPrinter).iCancels >= 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(publishedJobs(), QStringList(), 30000);
        // Two more cycles with the job listed as cancelled send nothing more.
        const int iRequests = bed.Counters(iPrinter).iStatusRequests;
        QTRY_VERIFY_WITH_TIMEOUT(bed.Counters(iPrinter).iStatusRequests >= iRequests + 2, 30000);
        QCOMPARE(bed.Counters(iPrinter).iCancels, 1);
        QCOMPARE(CancelRequests(bed, iPrinter), 1);
    }
};

USBEMU_QTEST_MAIN(TestJobsUsb)

#include "test_jobs_usb.moc"
