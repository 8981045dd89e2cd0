// Decoding of status replies: the standard status record and the ZR item list in both
// programs' variants, their conversion into stPrinterState, and hostile input.
#include "replybuilder.h"
#include "utilprinterstatus.h"

#include <QtTest>

#include <random>
#include <vector>

using namespace TestReply;

namespace {

// A standard status record behind 7 leading bytes of noise the decoder must not read.
struct Std : stStandardRecord {
    // Builds the base record, then places 0xEE noise bytes in front. Because the prefix is not
    // zero, a decoder that read it would produce changed fields.
    Bytes Build() const { return WithPrefix(stStandardRecord::Build(), 0xEE); }
};

// A ZR list: 7 leading bytes, a 29-byte frame header, the count and the items as given.
Bytes ZR(unsigned char count, const Bytes& items) {
    // The count byte lands at offset 36, which is 7 + 29. Each item is a two-byte type, a one-byte
    // length and the value bytes: "00060101" is type 0x0006, length 1, value 01.
    return Cat({Bytes(7, 0), PlainHeader(0x33), {count}, items});
}

// Parses with the buffer in memory of exactly its size, so a read past it is caught.
bool ParseStd(UtilPrinterStatus& d, const Bytes& b) {
    // Copies into a vector and asks it to drop spare capacity. An empty buffer is passed as
    // nullptr with size 0.
    std::vector<unsigned char> exact(b);
    exact.shrink_to_fit();
    return d.parseRecvBuf(exact.empty() ? nullptr : exact.data(), exact.size());
}
// Same exact-size copy as ParseStd, fed to the ZR decoder instead.
bool ParseZR(UtilPrinterStatus& d, const Bytes& b) {
    std::vector<unsigned char> exact(b);
    exact.shrink_to_fit();
    return d.parseRecvBuf_ZR(exact.empty() ? nullptr : exact.data(), exact.size());
}

} // namespace

// Registers Bytes and Codes so they can serve as QTest data columns.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Codes)

class TestDecode : public QObject {
    Q_OBJECT
private slots:
    // The bytes are read big-endian. With 1 to 4 bytes they combine, so "0102" gives 0x0102 = 258
    // and "000102" gives 258 as well. With 5 bytes, only the first byte is returned (7). With 0
    // bytes, the result is 0.
    void byteToDWORD_data() {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("n");
        QTest::addColumn<qulonglong>("value");
        QTest::newRow("2 bytes") << Hex("0102") << 2 << 258ULL;
        QTest::newRow("3 bytes") << Hex("000102") << 3 << 258ULL;
        QTest::newRow("1 byte") << Hex("05") << 1 << 5ULL;
        QTest::newRow("5 bytes: first only") << Hex("0708090A0B") << 5 << 7ULL;
        QTest::newRow("4 bytes") << Hex("00000100") << 4 << 256ULL;
        QTest::newRow("high bytes unsigned") << Hex("FFFEFDFC") << 4 << 0xFFFEFDFCULL;
        QTest::newRow("high byte 3") << Hex("80FF01") << 3 << 0x80FF01ULL;
        QTest::newRow("0 bytes: nothing read") << Bytes() << 0 << 0ULL;
    }
    void byteToDWORD() {
        QFETCH(Bytes, bytes);
        QFETCH(int, n);
        QFETCH(qulonglong, value);
        // An empty byte list is passed as nullptr together with n = 0.
        QCOMPARE(qulonglong(UtilPrinterStatus::byteToDWORD(bytes.empty() ? nullptr : bytes.data(),
                                                           static_cast<unsigned long>(n))),
                 value);
    }

