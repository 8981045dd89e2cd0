// Code translations (printer status, ZR status in both programs, condition codes, toner type)
// and the message text tables.
#include "printerstatusenum.h"
#include "utillanguagectrl.h"

#include <QtTest>

namespace {

// An inclusive range of condition codes, first through last, that all translate to one value; a
// range of one code has first equal to last.
struct stRange {
    unsigned long first;
    unsigned long last;
    int value;
};

// The condition code table as the printer documentation lists it, value by value.
const stRange c_ranges[] = {
    {0x1200, 0x1200, 1},  {0x1203, 0x1203, 2},  {0x2200, 0x2200, 3},  {0x0100, 0x0101, 4},
    {0x0200, 0x0200, 4},  {0x0202, 0x0202, 4},  {0x1108, 0x1108, 4},  {0x1201, 0x1202, 4},
    {0x1204, 0x1207, 4},  {0x1209, 0x120B, 4},  {0x1211, 0x1211, 4},  {0x1213, 0x121F, 4},
    {0x1212, 0x1212, 5},  {0x1106, 0x1106, 6},  {0x1109, 0x110C, 10}, {0x110D, 0x110D, 11},
    {0x110E, 0x110E, 12}, {0x1123, 0x1123, 12}, {0x112F, 0x112F, 12}, {0x11EE, 0x11EF, 12},
    {0x110F, 0x110F, 13}, {0x11EA, 0x11EA, 14}, {0x1110, 0x1110, 17}, {0x1121, 0x1121, 18},
    {0x1111, 0x1111, 19}, {0x1125, 0x1125, 19}, {0x1122, 0x1122, 20}, {0x1124, 0x1124, 20},
    {0x1112, 0x1114, 21}, {0x1126, 0x1126, 22}, {0x1128, 0x1129, 22}, {0x1115, 0x1115, 23},
    {0x1127, 0x1127, 23}, {0x1130, 0x1130, 24}, {0x1140, 0x1140, 25}, {0x2100, 0x2100, 26},
    {0x2102, 0x2102, 27}, {0x2103, 0x2103, 28}, {0x1132, 0x1132, 29}, {0x11A0, 0x11A0, 30},
    {0x11A1, 0x11A1, 31}, {0x11A2, 0x11A2, 32}, {0x1133, 0x1133, 33}, {0x11B0, 0x11B8, 34},
    {0x11C0, 0x11C6, 35}, {0x11D0, 0x11D6, 36}, {0x11E0, 0x11E3, 37}, {0x0110, 0x0110, 38},
    {0x4211, 0x4211, 39}, {0x4213, 0x4213, 40}, {0x4214, 0x4214, 41}, {0x4100, 0x4100, 42},
    {0x4200, 0x4201, 42}, {0x4210, 0x4210, 42}, {0x4212, 0x4212, 42}, {0x4F00, 0x4F00, 42},
    {0xE100, 0xE100, 43}, {0x5000, 0x5000, 44}, {0x11F0, 0x11F0, 45}, {0x11F1, 0x11F1, 46},
    {0x1302, 0x1302, 47}, {0x1303, 0x1303, 48}, {0x11F2, 0x11F2, 49},
};

// Scans the table in order and returns the value of the first range holding the code. For example,
// 0x1205 falls in 0x1204..0x1207 and gives 4, while 0x1208 lies in no range and gives 0.
int Oracle(unsigned long code) {
    for (const stRange& r : c_ranges)
        if (code >= r.first && code <= r.last)
            return r.value;
    // A code outside every range translates to 0, the same value tested for unknown codes
    // throughout.
    return 0;
}

} // namespace

class TestCodes : public QObject {
    Q_OBJECT
private slots:
    // Raw values 0 to 3 map to 3 to 6 and 16 to 19 map to 8 to 11. Everything between and above,
    // such as 4, 15, 20 and 255, must give 0.
    void printerStatus_data() {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("code");
        const int table[][2] = {{0, 3},  {1, 4},  {2, 5},   {3, 6},   {4, 0},  {15, 0},
                                {16, 8}, {17, 9}, {18, 10}, {19, 11}, {20, 0}, {255, 0}};
        for (const auto& row : table)
            QTest::addRow("raw %d", row[0]) << row[0] << row[1];
        // Checks that a large raw value still lands on 0 rather than on some table entry.
        QTest::addRow("huge") << 0x7FFFFFFF << 0;
    }
    void printerStatus() {
        QFETCH(int, raw);
        QFETCH(int, code);
        // Each raw value is non-negative, so the conversion to unsigned long keeps the number
        // unchanged.
        QCOMPARE(GetPrinterStatusEnum(static_cast<unsigned long>(raw)), code);
    }

