// The USB transport against emulated printers: device search, status and cancel requests, bad
// replies, and the worker's reaction to an unplugged printer. The real libusb code runs; only the
// devices are emulated.
#include "usbemu.h"

#include "paths.h"
#include "transport_usb.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"
#include "utilprinterstatus.h"
#include "workerthread.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <libusb.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace UsbEmu;

// Registering the enum lets it serve as a QTest data column in statusReply_data and be read back
// with QFETCH.
Q_DECLARE_METATYPE(UsbEmu::enReplyMode)

namespace {

// Default port for the tables: model path, then a query carrying the serial; the device added as
// "AB12" is the one it selects.
const QString c_strPort = QStringLiteral("Quorin/KP4410?serial=AB12");
// Queue name; the status file path is derived from it, and the worker's failure log line names it
// ("connect usbq fail").
const QString c_strQueue = QStringLiteral("usbq");

// Turns the emulator's byte vectors into QByteArray so replies can sit in table columns and be
// compared as hex.
QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// Status file as the tests expect it: seven zero bytes, then the reply as received, e.g. a 20-byte
// reply gives a 27-byte file. deviceSearch leaves the same seven bytes ahead of the buffer it
// passes.
QByteArray WithPrefix(const QByteArray& reply) {
    return QByteArray(7, '\0') + reply;
}

// A ZR status frame of exactly `size` bytes: one status item (value 1), then padding.
std::vector<uint8_t> ZrFrame(uint8_t returnValue, size_t size) {
    // The items are padded with zeros to size - 29 bytes, e.g. ZrFrame(0, 200) passes 171 bytes to
    // DudFrame; a size not above 29 plus the item length leaves the items unpadded.
    std::vector<uint8_t> data = ZrItems({{6, {0x01}}});
    if (size > 29 + data.size())
        data.resize(size - 29, 0);
    return DudFrame(returnValue, data);
}

// Device description in a test table: flags separated by ':' and the serial last.
// K kernel driver bound, C claim fails, F serial unreadable, 5510 the other model, HUB a device
// that is no printer (a root hub).
stDeviceDesc ParseDevice(const QString& text) {
    stDeviceDesc desc;
    // Text without ':' is a bare serial; an empty text still splits into one empty part, so last()
    // always has an element.
    const QStringList parts = text.split(QLatin1Char(':'));
    desc.strSerial = parts.last().toStdString();
    // Every part except the last is a flag; unknown flags are ignored, so "HUB:0000" gives serial
    // 0000 with the hub ids.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == QLatin1String("K"))
            desc.bKernelDriver = true;
        else if (parts[i] == QLatin1String("C"))
            desc.bClaimFails = true;
        else if (parts[i] == QLatin1String("F"))
            desc.bSerialFails = true;
        else if (parts[i] == QLatin1String("5510"))
            desc.iPid = 0x30a1;
        else if (parts[i] == QLatin1String("HUB")) {
            // Vendor and product both change, so no port's model id lookup can select this device.
            desc.iVid = 0x1d6b;
            desc.iPid = 0x0002;
        }
    }
    return desc;
}

// The type is a model name: through IsZRPrinterModel it decides which status request the worker
// sends.
stPrinterInfo UsbQueue(const QString& strType, const QString& strPort = c_strPort) {
    stPrinterInfo info;
    info.strName = c_strQueue;
    info.enType = strType;
    info.iConnectType = CONNECT_TYPE_USB;
    info.strPort = strPort;
    info.strURI = QStringLiteral("usb://") + strPort;
    return info;
}

} // namespace