    // The 48-byte worked record decodes to the fields below. Its conversion replaces every state
    // field the record carries and leaves the connection counter alone.
    void workedStandardRecord() {
        const Bytes b = Hex(c_szWorkedStandard);
        QCOMPARE(b.size(), size_t(48));
        UtilPrinterStatus d(enZRVariant::Tool);
        QVERIFY(ParseStd(d, b));
        QCOMPARE(d.VendorName(), QStringLiteral("ABC"));
        QCOMPARE(d.ProductName(), QStringLiteral("P1"));
        QCOMPARE(d.SerialNumber(), QStringLiteral("S9"));
        QCOMPARE(d.StatusValue(), 0x10UL);
        QCOMPARE(d.FWVersion(), QStringLiteral("1.0"));
        QCOMPARE(d.FifthText(), QString());
        QCOMPARE(d.ErrorCodes(), Codes{0x1203});
        QCOMPARE(d.WarningCodes(), Codes{});
        QCOMPARE(d.RemainingToner(), 0x1388UL);

        stPrinterState s;
        s.iConnectFailCount = 7;
        s.dwWasteToner = 99; // replaced: the record carries every counter
        d.ToPrinterState(s);
        // Status value 0x10 is 16, which the printer status table maps to 8.
        QCOMPARE(s.enCurrentStatus, 8);
        QCOMPARE(s.iNumberOfError, 1);
        // Error code 0x1203 translates to condition value 2.
        QCOMPARE(s.listError, QList<int>{2});
        QCOMPARE(s.iNumberOfWarning, 0);
        QCOMPARE(s.listWarning, QList<int>{});
        // Remaining toner 0x1388 is 5000.
        QCOMPARE(s.dwRemainingToner, quint64(5000));
        QCOMPARE(s.strVenderName, QStringLiteral("ABC"));
        QCOMPARE(s.strProductName, QStringLiteral("P1"));
        QCOMPARE(s.strPrinterSerialNumber, QStringLiteral("S9"));
        QCOMPARE(s.strFWVersion, QStringLiteral("1.0"));
        // The counters and supply type the record does not set all end at 0, including
        // dwWasteToner, which was 99 before.
        const quint64 others[] = {s.dwWasteToner,        s.dwOPCRotation,
                                  s.dwNumberOfPages,     s.dwNumberOfPrint,
                                  s.dwPrintDotsCount,    s.dwPrinterNumOfPages,
                                  s.dwPrinterNumOfPrint, quint64(s.enSpplyType)};
        for (quint64 v : others)
            QCOMPARE(v, quint64(0));
        // iConnectFailCount is not part of the record, so conversion keeps the 7 set earlier.
        QCOMPARE(s.iConnectFailCount, 7);
    }

    // Cut anywhere, the worked record fails.
    void truncatedStandardRecordFails() {
        // Every prefix from 0 to 47 bytes is tried, including the empty buffer passed as nullptr.
        const Bytes b = Hex(c_szWorkedStandard);
        for (size_t n = 0; n < b.size(); ++n) {
            UtilPrinterStatus d(enZRVariant::Service);
            QVERIFY2(!ParseStd(d, Bytes(b.begin(), b.begin() + long(n))),
                     qPrintable(QString::number(n)));
        }
    }