    // Each ZR variant has its own mapping. In the service variant, 1 to 4 give 3, 4, 5 and 12. In
    // the tool variant, 2, 3, 6, 8 and 10 map to themselves and 18 gives 11. Every gap and
    // out-of-range value gives 0.
    void zrStatus_data() {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("code");
        const int service[][2] = {{0, 0}, {1, 3}, {2, 4}, {3, 5}, {4, 12}, {5, 0}, {255, 0}};
        for (const auto& row : service)
            QTest::addRow("service %d", row[0]) << false << row[0] << row[1];
        const int tool[][2] = {{0, 0},   {1, 0},  {2, 2},  {3, 3},  {6, 6},   {7, 0},  {8, 8},
                               {10, 10}, {11, 0}, {12, 0}, {17, 0}, {18, 11}, {19, 0}, {255, 0}};
        for (const auto& row : tool)
            QTest::addRow("tool %d", row[0]) << true << row[0] << row[1];
    }
    void zrStatus() {
        QFETCH(bool, tool);
        QFETCH(int, value);
        QFETCH(int, code);
        // The tool column picks the variant, so one test body covers both mappings.
        QCOMPARE(GetPrinterStatusEnum_ZR(tool ? enZRVariant::Tool : enZRVariant::Service,
                                         static_cast<unsigned long>(value)),
                 code);
    }

    // The expected value for a neighbour comes from Oracle, not a fixed 0. Where ranges touch, the
    // neighbour belongs to the next range: the code after 0x1201..0x1202 is 0x1203, which expects
    // 2.
    void errorCodeBoundaries_data() {
        QTest::addColumn<qulonglong>("code");
        QTest::addColumn<int>("value");
        // Each range's first and last code and the codes just outside it.
        for (const stRange& r : c_ranges) {
            QTest::addRow("%04lx first", r.first) << qulonglong(r.first) << r.value;
            QTest::addRow("%04lx last", r.last) << qulonglong(r.last) << r.value;
            // The lowest first code is 0x0100, so first - 1 never wraps below zero.
            QTest::addRow("%04lx before", r.first - 1)
                << qulonglong(r.first - 1) << Oracle(r.first - 1);
            QTest::addRow("%04lx after", r.last + 1)
                << qulonglong(r.last + 1) << Oracle(r.last + 1);
        }
        // Documented examples, some of them codes between ranges.
        const unsigned long examples[][2] = {{0x1208, 0}, {0x1210, 0},  {0x1220, 0},
                                             {0x11B9, 0}, {0x4F00, 42}, {0, 0},
                                             {0xFFFF, 0}, {0x1E100, 0}, {0x10000 + 0x110D, 0}};
        for (const auto& e : examples)
            QTest::addRow("example %lx", e[0]) << qulonglong(e[0]) << int(e[1]);
    }
    void errorCodeBoundaries() {
        QFETCH(qulonglong, code);
        QFETCH(int, value);
        // Every row value fits in 32 bits, so narrowing from qulonglong to unsigned long keeps it
        // intact.
        QCOMPARE(GetErrorStatusEnum(static_cast<unsigned long>(code)), value);
    }

    // Every 16-bit code translates as the documented table says.
    void errorCodeWholeRange() {
        // Exhaustive check of all 65536 codes against Oracle. The first mismatch fails with the
        // code printed as four hex digits.
        for (unsigned long code = 0; code <= 0xFFFF; ++code) {
            const int got = GetErrorStatusEnum(code);
            if (got != Oracle(code))
                QFAIL(qPrintable(QStringLiteral("code %1 gives %2, expected %3")
                                     .arg(code, 4, 16, QLatin1Char('0'))
                                     .arg(got)
                                     .arg(Oracle(code))));
        }
    }

