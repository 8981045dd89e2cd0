// DUD frames: checksum, request building and reply checking, with the checker's log messages.
#include "dud.h"
#include "replybuilder.h"
#include "testfiles.h"
#include "utillog.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <vector>

namespace {

using TestReply::BE32;
using TestReply::Bytes;
using TestReply::Sign;
// The tests' bit-by-bit CRC-32, independent of the product's table.
using TestReply::Crc32;

// A well-formed reply of n bytes to cmd: magic, CRC over the check window, serial number,
// length field, return value ret; data bytes count up from 1.
Bytes MakeReply(const DUD::CCmd& cmd, std::size_t n, unsigned char ret = 0) {
    // n must be at least 18, since the length field holds n - 18: a 40-byte reply stores 22 (0x00
    // 0x16) in bytes 16 and 17, and a 300-byte reply stores 282 (0x01 0x1A). Bytes 12 to 15 stay
    // zero, as in a built request.
    Bytes b(n, 0);
    const unsigned char magic[4] = {'V', 'M', 'T', 'X'};
    std::copy(magic, magic + 4, b.begin());
    // The serial is copied from the request, so CheckResult sees a matching SN unless a test
    // alters it.
    std::copy(cmd.SerialNumber(), cmd.SerialNumber() + 4, b.begin() + 8);
    b[16] = static_cast<unsigned char>((n - 18) >> 8);
    b[17] = static_cast<unsigned char>(n - 18);
    b[18] = 0x50;
    // A 28-byte reply has no byte 28, so it carries no return value; this is the "28 bytes" row
    // that the checker refuses on size.
    if (n > 28)
        b[28] = ret;
    // Each data byte holds the low 8 bits of its own index, so byte 29 is 29 and byte 256 wraps to
    // 0.
    for (std::size_t i = 29; i < n; ++i)
        b[i] = static_cast<unsigned char>(i);
    // Signing comes last so the CRC covers the finished bytes, return value and data included.
    Sign(b);
    return b;
}

} // namespace

class TestDud : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_strLog;

    QByteArray ReadLog() const { return TestFiles::Read(m_strLog); }