    // Only rows with ok set check the remaining columns. Supply ids 0x1003, 0x1004, 0x1000 and
    // 0x0000 feed pages, prints, toner and the supply serial.
    void standardCases_data() {
        QTest::addColumn<Bytes>("buf");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QList<int>>("errors");   // converted listError
        QTest::addColumn<QList<int>>("warnings"); // converted listWarning
        QTest::addColumn<qulonglong>("pages");    // dwNumberOfPages
        QTest::addColumn<qulonglong>("prints");   // dwNumberOfPrint
        QTest::addColumn<qulonglong>("toner");    // dwRemainingToner
        QTest::addColumn<QString>("supplySerial");

        const Std base;
        // Buffers too short to hold a record fail.
        QTest::newRow("7 bytes") << Bytes(7, 0) << false << ""
                                 << "" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL
                                 << "";
        QTest::newRow("13 bytes") << Bytes(13, 0) << false << ""
                                  << "" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL
                                  << "";
        QTest::newRow("ends after supply count 0")
            << base.Build() << true << "V"
            << "P" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        Std s = base;
        s.vendor.clear();
        QTest::newRow("empty vendor decodes on")
            << s.Build() << true << ""
            << "P" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        s = base;
        s.errors = {0x1203, 0x110E};
        s.warnings = {0x110D, 0x9999};
        // 0x1203 and 0x110E become 2 and 12. In the warnings, 0x110D becomes 11, and 0x9999 stays
        // in the list as 0 instead of being dropped.
        QTest::newRow("two errors, two warnings")
            << s.Build() << true << "V"
            << "P" << QList<int>{2, 12} << QList<int>{11, 0} << 0ULL << 0ULL << 0ULL << "";
        s = base;
        s.supplies = {{0x1003, Hex("00000100")}};
        QTest::newRow("pages without prints")
            << s.Build() << true << "V"
            << "P" << QList<int>{} << QList<int>{} << 256ULL << 0ULL << 0ULL << "";
        // Id 0x2000 matches no field and is passed over. The empty 0x1000 value leaves toner at 0.
        s.supplies = {{0x2000, Hex("FFFFFFFF")}, {0x1004, Hex("0102")}, {0x1000, Bytes()}};
        QTest::newRow("unknown id skipped, empty value")
            << s.Build() << true << "V"
            << "P" << QList<int>{} << QList<int>{} << 0ULL << 258ULL << 0ULL << "";
        // A 70-byte serial is cut to 64 characters, and the 3-byte toner value gives 0x010203.
        s.supplies = {{0x1000, Hex("010203")}, {0x0000, Bytes(70, 'c')}};
        QTest::newRow("long values cut to kept size") << s.Build() << true << "V"
                                                      << "P" << QList<int>{} << QList<int>{} << 0ULL
                                                      << 0ULL << 0x010203ULL << QString(64, 'c');
        s = base;
        s.vendor = QByteArray(300, 'A');
        // The product bytes are UTF-8 for "été" followed by a zero byte and junk. The vendor
        // expects 256 of its 300 characters.
        s.product = QByteArray("\xC3\xA9t\xC3\xA9\0junk", 10);
        QTest::newRow("long text cut, text ends at zero byte")
            << s.Build() << true << QString(256, 'A') << QStringLiteral("été") << QList<int>{}
            << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        s = base;
        s.supplies = {{0x1000, Hex("0102")}};
        Bytes cut = s.Build();
        cut.pop_back();
        QTest::newRow("supply value cut short")
            << cut << false << "V"
            << "P" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        // Lengths and counts that promise more than there is.
        Bytes lying = base.Build();
        // Bytes 12 and 13 hold the vendor length, so 0xFF 0xFF promises 65535 bytes the buffer
        // does not have.
        lying[12] = 0xFF;
        lying[13] = 0xFF;
        QTest::newRow("vendor length 65535")
            << lying << false << ""
            << "" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        lying = base.Build();
        // The last byte is the supply item count, so 200 promises far more items than follow.
        lying.back() = 200; // supply item count
        QTest::newRow("supply count lies")
            << lying << false << "V"
            << "P" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        s = base;
        s.errors = {0x1203};
        lying = s.Build();
        lying[lying.size() - 10] = 255; // error count 255, one code present
        QTest::newRow("error count lies")
            << lying << false << "V"
            << "P" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        // An all-zero buffer decodes with every field empty. In contrast, all 0xFF fails.
        QTest::newRow("64 KiB of zeros")
            << Bytes(65536, 0) << true << ""
            << "" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
        QTest::newRow("64 KiB of 0xFF")
            << Bytes(65536, 0xFF) << false << ""
            << "" << QList<int>{} << QList<int>{} << 0ULL << 0ULL << 0ULL << "";
    }
    // Failing rows return before their remaining columns are fetched or converted.
    void standardCases() {
        QFETCH(Bytes, buf);
        QFETCH(bool, ok);
        UtilPrinterStatus d(enZRVariant::Tool);
        QCOMPARE(ParseStd(d, buf), ok);
        if (!ok)
            return;
        QFETCH(QString, vendor);
        QFETCH(QString, product);
        QFETCH(QList<int>, errors);
        QFETCH(QList<int>, warnings);
        QFETCH(qulonglong, pages);
        QFETCH(qulonglong, prints);
        QFETCH(qulonglong, toner);
        QFETCH(QString, supplySerial);
        stPrinterState s;
        d.ToPrinterState(s);
        QCOMPARE(s.strVenderName, vendor);
        QCOMPARE(s.strProductName, product);
        QCOMPARE(s.listError, errors);
        // For standard records, the error and warning counts equal the converted list sizes.
        QCOMPARE(s.iNumberOfError, errors.size());
        QCOMPARE(s.listWarning, warnings);
        QCOMPARE(s.iNumberOfWarning, warnings.size());
        QCOMPARE(qulonglong(s.dwNumberOfPages), pages);
        QCOMPARE(qulonglong(s.dwNumberOfPrint), prints);
        QCOMPARE(qulonglong(s.dwRemainingToner), toner);
        QCOMPARE(s.strSupplySerialNumber, supplySerial);
    }