    // Every raw toner type tested, including 0 and the all-ones 32-bit value, translates to 0.
    void tonerType() {
        for (unsigned long raw : {0UL, 1UL, 0xFFUL, 0xFFFFFFFFUL})
            QCOMPARE(GetTonerTypeEnum(raw), 0);
    }

    // Both text tables hold two strings per code at index 2 * code + column. Judging by the data,
    // column 0 is English and column 1 is Chinese. For example, "off-line zh" reads index 2 * 2 +
    // 1 = 5.
    void texts_data() {
        QTest::addColumn<bool>("status"); // status table, else description table
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("off-line zh") << true << 2 << 1 << QStringLiteral("脱机");
        QTest::newRow("off-line en") << true << 2 << 0 << QStringLiteral("Off-line");
        QTest::newRow("unknown en") << true << 0 << 0 << QStringLiteral("Unknown");
        QTest::newRow("version zh") << true << 1 << 1 << QStringLiteral("数据格式错误或版本不匹配");
        QTest::newRow("canceling en") << true << 6 << 0 << QStringLiteral("Canceling job");
        QTest::newRow("reporting zh") << true << 11 << 1 << QStringLiteral("正在打印报告");
        // Status code 12 has no text in either column.
        QTest::newRow("no text en") << true << 12 << 0 << QString();
        QTest::newRow("no text zh") << true << 12 << 1 << QString();
        QTest::newRow("desc 0 en") << false << 0 << 0 << QStringLiteral("Unknown error status");
        // Descriptions 11 and 14 share the same Chinese text, but their English texts differ.
        QTest::newRow("desc 11 zh") << false << 11 << 1 << QStringLiteral("碳粉不足");
        QTest::newRow("desc 14 zh") << false << 14 << 1 << QStringLiteral("碳粉不足");
        QTest::newRow("desc 11 en") << false << 11 << 0 << QStringLiteral("Toner low");
        QTest::newRow("desc 14 en") << false << 14 << 0 << QStringLiteral("Toner is running out");
        QTest::newRow("desc 12 zh")
            << false << 12 << 1 << QStringLiteral("碳粉已用完，继续打印将影响质量");
        QTest::newRow("desc 16 en")
            << false << 16 << 0 << QStringLiteral("Cartridge's life is full");
        QTest::newRow("desc 22 zh") << false << 22 << 1 << QStringLiteral("本机将要超过设计寿命！");
        QTest::newRow("desc 46 en") << false << 46 << 0 << QStringLiteral("Authentication Timeout");
        QTest::newRow("desc 47 zh") << false << 47 << 1 << QStringLiteral("系统错误 1302");
        QTest::newRow("desc 49 en") << false << 49 << 0 << QStringLiteral("netsec on");
        QTest::newRow("desc 49 zh") << false << 49 << 1 << QStringLiteral("违规外连安全防护已开启");
    }
    void texts() {
        QFETCH(bool, status);
        QFETCH(int, code);
        QFETCH(int, column);
        QFETCH(QString, text);
        // Binds a reference to the table entry, so the comparison reads the stored string itself.
        const QString& got = status ? c_strStatusLanguageText[2 * code + column]
                                    : c_strErrorDescText[2 * code + column];
        QCOMPARE(got, text);
    }

    // Indices 0..25 cover status codes 0 to 12. Indices 0..99 cover description values 0 to 49,
    // the span of values used in c_ranges.
    void sharedAndEmptyTexts() {
        // Values 4 and 42 name one condition with the same texts in both columns.
        QCOMPARE(c_strErrorDescText[2 * 4], c_strErrorDescText[2 * 42]);
        // The loop's test i / 2 == 12 expects exactly indices 24 and 25 to be empty.
        QCOMPARE(c_strErrorDescText[2 * 4 + 1], c_strErrorDescText[2 * 42 + 1]);
        // Every other entry has text; only status row 12 is empty.
        for (int i = 0; i < 26; ++i)
            QCOMPARE(c_strStatusLanguageText[i].isEmpty(), i / 2 == 12);
        for (int i = 0; i < 100; ++i)
            QVERIFY2(!c_strErrorDescText[i].isEmpty(), qPrintable(QString::number(i)));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCodes)
#include "test_codes.moc"