class TestUsbTransport : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test case; its path becomes the program root in initTestCase, so the
    // status file and the log land inside it.
    QTemporaryDir m_root;
    // Rebuilt by init for every test function and dropped by cleanup, so no emulated device
    // outlives its test.
    std::unique_ptr<Testbed> m_pBed;
    // Count from the last AddDevices call; bounds the per-device checks in CheckAllReleased.
    int m_iDevices = 0;
    // Byte offset in the log up to which NewLog has already returned text.
    qint64 m_iLogPos = 0;

    // Devices get indexes in list order, which Counters, Requests and RemoveDevice take; the count
    // is replaced, not added to.
    void AddDevices(const QStringList& devices) {
        for (const QString& text : devices)
            m_pBed->AddDevice(ParseDevice(text));
        m_iDevices = devices.size();
    }

    // Log text written since the last call.
    QString NewLog() {
        QFile file(CurrentLogFile());
        // A missing log returns an empty string and leaves the offset as it was.
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // A file shorter than the offset was truncated or replaced, so reading restarts at its
        // beginning.
        if (file.size() < m_iLogPos)
            m_iLogPos = 0;
        file.seek(m_iLogPos);
        const QByteArray text = file.readAll();
        // E.g. offset 100, file now 120 bytes: the last 20 bytes are returned and the offset
        // becomes 120.
        m_iLogPos += text.size();
        return QString::fromUtf8(text);
    }

    // No handle left open and every claim released, on every device.
    void CheckAllReleased() {
        QCOMPARE(m_pBed->OpenHandles(), 0);
        for (int i = 0; i < m_iDevices; ++i) {
            const stCounters counters = m_pBed->Counters(i);
            // Every successful claim needs its release, on failing paths too.
            QCOMPARE(counters.iReleases, counters.iClaims);
        }
    }

    static QByteArray ReadStatusFile() {
        QFile file(QuorinPaths::StatusFile(c_strQueue));
        // A missing file reads as a null array; callers test existence separately where it
        // matters.
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // Set before SetProgram and SetLogEnable run; the trailing slash is part of the value.
        qputenv("QUORIN_Q381_ROOT", QFile::encodeName(m_root.path() + QLatin1Char('/')));
        // The job watch of the worker loop asks CUPS; it must reach no real scheduler.
        qputenv("CUPS_SERVER", QFile::encodeName(m_root.path() + QStringLiteral("/no-cups.sock")));
        // Configuration lookups for CUPS are kept inside the temporary directory as well.
        qputenv("CUPS_SERVERROOT", QFile::encodeName(m_root.path() + QStringLiteral("/cups")));
        QuorinPaths::SetProgram(QuorinPaths::enProgram::Service);
        SetLogEnable(true);
        // Without a log file every NewLog check would see empty text.
        QVERIFY(!CurrentLogFile().isEmpty());
    }

    void init() {
        m_pBed.reset(new Testbed);
        m_iDevices = 0;
        // A file left by an earlier test would break the existence checks.
        QFile::remove(QuorinPaths::StatusFile(c_strQueue));
        // Skips log text written before this test so each test sees only its own output.
        NewLog();
    }

    void cleanup() { m_pBed.reset(); }

    // The rows require the exact model with matching case, followed (possibly after more text, as
    // "%20Vor") by '?'; without '?' nothing is found.
    void vidPid_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("pid");
        QTest::newRow("KP4410") << c_strPort << true << 0x30a2;
        QTest::newRow("KP5510") << "Quorin/KP5510%20Vor?serial=AB12" << true << 0x30a1;
        QTest::newRow("no question mark") << "Quorin/KP4410" << false << 0;
        QTest::newRow("longer model") << "Quorin/KP44100?serial=AB12" << false << 0;
        QTest::newRow("case differs") << "Quorin/kp4410?serial=AB12" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }
    void vidPid() {
        QFETCH(QString, port);
        QFETCH(bool, found);
        QFETCH(int, pid);
        // The ids are compared only when the port was recognised; after a failure their values are
        // not checked.
        int iVid = -1;
        int iPid = -1;
        QCOMPARE(UsbTransport::GetPrinterVidPid(port, iVid, iPid), found);
        if (found) {
            // Both models share one vendor id and differ in product id.
            QCOMPARE(iVid, 0x4b6a);
            QCOMPARE(iPid, pid);
        }
    }

    // Case counts: "quorin kp4410" is rejected though "Quorin KP4410" is accepted.
    void zrModel_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("zr");
        QTest::newRow("KP4410") << "Quorin KP4410" << true;
        QTest::newRow("KP5510 Pro") << "Quorin KP5510 Pro" << true;
        QTest::newRow("KP5510-Pro") << "KP5510-Pro" << true;
        QTest::newRow("lower case") << "quorin kp4410" << false;
        QTest::newRow("other model") << "Quorin KP3300" << false;
        QTest::newRow("empty") << "" << false;
    }
    void zrModel() {
        QFETCH(QString, model);
        QFETCH(bool, zr);
        QCOMPARE(IsZRPrinterModel(model), zr);
    }

    // Which device a queue's port selects.
    void deviceSearch_data() {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("answering"); // device that got the status request, -1 none
        QTest::newRow("second of two")
            << QStringList{"AB12", "CD34"} << "Quorin/KP4410?serial=CD34" << 0 << 1;
        QTest::newRow("first of two")
            << QStringList{"CD34", "AB12"} << "Quorin/KP4410?serial=CD34" << 0 << 0;
        // A device serial "ab12345" is expected to match port serial AB12, while "AB1" in the next
        // row is not.
        QTest::newRow("longer serial, other case") << QStringList{"ab12345"} << c_strPort << 0 << 0;
        QTest::newRow("shorter serial") << QStringList{"AB1"} << c_strPort << -5 << -1;
        // With no serial item the first device whose serial can be read answers; the unreadable
        // one at index 0 is passed over.
        QTest::newRow("no serial item, unreadable one skipped")
            << QStringList{"F:XY99", "EF56"} << "Quorin/KP4410?" << 0 << 1;
        QTest::newRow("other query item only")
            << QStringList{"EF56"} << "Quorin/KP4410?x=1" << 0 << 0;
        QTest::newRow("other model on the bus")
            << QStringList{"5510:AB12"} << c_strPort << -5 << -1;
        QTest::newRow("KP5510 row")
            << QStringList{"AB12", "5510:AB12"} << "Quorin/KP5510%20Vor?serial=AB12" << 0 << 1;
        // An empty bus gives a different code from a bus where no serial matches.
        QTest::newRow("empty bus") << QStringList{} << c_strPort << -4 << -1;
        QTest::newRow("port without model match")
            << QStringList{"AB12"} << "Quorin/KP4410" << -1 << -1;
        QTest::newRow("claim fails") << QStringList{"C:AB12"} << c_strPort << -6 << -1;
    }
    void deviceSearch() {
        QFETCH(QStringList, devices);
        QFETCH(QString, port);
        QFETCH(int, result);
        QFETCH(int, answering);
        AddDevices(devices);

        // Seven spare bytes ahead of the 1024 the call may write, the same layout that WithPrefix
        // models.
        unsigned char buf[7 + 1024] = {};
        unsigned int dwTransferred = 12345;
        // Request type, request, value, index and length are passed through unchanged; the
        // device's recorded setup is checked against them below.
        QCOMPARE(TransportResultNumber(UsbTransport::GetUSBStatus(port, 0xC1, 0x01, 0x0102, 0, 1024,
                                                                  buf + 7, &dwTransferred)),
                 result);
        // Failed searches must close every handle and release every claim as well.
        CheckAllReleased();
        for (int i = 0; i < devices.size(); ++i) {
            const stCounters counters = m_pBed->Counters(i);
            // Only the selected device sees a request, e.g. in "first of two" device 0 counts 1
            // and device 1 counts 0.
            QCOMPARE(counters.iStatusRequests, i == answering ? 1 : 0);
            if (result == -1)
                QCOMPARE(counters.iOpens, 0); // USB is not touched at all
        }
        if (answering >= 0) {
            const std::vector<stSetup> requests = m_pBed->Requests(answering);
            QCOMPARE(requests.size(), size_t(1));
            QCOMPARE(requests[0].bmRequestType, uint8_t(0xC1));
            QCOMPARE(requests[0].bRequest, uint8_t(0x01));
            QCOMPARE(requests[0].wValue, uint16_t(0x0102));
            QCOMPARE(requests[0].wIndex, uint16_t(0));
            QCOMPARE(requests[0].wLength, uint16_t(1024));
        }
        const QString strLog = NewLog();
        // Success and an unrecognised port log no error; every other result logs "*** error=" with
        // libusb's name for that code.
        if (result == 0 || result == -1) {
            QVERIFY2(!strLog.contains(QLatin1String("*** error=")), qPrintable(strLog));
        } else {
            const QString strExpected =
                QStringLiteral("*** error=") + QLatin1String(libusb_error_name(result));
            QVERIFY2(strLog.contains(strExpected), qPrintable(strLog));
        }
    }

    // The status request as a whole: what reaches the status file and the decoded status.
    void statusReply_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<UsbEmu::enReplyMode>("mode");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("file");   // expected status file; null: none written
        QTest::addColumn<int>("currentStatus"); // expected enCurrentStatus, -1: not checked
        QTest::addColumn<QString>("logText");   // expected in the log

        const QString zr = QStringLiteral("Quorin KP4410");
        const QString other = QStringLiteral("Quorin KP3300");
        // A 200-byte ZR frame; the 20-byte row reuses its first 20 bytes.
        const QByteArray frame = Bytes(ZrFrame(0, 200));
        const QByteArray record = Bytes(StandardRecord("S9", 0x10, {0x1203}, {}, 5000));
        const QByteArray noise = Bytes(Noise(1024));
        const QByteArray none;

        QTest::newRow("ZR frame of 200 bytes")
            << zr << enReplyMode::Normal << frame << 0 << WithPrefix(frame) << 3
            << "file exists status = 0, fileChanged=1";
        // Log texts are matched verbatim, spelling included.
        QTest::newRow("ZR return value not 0") << zr << enReplyMode::Normal << Bytes(ZrFrame(1, 60))
                                               << -1 << none << 2 << "Check DUD respose failed";
        QTest::newRow("ZR reply of 20 bytes")
            << zr << enReplyMode::Normal << frame.left(20) << 0 << WithPrefix(frame.left(20)) << -1
            << "fileChanged=1";
        // An empty reply still produces a file holding just the seven zero bytes.
        QTest::newRow("ZR 0 bytes")
            << zr << enReplyMode::Zero << none << 0 << WithPrefix(none) << -1 << "fileChanged=1";
        QTest::newRow("ZR noise") << zr << enReplyMode::Noise << none << -1 << none << 2
                                  << "Check DUD respose failed";
        // Transfer failures return the libusb code and write no file.
        QTest::newRow("ZR stall") << zr << enReplyMode::Stall << frame << int(LIBUSB_ERROR_PIPE)
                                  << none << 2 << "*** error=LIBUSB_ERROR_PIPE";
        QTest::newRow("ZR time-out")
            << zr << enReplyMode::Timeout << frame << int(LIBUSB_ERROR_TIMEOUT) << none << 2
            << "*** error=LIBUSB_ERROR_TIMEOUT";
        QTest::newRow("ZR vanishing")
            << zr << enReplyMode::NoDevice << frame << int(LIBUSB_ERROR_NO_DEVICE) << none << 2
            << "*** error=LIBUSB_ERROR_NO_DEVICE";
        QTest::newRow("standard record")
            << other << enReplyMode::Normal << record << 0 << WithPrefix(record) << 8 << "";
        // For the standard model an empty reply fails the call with -1, yet the seven-byte file is
        // still written.
        QTest::newRow("standard 0 bytes, written all the same")
            << other << enReplyMode::Zero << none << -1 << WithPrefix(none) << 2 << "";
        {
            // Whether noise counts as a valid standard reply is decided by running the same
            // decoder on the prefixed bytes, so the row expects whatever the decoder concludes.
            const QByteArray buf = WithPrefix(noise);
            UtilPrinterStatus decoder(enZRVariant::Service);
            const bool bDecodes = decoder.parseRecvBuf(
                reinterpret_cast<const unsigned char*>(buf.constData()), buf.size());
            QTest::newRow("standard noise")
                << other << enReplyMode::Noise << none << (bDecodes ? 0 : -1) << buf << -1 << "";
        }
        QTest::newRow("standard stall")
            << other << enReplyMode::Stall << record << int(LIBUSB_ERROR_PIPE) << none << 2
            << "*** error=LIBUSB_ERROR_PIPE";
    }
    void statusReply() {
        QFETCH(QString, model);
        QFETCH(UsbEmu::enReplyMode, mode);
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(QByteArray, file);
        QFETCH(int, currentStatus);
        QFETCH(QString, logText);

        AddDevices({QStringLiteral("AB12")});
        // Device 0 gets the reply bytes and the mode in which it delivers them.
        m_pBed->SetStatusReply(0, std::vector<uint8_t>(reply.begin(), reply.end()));
        m_pBed->SetReplyMode(0, mode);

        TrdGetPrinterStatus worker;
        worker.CurrentPrinter().stInfo = UsbQueue(model);
        // The worker takes the model from CurrentPrinter's info, so that info must be set before
        // the call.
        QCOMPARE(TransportResultNumber(worker.GetPrinterStatusUSB(c_strPort)), result);

        CheckAllReleased();
        const std::vector<stSetup> requests = m_pBed->Requests(0);
        // Exactly one request reaches the device, whether the call succeeds or fails.
        QCOMPARE(requests.size(), size_t(1));
        const bool bZR = IsZRPrinterModel(model);
        // ZR models are asked with 0xC1/0x01/0x0102, others with 0xA1/0x33/0; both ask for 1024
        // bytes.
        QCOMPARE(requests[0].bmRequestType, uint8_t(bZR ? 0xC1 : 0xA1));
        QCOMPARE(requests[0].bRequest, uint8_t(bZR ? 0x01 : 0x33));
        QCOMPARE(requests[0].wValue, uint16_t(bZR ? 0x0102 : 0));
        QCOMPARE(requests[0].wLength, uint16_t(1024));

        // A null column means the file must be absent; WithPrefix of an empty reply is not null,
        // so it expects a seven-byte file.
        QCOMPARE(QFile::exists(QuorinPaths::StatusFile(c_strQueue)), !file.isNull());
        if (!file.isNull())
            QCOMPARE(ReadStatusFile().toHex(), file.toHex());
        if (currentStatus >= 0)
            QCOMPARE(worker.CurrentPrinter().stState.enCurrentStatus, currentStatus);
        const QString strLog = NewLog();
        // Rows with an empty log text pass this check trivially.
        QVERIFY2(strLog.contains(logText), qPrintable(strLog));
    }

    // The printer is unplugged while the worker waits for its answer.
    void unplugDuringRequest() {
        // The hub keeps the bus non-empty once the printer is gone.
        AddDevices({QStringLiteral("AB12"), QStringLiteral("HUB:0000")});
        // In Timeout mode the request gets no answer, so it is still pending when the device is
        // removed.
        m_pBed->SetReplyMode(0, enReplyMode::Timeout);

        TrdGetPrinterStatus worker;
        worker.CurrentPrinter().stInfo = UsbQueue(QStringLiteral("Quorin KP4410"));
        // Atomic because the request thread writes it and the test thread reads it; 1 is no value
        // the test expects.
        std::atomic<int> iResult{1};
        std::thread request(
            [&]() { iResult = TransportResultNumber(worker.GetPrinterStatusUSB(c_strPort)); });
        // Unplugging only after the request reached the device tests the wait itself rather than
        // the device search.
        QTRY_COMPARE_WITH_TIMEOUT(m_pBed->Counters(0).iStatusRequests, 1, 10000);
        m_pBed->RemoveDevice(0);
        request.join();

        // The pending request ends with no-device instead of a time-out, leaves no handle open and
        // writes no status file.
        QCOMPARE(iResult.load(), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(m_pBed->OpenHandles(), 0);
        QVERIFY(!QFile::exists(QuorinPaths::StatusFile(c_strQueue)));
    }

    void kernelDriver_data() {
        QTest::addColumn<bool>("bound");
        QTest::newRow("kernel driver bound") << true;
        QTest::newRow("no kernel driver") << false;
    }
    void kernelDriver() {
        QFETCH(bool, bound);
        AddDevices({bound ? QStringLiteral("K:AB12") : QStringLiteral("AB12")});
        // A 40-byte ZR frame, so the call succeeds in both rows.
        m_pBed->SetStatusReply(0, ZrFrame(0, 40));

        TrdGetPrinterStatus worker;
        worker.CurrentPrinter().stInfo = UsbQueue(QStringLiteral("Quorin KP4410"));
        QCOMPARE(TransportResultNumber(worker.GetPrinterStatusUSB(c_strPort)), 0);
        CheckAllReleased();
        // A driver is detached only when one was bound, while the interface is claimed exactly
        // once either way.
        QCOMPARE(m_pBed->Counters(0).iDetaches, bound ? 1 : 0);
        QCOMPARE(m_pBed->Counters(0).iClaims, 1);
        QVERIFY(!m_pBed->KernelDriverActive(0)); // not bound again afterwards
        const QString strLog = NewLog();
        // A log line ending in ") 1" appears exactly when a kernel driver was bound.
        QCOMPARE(strLog.contains(QRegularExpression(QStringLiteral("\\) 1\\n"))), bound);
    }

    void cancel_data() {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("answer"); // what the printer answers to the cancel
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("logLines");
        // Device serial "ab12" is expected to match port serial AB12; CD34 at index 0 is skipped
        // and gets no request.
        QTest::newRow("sent") << QStringList{"CD34", "ab12"} << c_strPort << QByteArray() << 0
                              << QStringList{};
        // On success the result is the number of bytes the printer answered.
        QTest::newRow("printer answers 5 bytes")
            << QStringList{"AB12"} << c_strPort << QByteArray("\x01\x02\x03\x04\x05") << 5
            << QStringList{};
        QTest::newRow("kernel driver")
            << QStringList{"K:AB12"} << c_strPort << QByteArray() << 0
            << QStringList{"Kernel Driver Active", "Kernel Driver Detached!"};
        QTest::newRow("no matching serial") << QStringList{"CD34"} << c_strPort << QByteArray()
                                            << -5 << QStringList{"Cannot open device"};
        // An unreadable serial fails like an empty bus (-4), with the same log line.
        QTest::newRow("serial unreadable")
            << QStringList{"F:AB12"} << c_strPort << QByteArray() << -4
            << QStringList{"*** get_device_descriptor failed!"};
        QTest::newRow("empty bus") << QStringList{} << c_strPort << QByteArray() << -4
                                   << QStringList{"*** get_device_descriptor failed!"};
        QTest::newRow("claim fails") << QStringList{"C:AB12"} << c_strPort << QByteArray() << -6
                                     << QStringList{"Cannot Claim Interface"};
        // An unrecognised port fails before any USB access and logs nothing.
        QTest::newRow("no model match")
            << QStringList{"AB12"} << "Quorin/KP4410" << QByteArray() << -1 << QStringList{};
    }
    void cancel() {
        QFETCH(QStringList, devices);
        QFETCH(QString, port);
        QFETCH(QByteArray, answer);
        QFETCH(int, result);
        QFETCH(QStringList, logLines);
        AddDevices(devices);
        // Every device gets the same answer, though only the selected one is asked.
        for (int i = 0; i < devices.size(); ++i)
            m_pBed->SetCancelReply(i, std::vector<uint8_t>(answer.begin(), answer.end()));

        int iAnswered = 0;
        // iAnswered is compared only when the cancel succeeds; otherwise the result number is.
        const enTransportResult enCancel = UsbTransport::CancelJob(port, iAnswered);
        QCOMPARE(enCancel == enTransportResult::Ok ? iAnswered : TransportResultNumber(enCancel),
                 result);
        CheckAllReleased();

        int iCancels = 0;
        for (int i = 0; i < devices.size(); ++i) {
            for (const stSetup& setup : m_pBed->Requests(i)) {
                QCOMPARE(setup.bmRequestType, uint8_t(0xA1));
                QCOMPARE(setup.bRequest, uint8_t(0x34));
                QCOMPARE(setup.wValue, uint16_t(0));
                QCOMPARE(setup.wIndex, uint16_t(0));
                // Cancel is 0xA1/0x34 with value and index 0 and a length of 1017.
                QCOMPARE(setup.wLength, uint16_t(1017));
                ++iCancels;
            }
        }
        // One cancel on any success, none on any failure, so a failed claim sends nothing.
        QCOMPARE(iCancels, result >= 0 ? 1 : 0);
        const QString strLog = NewLog();
        for (const QString& line : logLines)
            QVERIFY2(strLog.contains(line), qPrintable(strLog));
        // Rows without expected lines demand a silent log.
        if (logLines.isEmpty())
            QVERIFY2(strLog.isEmpty(), qPrintable(strLog));
    }

    // The worker loop: an unplugged printer makes the next cycle delete the status file and
    // publish the printer as off-line.
    void workerUnplug() {
        // A real bus always lists its root hub, so the printer's removal leaves a bus without it
        // rather than an empty one.
        AddDevices({QStringLiteral("AB12"), QStringLiteral("HUB:0000")});
        const std::vector<uint8_t> frame = ZrFrame(0, 60);
        m_pBed->SetStatusReply(0, frame);

        QList<stPrinterManager> list;
        stPrinterManager bundle;
        bundle.stInfo = UsbQueue(QStringLiteral("Quorin KP4410"));
        // The entry is placed in the shared list that the worker is given through Init.
        bundle.bNeedStatus = true;
        list.append(bundle);

        // Reads under the shared mutex, because the worker thread writes this entry.
        auto publishedStatus = [&list]() {
            QMutexLocker lock(&SharedListMutex());
            return list.at(0).stState.enCurrentStatus;
        };

        TrdGetPrinterStatus worker;
        // The worker keeps a pointer to the list, so the list must outlive running.
        worker.Init(0, &list);
        WorkerThread<TrdGetPrinterStatus> running(worker, 10000);

        // The first cycle publishes 3 and writes the frame behind the seven-byte prefix.
        QTRY_VERIFY_WITH_TIMEOUT(publishedStatus() == 3, 15000);
        QCOMPARE(ReadStatusFile().toHex(), WithPrefix(Bytes(frame)).toHex());

        m_pBed->RemoveDevice(0);
        // After the removal a later cycle publishes 2.
        QTRY_VERIFY_WITH_TIMEOUT(publishedStatus() == 2, 15000);
        // Published together with the deletion, never before it.
        QVERIFY(!QFile::exists(QuorinPaths::StatusFile(c_strQueue)));
        {
            QMutexLocker lock(&SharedListMutex());
            // Going off-line leaves no errors, no warnings and a connect failure count of 0.
            QCOMPARE(list.at(0).stState.listError.size(), 0);
            QCOMPARE(list.at(0).stState.listWarning.size(), 0);
            QCOMPARE(list.at(0).stState.iConnectFailCount, 0);
        }
        QCOMPARE(m_pBed->OpenHandles(), 0);
        const QString strLog = NewLog();
        // The log shows the failed device search (-5) for queue usbq.
        QVERIFY2(strLog.contains(QStringLiteral("connect usbq fail, ret = -5")),
                 qPrintable(strLog));
    }
};

USBEMU_QTEST_MAIN(TestUsbTransport)

#include "test_usb_transport.moc"