    // Status value 8 in the tool variant becomes 8. Status value 1 in the service variant becomes
    // 3, matching the ZR tables in the code tests.
    void workedZRList_data() {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<qulonglong>("statusValue");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("errors");
        // The service counts ZR error and warning items like the tool, so its own record
        // carries the codes too.
        QTest::newRow("tool") << true << 8ULL << 8 << QList<int>{11};
        QTest::newRow("service") << false << 1ULL << 3 << QList<int>{11};
    }
    void workedZRList() {
        QFETCH(bool, tool);
        QFETCH(qulonglong, statusValue);
        QFETCH(int, status);
        QFETCH(QList<int>, errors);
        // 7 + 4 + 24 + 1 bytes make the 36-byte lead-in. Next comes count 4, then four items:
        // types 0x0006 and 0x0007 with one byte each, an error item 0x110D, and a type 0x000C item
        // holding 0x0000.
        Bytes b = Hex("00000000000000");
        b = Cat({b,
                 Text("VMTX"),
                 Bytes(24, 0x11),
                 {0x00},
                 Hex("04"
                     "00060101"
                     "00070102"
                     "000902110D"
                     "000C020000")});
        QCOMPARE(b.size(), size_t(55));
        UtilPrinterStatus d(tool ? enZRVariant::Tool : enZRVariant::Service);
        QVERIFY(ParseZR(d, b));
        QCOMPARE(qulonglong(d.StatusValue()), statusValue);
        // Only the error 0x110D counts. The code-0 item still appears in WarningCodes, but
        // WarningCount stays 0.
        QCOMPARE(d.ErrorCount(), 1UL);
        QCOMPARE(d.WarningCount(), 0UL);
        QCOMPARE(d.ErrorCodes(), Codes{0x110D});
        QCOMPARE(d.WarningCodes(), Codes{0});

        stPrinterState s;
        s.strVenderName = QStringLiteral("old");
        s.dwWasteToner = 5;
        s.iConnectFailCount = 3;
        // ZR conversion clears fields that ZR items do not carry, such as vendor and waste toner,
        // and keeps iConnectFailCount.
        d.ToPrinterStateZR(s);
        QCOMPARE(s.enCurrentStatus, status);
        QCOMPARE(s.listError, errors);
        // iNumberOfError and iNumberOfWarning are both 1 here, even though listWarning is empty
        // and WarningCount is 0.
        QCOMPARE(s.listWarning, QList<int>{});
        QCOMPARE(s.iNumberOfError, 1);
        QCOMPARE(s.iNumberOfWarning, 1);
        QCOMPARE(s.strVenderName, QString());
        QCOMPARE(s.dwWasteToner, quint64(0));
        QCOMPARE(s.iConnectFailCount, 3);
    }