private slots:
    // The root variable is set before the log is enabled, so anything that looks up the root from
    // here on sees the temporary directory; checkResult reads the log file named here.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("QUORIN_Q381_ROOT", m_dir.path().toLocal8Bit());
        SetLogEnable(true);
        m_strLog = CurrentLogFile();
        QVERIFY(!m_strLog.isEmpty());
    }

    void crcTableIsThePolynomialTable() {
        // Each of the 256 entries is rebuilt with the reflected CRC-32 polynomial 0xEDB88320:
        // shift right eight times, XORing whenever a 1 falls out of the low bit.
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned char b = static_cast<unsigned char>(i);
            // The table entry is the CRC register after one byte from a zero register.
            quint32 c = b;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            QCOMPARE(DUD::crc32_tab[i], c);
        }
    }

    void crcValues_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // 0xCBF43926 is the standard CRC-32 check value for "123456789".
        QTest::newRow("check value") << QByteArray("123456789") << QByteArray::fromHex("CBF43926");
        QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("00000000");
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << QByteArray::fromHex("D202EF8D");
        QTest::newRow("high bytes") << QByteArray(5, '\xFF') << QByteArray::fromHex("D2FD1072");
    }
    void crcValues() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // The output is pre-filled with 0xAA so any byte that GetCRC leaves unwritten shows up as
        // a mismatch.
        unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        DUD::GetCRC(reinterpret_cast<const unsigned char*>(input.constData()),
                    static_cast<quint64>(input.size()), out);
        // Comparing bytes in order also fixes the byte order: the check value lands as CB F4 39
        // 26, most significant byte first.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 4).toHex(), expected.toHex());
    }

    void statusQueryFrame() {
        // The serial is the time in seconds at which the frame was built, so it must lie between
        // readings taken just before and just after GenerateCmd.
        const quint32 before = static_cast<quint32>(std::time(nullptr));
        DUD::CCmd cmd(512);
        QVERIFY(cmd.GenerateCmd(0x01, 0x00, 0x05, 0x01));
        const quint32 after = static_cast<quint32>(std::time(nullptr));
        const unsigned char data[] = {0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
                                      0x09, 0x00, 0x0C, 0x00, 0x1D};
        cmd.SetCmdData(data, sizeof(data));
        cmd.SetCmdLength();
        cmd.SetCmdCRC();

        // 39 bytes are the 28-byte header plus the 11 data bytes; the length field counts from
        // byte 18 on, giving 21 (0x0015).
        QCOMPARE(cmd.Length(), quint64(39));
        const unsigned char* f = cmd.Buffer();
        QVERIFY(f != nullptr);
        const quint32 serial = BE32(f + 8);
        QVERIFY(serial >= before && serial <= after);
        QCOMPARE(BE32(cmd.SerialNumber()), serial);
        // The CRC at bytes 4 to 7 is big-endian and covers everything from the serial at byte 8 to
        // the end, here 39 - 8 = 31 bytes.
        QCOMPARE(BE32(f + 4), Crc32(f + 8, 31));

        // Bytes 21 to 24 hold GenerateCmd's four arguments in order; the remaining header bytes
        // are compared as literal values.
        Bytes expected = {'V',   'M',   'T',  'X',  f[4], f[5], f[6], f[7], f[8], f[9],
                          f[10], f[11], 0,    0,    0,    0,    0x00, 0x15, 0x50, 0xA1,
                          0x01,  0x01,  0x00, 0x05, 0x01, 0x56, 0x00, 0x01};
        expected.insert(expected.end(), data, data + sizeof(data));
        QCOMPARE(Bytes(f, f + 39), expected);
        // The rest of the capacity stays zero.
        QCOMPARE(Bytes(f + 39, f + 512), Bytes(512 - 39, 0));
    }

    void builderLimits() {
        // A 27-byte capacity cannot hold the 28-byte header, so GenerateCmd fails and leaves no
        // buffer, and the setters after it change nothing, leaving the length at 0.
        DUD::CCmd small(27);
        QVERIFY(!small.GenerateCmd(1, 2, 3, 4));
        QVERIFY(small.Buffer() == nullptr);
        small.SetCmdData(reinterpret_cast<const unsigned char*>("x"), 1);
        small.SetCmdLength();
        small.SetCmdCRC();
        QCOMPARE(small.Length(), quint64(0));

        DUD::CCmd cmd(30);
        QVERIFY(cmd.GenerateCmd(1, 2, 3, 4));
        // With 30 bytes of room and the header ending at 28, three data bytes would reach 31, so
        // all three are refused and the position stays 28; two end exactly at 30 and are taken.
        const unsigned char three[] = {7, 8, 9};
        cmd.SetCmdData(three, 3); // does not fit: dropped whole
        QCOMPARE(cmd.Position(), quint64(28));
        cmd.SetCmdData(three, 2);
        QCOMPARE(cmd.Position(), quint64(30));
        cmd.SetCmdLength();
        QCOMPARE(cmd.Length(), quint64(30));
        // The length field is 30 - 18 = 12.
        QCOMPARE(int(cmd.Buffer()[17]), 12);

        // Copies own their buffers.
        DUD::CCmd copy = cmd;
        // Rebuilding the original must leave the copy's first argument (byte 21) and first data
        // byte (byte 28) as they were, which holds only if the two objects do not share a buffer.
        cmd.GenerateCmd(9, 9, 9, 9);
        QCOMPARE(int(copy.Buffer()[21]), 1);
        QCOMPARE(int(copy.Buffer()[28]), 7);
    }

    void checkResult_data() {
        QTest::addColumn<int>("size");        // reply bytes built
        QTest::addColumn<int>("flipAt");      // byte changed after signing, -1 none
        QTest::addColumn<int>("resignAt");    // byte changed before signing, -1 none
        QTest::addColumn<int>("received");    // length handed to CheckResult, -1 = size
        QTest::addColumn<QString>("message"); // empty: passes
        const QString size = QStringLiteral("Invalid memory or memory size.");
        const QString header = QStringLiteral("Invalid header of the frame.");
        const QString crc = QStringLiteral("CRC is incorrect.");
        const QString sn = QStringLiteral("SN is incorrect.");
        const QString ret = QStringLiteral("return value is NOT 0!");
        // 29 bytes is the smallest reply that passes: the 28-byte header plus the return value at
        // byte 28.
        QTest::newRow("29 bytes pass") << 29 << -1 << -1 << -1 << QString();
        QTest::newRow("28 bytes") << 28 << -1 << -1 << -1 << size;
        QTest::newRow("zero length") << 29 << -1 << -1 << 0 << size;
        // A received length of 30 exceeds the 29-byte buffer and is refused just as a zero length
        // is.
        QTest::newRow("length beyond buffer") << 29 << -1 << -1 << 30 << size;
        QTest::newRow("magic") << 40 << 3 << -1 << -1 << header;
        QTest::newRow("magic before crc") << 40 << 0 << -1 << -1 << header;
        QTest::newRow("crc window start") << 40 << 8 << -1 << -1 << crc;
        // Byte 7 is the last byte of the stored CRC and byte 8 the first byte it covers; a flip on
        // either side makes the two disagree.
        QTest::newRow("crc field") << 40 << 7 << -1 << -1 << crc;
        // The changed serial is re-signed, so the CRC still matches and only the comparison with
        // the request's serial can catch it.
        QTest::newRow("sn with right crc") << 40 << -1 << 11 << -1 << sn;
        QTest::newRow("return value") << 40 << -1 << 28 << -1 << ret;
        // In a 300-byte reply a flip at byte 254 is caught but one at 255 or 280 is not, so for
        // this length the checked window ends at byte 254.
        QTest::newRow("300: byte 254 in window") << 300 << 254 << -1 << -1 << crc;
        QTest::newRow("300: byte 255 outside") << 300 << 255 << -1 << -1 << QString();
        QTest::newRow("300: byte 280 outside") << 300 << 280 << -1 << -1 << QString();
        // Only the first 60 bytes are signed and handed over; byte 100 lies in the 0x5A filler
        // after them.
        QTest::newRow("shorter received ignores tail") << 300 << 100 << -1 << 60 << QString();
    }
    void checkResult() {
        QFETCH(int, size);
        QFETCH(int, flipAt);
        QFETCH(int, resignAt);
        QFETCH(int, received);
        QFETCH(QString, message);

        DUD::CCmd cmd(512);
        QVERIFY(cmd.GenerateCmd(0x01, 0x00, 0x05, 0x01));
        // A reply shorter than the buffer is followed by noise the check must not look at.
        const int signedLen = (received > 28 && received < size) ? received : size;
        Bytes reply = MakeReply(cmd, static_cast<std::size_t>(signedLen));
        reply.resize(static_cast<std::size_t>(size), 0x5A);
        if (resignAt >= 0) {
            // A byte changed before signing keeps the CRC consistent, so only the later field
            // checks can fail; a byte changed after signing (flipAt) breaks the CRC.
            reply[static_cast<std::size_t>(resignAt)] ^= 0x01;
            Sign(reply);
        }
        if (flipAt >= 0)
            reply[static_cast<std::size_t>(flipAt)] ^= 0x01;

        // The parser takes the request, whose serial the reply must match, and a buffer of size
        // bytes that the reply is copied into before checking.
        DUD::CParse parse(cmd, static_cast<quint64>(size));
        std::copy(reply.begin(), reply.end(), parse.Buffer());
        // Only the bytes the log gains during CheckResult are compared, so messages from earlier
        // rows do not count.
        const QByteArray logBefore = ReadLog();
        const bool ok = parse.CheckResult(static_cast<quint64>(received < 0 ? size : received));
        const QByteArray added = ReadLog().mid(logBefore.size());

        QCOMPARE(ok, message.isEmpty());
        if (message.isEmpty()) {
            QCOMPARE(added, QByteArray());
        } else {
            // One line, from the checker, ending with the message.
            QCOMPARE(added.count('\n'), 1);
            // Whatever the log writes before the checker's name is not compared.
            QVERIFY2(added.endsWith(" CheckResult) " + message.toUtf8() + "\n"), added.constData());
        }
    }

    void noBufferFailsCleanly() {
        DUD::CCmd cmd(512);
        QVERIFY(cmd.GenerateCmd(1, 0, 5, 1));
        // With a zero-size buffer there is nothing to check, and CheckResult returns false for any
        // received length.
        DUD::CParse parse(cmd, 0);
        QVERIFY(parse.Buffer() == nullptr);
        QVERIFY(!parse.CheckResult(100));
    }
};

QTEST_GUILESS_MAIN(TestDud)
#include "test_dud.moc"
