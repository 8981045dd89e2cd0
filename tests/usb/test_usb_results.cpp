// The USB transport's results against libusb's own codes: a failed transfer, whatever code
// libusb gives it, never reads as one of the transport's own outcomes (in particular never as
// "printer not found", which makes the worker take the printer as off-line), and each result is
// still logged with the number it always had.
#include "transport_usb.h"

#include <QtTest>

#include <libusb.h>

class TestUsbResults : public QObject {
    Q_OBJECT

private slots:
    void libusbCodes_data() {
        QTest::addColumn<int>("code");
        const int codes[] = {
            LIBUSB_ERROR_IO,          LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_ACCESS,
            LIBUSB_ERROR_NO_DEVICE,   LIBUSB_ERROR_NOT_FOUND,     LIBUSB_ERROR_BUSY,
            LIBUSB_ERROR_TIMEOUT,     LIBUSB_ERROR_OVERFLOW,      LIBUSB_ERROR_PIPE,
            LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_NO_MEM,        LIBUSB_ERROR_NOT_SUPPORTED,
            LIBUSB_ERROR_OTHER};
        for (int code : codes)
            QTest::newRow(libusb_error_name(code)) << code;
    }
    void libusbCodes() {
        QFETCH(int, code);
        const enTransportResult enResult = UsbTransport::FromLibusb(code);
        QVERIFY(!UsbTransport::PrinterAbsent(enResult));
        const enTransportResult own[] = {
            enTransportResult::Ok,
            enTransportResult::BadPort,
            enTransportResult::DecodeFailed,
            enTransportResult::Exception,
            enTransportResult::UsbInitFailed,
            enTransportResult::UsbListFailed,
            enTransportResult::UsbNoDevice,
            enTransportResult::UsbPrinterNotFound,
            enTransportResult::UsbClaimFailed,
        };
        for (enTransportResult enOwn : own)
            QVERIFY(enResult != enOwn);
        QCOMPARE(TransportResultNumber(enResult), code);
    }

    // The transport's own outcomes keep their numbers; only a missing printer counts as absent.
    void ownResults_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("absent");
        QTest::newRow("ok") << int(enTransportResult::Ok) << 0 << false;
        QTest::newRow("bad port") << int(enTransportResult::BadPort) << -1 << false;
        QTest::newRow("decode failed") << int(enTransportResult::DecodeFailed) << -1 << false;
        QTest::newRow("no context") << int(enTransportResult::UsbInitFailed) << -2 << false;
        QTest::newRow("no list") << int(enTransportResult::UsbListFailed) << -3 << false;
        QTest::newRow("no device") << int(enTransportResult::UsbNoDevice) << -4 << false;
        QTest::newRow("printer not found")
            << int(enTransportResult::UsbPrinterNotFound) << -5 << true;
        QTest::newRow("claim failed") << int(enTransportResult::UsbClaimFailed) << -6 << false;
        QTest::newRow("exception") << int(enTransportResult::Exception) << -99 << false;
    }
    void ownResults() {
        QFETCH(int, result);
        QFETCH(int, number);
        QFETCH(bool, absent);
        const auto enResult = static_cast<enTransportResult>(result);
        QCOMPARE(TransportResultNumber(enResult), number);
        QCOMPARE(UsbTransport::PrinterAbsent(enResult), absent);
    }
};

QTEST_GUILESS_MAIN(TestUsbResults)
#include "test_usb_results.moc"