    // The loop adds the same rows for both variants. Rows after it test each variant's own item
    // handling.
    void zrCases_data() {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<Bytes>("buf");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qulonglong>("statusValue");
        QTest::addColumn<Codes>("errorCodes");
        QTest::addColumn<qulonglong>("errorCount");
        QTest::addColumn<qulonglong>("toner");

        const Codes none;
        for (bool tool : {false, true}) {
            const char* v = tool ? "tool" : "service";
            // 39 bytes of 0x06 and an empty buffer both decode with nothing set.
            QTest::addRow("%s: 39 bytes", v)
                << tool << Bytes(39, 0x06) << true << 0ULL << none << 0ULL << 0ULL;
            QTest::addRow("%s: count 0", v)
                << tool << ZR(0, Hex("00060101")) << true << 0ULL << none << 0ULL << 0ULL;
            QTest::addRow("%s: zero-length", v)
                << tool << Bytes() << true << 0ULL << none << 0ULL << 0ULL;
            // Length 5 with two value bytes left fails the whole decode.
            QTest::addRow("%s: value past end", v)
                << tool << ZR(1, Hex("00090511 0D")) << false << 0ULL << none << 0ULL << 0ULL;
            QTest::addRow("%s: status value past end", v)
                << tool << ZR(1, Hex("000601")) << false << 0ULL << none << 0ULL << 0ULL;
            // Type 5 is not handled: its value bytes are read as the next item's header.
            QTest::addRow("%s: unhandled item passes its header only", v)
                << tool << ZR(2, Hex("00050400060103")) << true << (tool ? 5ULL : 3ULL) << none
                << 0ULL << 0ULL;
            // The 0xFF length of an unhandled item is never checked against the buffer, so
            // decoding still succeeds.
            QTest::addRow("%s: unhandled length unchecked", v)
                << tool << ZR(1, Hex("0005FF")) << true << 0ULL << none << 0ULL << 0ULL;
            // Count 5 with only one full item present still succeeds, keeping that item's status.
            QTest::addRow("%s: ends between items", v)
                << tool
                << ZR(5, Hex("00060102"
                             "0009"))
                << true << (tool ? 4ULL : 2ULL) << none << 0ULL << 0ULL;
            QTest::addRow("%s: error code 0 does not count", v)
                << tool << ZR(1, Hex("00090200 00")) << true << 0ULL << Codes{0} << 0ULL << 0ULL;
            QTest::addRow("%s: one-byte error code", v)
                << tool << ZR(1, Hex("00090105")) << true << 0ULL << Codes{5} << 1ULL << 0ULL;
            QTest::addRow("%s: empty error item reads nothing", v)
                << tool << ZR(1, Hex("000900")) << true << 0ULL << Codes{0} << 0ULL << 0ULL;
            QTest::addRow("%s: 4-byte error code, number from all bytes", v)
                << tool << ZR(1, Hex("0009040000 1203")) << true << 0ULL << Codes{0x1203} << 0ULL
                << 0ULL;
            // The second error item holds 0, so ErrorCount is 0 even though 0x110D was seen first;
            // both codes stay in ErrorCodes.
            QTest::addRow("%s: last error item decides the count", v)
                << tool
                << ZR(2, Hex("000902110D"
                             "0009020000"))
                << true << 0ULL << Codes{0x110D, 0} << 0ULL << 0ULL;
            // Unlike the standard decoder, the ZR decoder accepts 64 KiB of 0xFF.
            QTest::addRow("%s: 64 KiB of 0xFF", v)
                << tool << Bytes(65536, 0xFF) << true << 0ULL << none << 0ULL << 0ULL;
        }
        QTest::newRow("tool: printing") << true
                                        << ZR(2, Hex("00060102"
                                                     "00070102"))
                                        << true << 8ULL << none << 0ULL << 0ULL;
        QTest::newRow("tool: ready") << true
                                     << ZR(2, Hex("00060101"
                                                  "00070100"))
                                     << true << 3ULL << none << 0ULL << 0ULL;
        QTest::newRow("tool: status byte 4")
            << true << ZR(1, Hex("00060104")) << true << 12ULL << none << 0ULL << 0ULL;
        // A second status item with value 9 leaves the earlier status 4 in place.
        QTest::newRow("tool: status byte 9 keeps") << true
                                                   << ZR(2, Hex("00060102"
                                                                "00060109"))
                                                   << true << 4ULL << none << 0ULL << 0ULL;
        QTest::newRow("tool: copying, scanning") << true
                                                 << ZR(2, Hex("00070101"
                                                              "00070103"))
                                                 << true << 9ULL << none << 0ULL << 0ULL;
        QTest::newRow("tool: 2-byte status skipped")
            << true << ZR(1, Hex("0006020003")) << true << 0ULL << none << 0ULL << 0ULL;
        // The toner value is the third byte of a three-byte item: 0x37 is 55. Longer items also
        // take their third byte, and a two-byte item leaves toner unchanged.
        QTest::newRow("tool: toner third byte")
            << true << ZR(1, Hex("001D03000037")) << true << 0ULL << none << 0ULL << 55ULL;
        QTest::newRow("tool: long toner item")
            << true << ZR(1, Hex("001D05000037FFFF")) << true << 0ULL << none << 0ULL << 55ULL;
        QTest::newRow("tool: short toner item keeps toner")
            << true
            << ZR(2, Hex("001D03000037"
                         "001D020000"))
            << true << 0ULL << none << 0ULL << 55ULL;
        QTest::newRow("tool: toner value past end")
            << true << ZR(1, Hex("001D030000")) << false << 0ULL << none << 0ULL << 0ULL;
        QTest::newRow("service: ready") << false
                                        << ZR(2, Hex("00060101"
                                                     "00070100"))
                                        << true << 0ULL << none << 0ULL << 0ULL;
        QTest::newRow("service: activity keeps") << false
                                                 << ZR(2, Hex("00060104"
                                                              "00070103"))
                                                 << true << 4ULL << none << 0ULL << 0ULL;
        QTest::newRow("service: 2-byte status")
            << false << ZR(1, Hex("0006020003")) << true << 3ULL << none << 0ULL << 0ULL;
        QTest::newRow("service: empty status item") << false
                                                    << ZR(2, Hex("00060103"
                                                                 "000600"))
                                                    << true << 0ULL << none << 0ULL << 0ULL;
        // In the service variant, toner items pass their three-byte header only, so 00060102 is
        // read next as a status item.
        QTest::newRow("service: toner not handled") << false
                                                    << ZR(2, Hex("001D03"
                                                                 "00060102"))
                                                    << true << 2ULL << none << 0ULL << 0ULL;
    }
    // listError holds ErrorCount entries, while the converted error and warning counts are 1 for
    // every row.
    void zrCases() {
        QFETCH(bool, tool);
        QFETCH(Bytes, buf);
        QFETCH(bool, ok);
        QFETCH(qulonglong, statusValue);
        QFETCH(Codes, errorCodes);
        QFETCH(qulonglong, errorCount);
        QFETCH(qulonglong, toner);
        UtilPrinterStatus d(tool ? enZRVariant::Tool : enZRVariant::Service);
        QCOMPARE(ParseZR(d, buf), ok);
        if (!ok)
            return;
        QCOMPARE(qulonglong(d.StatusValue()), statusValue);
        QCOMPARE(d.ErrorCodes(), errorCodes);
        QCOMPARE(qulonglong(d.ErrorCount()), errorCount);
        QCOMPARE(qulonglong(d.RemainingToner()), toner);
        stPrinterState s;
        d.ToPrinterStateZR(s);
        QCOMPARE(s.iNumberOfError, 1);
        QCOMPARE(s.iNumberOfWarning, 1);
        QCOMPARE(s.listError.size(), int(errorCount));
        QCOMPARE(qulonglong(s.dwRemainingToner), toner);
    }

    // Random noise of many sizes through every decoder; each decode converts without reading
    // outside its buffer (the sanitizer builds catch any stray access).
    void noise() {
        // A fixed seed makes the noise identical on every run.
        std::mt19937 rng(4242);
        for (size_t n :
             {size_t(1), size_t(29), size_t(40), size_t(300), size_t(4096), size_t(65536)}) {
            for (int round = 0; round < 20; ++round) {
                Bytes b(n);
                for (auto& c : b)
                    c = static_cast<unsigned char>(rng());
                // Offset 36 is the ZR count byte. For 1- and 29-byte buffers the index wraps to 0
                // and 7. Odd rounds write even counts from 2 to 20.
                if (round % 2)
                    b[36 % n] = static_cast<unsigned char>(1 + round); // a few items
                for (enZRVariant v : {enZRVariant::Service, enZRVariant::Tool}) {
                    // Both decoders write into one state, so the range checks cover either
                    // conversion or both together.
                    UtilPrinterStatus dStd(v), zr(v);
                    stPrinterState s;
                    if (ParseStd(dStd, b))
                        dStd.ToPrinterState(s);
                    if (ParseZR(zr, b))
                        zr.ToPrinterStateZR(s);
                    // Values 0..12 and 0..49 are the ranges the code tables can produce.
                    QVERIFY(s.enCurrentStatus >= 0 && s.enCurrentStatus <= 12);
                    for (int e : s.listError + s.listWarning)
                        QVERIFY(e >= 0 && e < 50);
                }
            }
        }
    }

    // Copies and moves must carry the decoded data without sharing it.
    void copiesAreIndependent() {
        UtilPrinterStatus a(enZRVariant::Tool);
        QVERIFY(ParseStd(a, Hex(c_szWorkedStandard)));
        UtilPrinterStatus b = a;
        UtilPrinterStatus c(enZRVariant::Service);
        c = std::move(a);
        // Parsing again appends to the error codes already decoded, so b ends with 0x1203 twice.
        QVERIFY(ParseStd(b, Hex(c_szWorkedStandard))); // a second parse appends to b only
        QCOMPARE(b.ErrorCodes(), (Codes{0x1203, 0x1203}));
        // c, move-assigned from a, keeps exactly the data a decoded once. a is not used after the
        // move.
        QCOMPARE(c.ErrorCodes(), Codes{0x1203});
        QCOMPARE(c.VendorName(), QStringLiteral("ABC"));
    }
};

QTEST_GUILESS_MAIN(TestDecode)
#include "test_decode.moc"
