// The status worker's store-and-decode step, its write rules and the UDP requests, against a
// temporary install root and the printer simulator on 127.0.0.51 (and 127.0.0.1 for a name).
#include "nocups.h"
#include "cupsaccess.h"
#include "replybuilder.h"
#include "simprinter.h"
#include "testfiles.h"
#include "transport_udp.h"
#include "trdgetprinterstatus.h"
#include "workerthread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

const QString c_strSimAddress = QStringLiteral("127.0.0.51");

// A standard status record (its first 16-bit field 1) behind a 7-byte header.
QByteArray StdRecord(int iStatus, const QList<int>& errors, int iToner) {
    // Vendor, product, serial and firmware are the same in every record, so two records built here
    // differ only in status, error codes and toner, which is what storeWriteRules uses to tell a
    // change from a repeat.
    TestReply::stStandardRecord r;
    r.vendor = "Quorin";
    r.product = "KP-T";
    r.serial = "SN42";
    r.fw = "1.2";
    r.status = static_cast<uint8_t>(iStatus);
    for (int code : errors)
        r.errors.push_back(static_cast<unsigned long>(code));
    // One supply entry whose value is the toner level as a 16-bit big-endian number.
    r.supplies = {{0x1000, TestReply::Be16(static_cast<unsigned long>(iToner))}};
    TestReply::Bytes b = TestReply::WithPrefix(r.Build());
    // After WithPrefix, the first byte of the 7-byte prefix is set to 0xa5, and byte 9 (the third
    // byte of the record) is set to 1.
    b[0] = 0xa5;
    b[7 + 2] = 0x01;
    return TestReply::ToQByteArray(b);
}

// 7 zero bytes, a frame header with the given magic and return value, then the item list.
QByteArray ZrBuffer(const QByteArray& items, const QByteArray& magic = "VMTX", int iReturn = 0) {
    // Layout: 7 zero bytes, then a 29-byte header with the magic in its bytes 0 to 3 and the
    // return value in its byte 28 (buffer offset 35), then the items. With no items the buffer is
    // 36 bytes long.
    QByteArray b(7, '\0');
    QByteArray header(29, '\0');
    header.replace(0, 4, magic);
    // The cast keeps only the low 8 bits; the tables pass 0 and 1.
    header[28] = static_cast<char>(iReturn);
    b.append(header);
    b.append(items);
    return b;
}

// Returns 0 when the file is missing, so a file created by a store always counts as a new inode.
// storeWriteRules counts a changed inode as a rewrite, so a store must replace the file with a new
// one rather than write into the old one.
ino_t Inode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Reads a whole file; the comparisons below rely on it to see the stored bytes.
const auto ReadAll = TestFiles::Read;

// Chooses which store method Store calls; the data tables hold these values as plain ints.
enum enVariant { Std = 0, UsbZR = 1, UdpZR = 2 };

} // namespace

class TestNetworkWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void storeWriteRules_data();
    void storeWriteRules();
    void storeDecodes_data();
    void storeDecodes();
    void usbPreCheck_data();
    void usbPreCheck();
    void recvBufChange_data();
    void recvBufChange();
    void replacementIsAtomic();

    void udpRequests_data();
    void udpRequests();
    void udpHostName();
    void cancelDatagram();
    void askedOnceWanted();

private:
    // Hands the buffer to the store method for the variant; any value other than Std and UsbZR
    // goes to the UDP ZR method. The result is passed through: 0 means the buffer was decoded.
    int Store(TrdGetPrinterStatus& worker, int variant, const QByteArray& buf) {
        const auto* p = reinterpret_cast<const unsigned char*>(buf.constData());
        const unsigned long n = static_cast<unsigned long>(buf.size());
        switch (variant) {
        case Std:
            return worker.CheckPrinterStatus(p, n);
        case UsbZR:
            return worker.CheckPrinterStatus_USB_ZR(p, n);
        default:
            return worker.CheckPrinterStatus_UDP_ZR(p, n);
        }
    }
    // The path lies under the root that initTestCase exports. The file is named after the queue
    // name "Q1" that each test sets on the worker's current printer.
    QString StatusPath() const { return m_root.path() + QStringLiteral("/cfg/Q1.dat"); }

    // One root is shared by every test function. init removes only the status file between rows,
    // so the cfg directory may already exist.
    QTemporaryDir m_root;
};

void TestNetworkWorker::initTestCase() {
    QVERIFY(m_root.isValid());
    // This is set before any worker is built, so every worker here writes below the temporary
    // root, as StatusPath expects.
    qputenv("QUORIN_Q381_ROOT", m_root.path().toUtf8() + "/");
}

void TestNetworkWorker::init() {
    QFile::remove(StatusPath());
}

void TestNetworkWorker::storeWriteRules_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("fileBefore");
    // Replies in order; "rm" deletes the status file before the next reply.
    QTest::addColumn<QStringList>("steps");
    // Per reply: whether the file was rewritten.
    QTest::addColumn<QList<bool>>("written");

    // a and b differ in status and error list; z1 and z2 differ only in the value byte of their
    // single status item. The buffers are kept as hex because the column type is QStringList.
    const QString a = QString::fromLatin1(StdRecord(0, {}, 80).toHex());
    const QString b = QString::fromLatin1(StdRecord(2, {0x1203}, 80).toHex());
    const QString z1 = QString::fromLatin1(ZrBuffer(QByteArray::fromHex("01000601 01")).toHex());
    const QString z2 = QString::fromLatin1(ZrBuffer(QByteArray::fromHex("01000601 03")).toHex());

    // For std with no file at start, the first reply is written but not remembered, so the same
    // reply is written again once; only the third copy is seen as a repeat.
    QTest::newRow("std first reply finds no file: written, not remembered, written again")
        << int(Std) << false << QStringList{a, a, a} << QList<bool>{true, true, false};
    QTest::newRow("std first reply after start rewrites an existing file")
        << int(Std) << true << QStringList{a, a} << QList<bool>{true, false};
    QTest::newRow("std changes are written, repeats are not")
        << int(Std) << true << QStringList{a, b, b, a} << QList<bool>{true, true, false, true};
    QTest::newRow("std deleted file is written again")
        << int(Std) << true << QStringList{a, a, QStringLiteral("rm"), a}
        << QList<bool>{true, false, true};
    // UDP ZR remembers the first reply even when no file existed, so repeats write nothing.
    QTest::newRow("udp zr no file: written once")
        << int(UdpZR) << false << QStringList{z1, z1, z1} << QList<bool>{true, false, false};
    QTest::newRow("udp zr existing file rewritten once after start, then on change")
        << int(UdpZR) << true << QStringList{z1, z1, z2, z2}
        << QList<bool>{true, false, true, false};
    // The "rm" step consumes no entry of written. The reply after it equals the remembered one,
    // yet the missing file is written again.
    QTest::newRow("udp zr deleted file is written again")
        << int(UdpZR) << false << QStringList{z1, QStringLiteral("rm"), z1}
        << QList<bool>{true, true};
    QTest::newRow("usb zr no file: written once")
        << int(UsbZR) << false << QStringList{z1, z1} << QList<bool>{true, false};
    // USB ZR writes every change, including a return to an earlier reply.
    QTest::newRow("usb zr changes")
        << int(UsbZR) << true << QStringList{z1, z2, z1} << QList<bool>{true, true, true};
}

void TestNetworkWorker::storeWriteRules() {
    QFETCH(int, variant);
    QFETCH(bool, fileBefore);
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, written);

    TrdGetPrinterStatus worker;
    worker.CurrentPrinter().stInfo.strName = QStringLiteral("Q1");
    // The pre-existing file holds the same bytes as the first reply. Its inode still changes,
    // which shows that the first store after start ignores what is on disk.
    if (fileBefore) {
        QDir().mkpath(m_root.path() + QStringLiteral("/cfg"));
        QFile file(StatusPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Same bytes as the first reply: nothing is remembered yet, so it is written anyway.
        file.write(QByteArray::fromHex(steps.first().toLatin1()));
    }
    int iReply = 0;
    for (const QString& step : steps) {
        if (step == QLatin1String("rm")) {
            QVERIFY(QFile::remove(StatusPath()));
            continue;
        }
        const QByteArray buf = QByteArray::fromHex(step.toLatin1());
        // Before the first write this is 0, so a newly created file always compares as written.
        const ino_t before = Inode(StatusPath());
        QCOMPARE(Store(worker, variant, buf), 0);
        const ino_t after = Inode(StatusPath());
        QVERIFY(after != 0);
        // iReply counts replies only, so the entries of written line up with the replies and skip
        // any "rm" step.
        QCOMPARE(after != before, written.at(iReply));
        // Whether or not the store rewrote it, the file must hold exactly the latest buffer.
        QCOMPARE(ReadAll(StatusPath()), buf);
        ++iReply;
    }
    // Catches a table whose written list is longer than its list of replies.
    QCOMPARE(iReply, written.size());
    // Nothing but the status file is left in the directory.
    QCOMPARE(QDir(m_root.path() + QStringLiteral("/cfg"))
                 .entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("Q1.dat")});
}

void TestNetworkWorker::storeDecodes_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<QByteArray>("buf");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<int>("numberOfError");
    QTest::addColumn<quint64>("toner");

    // The expected values are the worker's own codes, not the raw record bytes: record status 16
    // is expected as 8, and error codes 0x1203 and 0x110E as 2 and 12. Rows that fail to decode
    // expect the preset state 7, {9}, 4, 9 and a result of -1.
    QTest::newRow("std printing, two errors, toner 55")
        << int(Std) << StdRecord(16, {0x1203, 0x110E}, 55) << 0 << 8 << QList<int>{2, 12} << 2
        << quint64(55);
    // left(20) cuts the record short. The store still writes the file but returns -1 and keeps the
    // old state.
    QTest::newRow("std truncated: written, not decoded")
        << int(Std) << StdRecord(16, {}, 55).left(20) << -1 << 7 << QList<int>{9} << 4
        << quint64(9);
    // A status item plus an error item give one error and a count of 1. There is no supply item,
    // so the expected toner is 0.
    QTest::newRow("udp zr busy with an error item")
        << int(UdpZR) << ZrBuffer(QByteArray::fromHex("02 000601 03 000902 1203")) << 0 << 5
        << QList<int>{2} << 1 << quint64(0);
    // The item's length byte claims more bytes than follow it, so the decode fails with -1.
    QTest::newRow("udp zr item running past the end")
        << int(UdpZR) << ZrBuffer(QByteArray::fromHex("01 000605 03")) << -1 << 7 << QList<int>{9}
        << 4 << quint64(9);
    QTest::newRow("usb zr ready") << int(UsbZR) << ZrBuffer(QByteArray::fromHex("01 000601 01"))
                                  << 0 << 3 << QList<int>{} << 1 << quint64(0);
}

void TestNetworkWorker::storeDecodes() {
    QFETCH(int, variant);
    QFETCH(QByteArray, buf);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QList<int>, errors);
    QFETCH(int, numberOfError);
    QFETCH(quint64, toner);

    TrdGetPrinterStatus worker;
    stPrinterManager& current = worker.CurrentPrinter();
    current.stInfo.strName = QStringLiteral("Q1");
    // A state that a failed decode must leave alone.
    current.stState.enCurrentStatus = 7;
    current.stState.listError = {9};
    current.stState.iNumberOfError = 4;
    current.stState.dwRemainingToner = 9;
    current.stState.iConnectFailCount = 3;
    current.listJob = {stJobState{QStringLiteral("Q1-1"), 1}};
    current.bNeedStatus = true;

    QCOMPARE(Store(worker, variant, buf), result);
    QCOMPARE(current.stState.enCurrentStatus, status);
    QCOMPARE(current.stState.listError, errors);
    QCOMPARE(current.stState.iNumberOfError, numberOfError);
    QCOMPARE(current.stState.dwRemainingToner, toner);
    // A successful decode resets the connect failure count to 0; a failed one keeps 3.
    QCOMPARE(current.stState.iConnectFailCount, result == 0 ? 0 : 3);
    // The queue record, the job list and the polling flag are never touched.
    QCOMPARE(current.stInfo.strName, QStringLiteral("Q1"));
    QCOMPARE(current.listJob.size(), 1);
    QVERIFY(current.bNeedStatus);
    // The file holds the buffer whether it decoded or not.
    QCOMPARE(ReadAll(StatusPath()), buf);
}

void TestNetworkWorker::usbPreCheck_data() {
    QTest::addColumn<QByteArray>("buf");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("fileWritten");

    // Before writing, USB ZR checks the header magic and the return value. Buffers of 29 bytes or
    // fewer skip the check. At 30 bytes the 0x11 filler fails the magic check. At 32 bytes (7 +
    // 25) the magic is present but the return byte at offset 35 is not, and the buffer passes.
    const QByteArray items = QByteArray::fromHex("01 000601 01");
    QTest::newRow("good frame") << ZrBuffer(items) << 0 << true;
    QTest::newRow("wrong magic") << ZrBuffer(items, "VMTY") << -1 << false;
    QTest::newRow("return value not 0") << ZrBuffer(items, "VMTX", 1) << -1 << false;
    QTest::newRow("27 bytes skip the check") << QByteArray(27, '\x11') << 0 << true;
    QTest::newRow("29 bytes skip the check") << QByteArray(29, '\x11') << 0 << true;
    QTest::newRow("30 bytes are checked") << QByteArray(30, '\x11') << -1 << false;
    QTest::newRow("32 bytes, magic right, no return byte yet")
        << ZrBuffer(QByteArray()).left(32) << 0 << true;
}

void TestNetworkWorker::usbPreCheck() {
    QFETCH(QByteArray, buf);
    QFETCH(int, result);
    QFETCH(bool, fileWritten);

    TrdGetPrinterStatus worker;
    worker.CurrentPrinter().stInfo.strName = QStringLiteral("Q1");
    worker.CurrentPrinter().stState.enCurrentStatus = 7;
    QCOMPARE(Store(worker, UsbZR, buf), result);
    QCOMPARE(QFile::exists(StatusPath()), fileWritten);
    // A rejected frame leaves the status untouched, as well as leaving no file.
    if (result != 0)
        QCOMPARE(worker.CurrentPrinter().stState.enCurrentStatus, 7);
}

void TestNetworkWorker::recvBufChange_data() {
    QTest::addColumn<QList<QByteArray>>("bufs");
    QTest::addColumn<QList<bool>>("changed");

    // CheckRecvBufChange returns true when the buffer differs from the remembered one. An empty
    // buffer with nothing remembered counts as unchanged; an empty buffer after a remembered reply
    // counts as changed.
    const QByteArray a = QByteArray::fromHex("0102030405");
    QTest::newRow("same twice") << QList<QByteArray>{a, a} << QList<bool>{true, false};
    QTest::newRow("one byte differs") << QList<QByteArray>{a, QByteArray::fromHex("0102030406"), a}
                                      << QList<bool>{true, true, true};
    QTest::newRow("longer with the same start")
        << QList<QByteArray>{a, a + '\x00'} << QList<bool>{true, true};
    QTest::newRow("empty when nothing is remembered")
        << QList<QByteArray>{QByteArray(), a, QByteArray()} << QList<bool>{false, true, true};
    // 7 + 2048 bytes is compared in full, so a repeat is seen. At 4000 bytes two equal buffers
    // still report a change.
    QTest::newRow("largest reply")
        << QList<QByteArray>{QByteArray(7 + 2048, '\x5a'), QByteArray(7 + 2048, '\x5a')}
        << QList<bool>{true, false};
    QTest::newRow("longer than any reply is never unchanged")
        << QList<QByteArray>{QByteArray(4000, '\x5a'), QByteArray(4000, '\x5a')}
        << QList<bool>{true, true};
}

void TestNetworkWorker::recvBufChange() {
    QFETCH(QList<QByteArray>, bufs);
    QFETCH(QList<bool>, changed);
    TrdGetPrinterStatus worker;
    for (int i = 0; i < bufs.size(); ++i) {
        const QByteArray& b = bufs.at(i);
        QCOMPARE(worker.CheckRecvBufChange(reinterpret_cast<const unsigned char*>(b.constData()),
                                           static_cast<unsigned long>(b.size())),
                 changed.at(i));
    }
}

// A reader that opens the status file while it is being replaced sees a whole reply, the old
// or the new one, never a truncated or mixed one; the file keeps the usual permissions.
void TestNetworkWorker::replacementIsAtomic() {
    // The items start with a zero byte followed by filler. The two buffers differ greatly in
    // length, so a truncated or mixed read cannot equal either one.
    const QByteArray a = ZrBuffer(QByteArray(1500, '\x41').prepend(QByteArray::fromHex("00")));
    const QByteArray b = ZrBuffer(QByteArray(300, '\x42').prepend(QByteArray::fromHex("00")));
    TrdGetPrinterStatus worker;
    worker.CurrentPrinter().stInfo.strName = QStringLiteral("Q1");
    // The file exists before the reader starts, so each read should find a whole reply.
    QCOMPARE(Store(worker, UdpZR, a), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    const QString path = StatusPath();
    // Reads in a loop until stopped. Any read that is neither a nor b, including an empty read of
    // a missing file, counts as bad.
    std::thread reader([&] {
        while (!stop.load()) {
            const QByteArray got = ReadAll(path);
            if (got != a && got != b)
                bad.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    // The stores alternate b, a, b, ... starting with b at i = 0. Each one is a change, so each
    // replaces the file.
    for (int i = 0; i < 400; ++i)
        Store(worker, UdpZR, i % 2 ? a : b);
    stop.store(true);
    reader.join();
    QCOMPARE(bad.load(), 0);
    // Makes sure the reader overlapped the stores at least once; without it, a bad count of 0
    // would prove nothing.
    QVERIFY(reads.load() > 0);

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and restored on the next line.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With umask 022 the expected mode is 0644.
    QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
}

void TestNetworkWorker::udpRequests_data() {
    QTest::addColumn<bool>("zr");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("result");
    // "reply": the file holds the reply as the transport hands it on; "none": no file;
    // "old": the file written before the request is unchanged.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("queried");
    QTest::addColumn<int>("minMs");

    // 63 formats as "3f", the length byte of the padding item, followed by 63 bytes of ee. The
    // items are 8 + 63 = 71 bytes, the 29-byte header brings the reply to 100 bytes, and the
    // stored file is 107 bytes.
    const QString sim = c_strSimAddress;
    // 100-byte reply frame: header, return value, count 1 and a status item, then padding in
    // an item of a type nobody reads.
    const QString pad = QStringLiteral("items 02000601030005%1%2")
                            .arg(63, 2, 16, QLatin1Char('0'))
                            .arg(QString(QStringLiteral("ee")).repeated(63));
    // An empty port, or a name that does not resolve, fails with -1 before any query is sent and
    // creates no file.
    QTest::newRow("zr empty port")
        << true << QStringList{} << QString() << -1 << "none" << false << 0;
    QTest::newRow("std empty port")
        << false << QStringList{} << QString() << -1 << "none" << false << 0;
    QTest::newRow("zr host name that does not resolve")
        << true << QStringList{} << QStringLiteral("no-such-printer.invalid") << -1 << "none"
        << false << 0;
    QTest::newRow("zr reply") << true << QStringList{} << sim << 0 << "reply" << true << 0;
    QTest::newRow("zr reply of 100 bytes")
        << true << QStringList{pad} << sim << 0 << "reply" << true << 0;
    QTest::newRow("std reply") << false << QStringList{} << sim << 0 << "reply" << true << 0;
    // Silent rows must wait at least 1.5 s before failing with -5, and they keep the old file.
    QTest::newRow("zr silent") << true << QStringList{QStringLiteral("silent")} << sim << -5
                               << "old" << true << 1500;
    QTest::newRow("std silent") << false << QStringList{QStringLiteral("silent")} << sim << -5
                                << "old" << true << 1500;
    // A 7-byte reply fails with -5 for both kinds. At 8 bytes, std hands the reply on and it is
    // written but not decoded (-1), while ZR fails its frame check with -5.
    QTest::newRow("zr 7 bytes") << true << QStringList{QStringLiteral("truncate 7")} << sim << -5
                                << "old" << true << 0;
    QTest::newRow("std 7 bytes") << false << QStringList{QStringLiteral("truncate 7")} << sim << -5
                                 << "old" << true << 0;
    QTest::newRow("std 8 bytes handed on, then not decoded")
        << false << QStringList{QStringLiteral("truncate 8")} << sim << -1 << "reply" << true << 0;
    QTest::newRow("zr 8 bytes fail the frame check")
        << true << QStringList{QStringLiteral("truncate 8")} << sim << -5 << "old" << true << 0;
    // A reply with the wrong serial number or a non-zero return value is rejected with -5 and not
    // stored.
    QTest::newRow("zr wrong serial number")
        << true << QStringList{QStringLiteral("sn wrong")} << sim << -5 << "old" << true << 0;
    QTest::newRow("zr return value not 0")
        << true << QStringList{QStringLiteral("ret 1")} << sim << -5 << "old" << true << 0;
}

void TestNetworkWorker::udpRequests() {
    QFETCH(bool, zr);
    QFETCH(QStringList, commands);
    QFETCH(QString, port);
    QFETCH(int, result);
    QFETCH(QString, file);
    QFETCH(bool, queried);
    QFETCH(int, minMs);

    SimPrinter sim(c_strSimAddress);
    QVERIFY2(sim.Start(commands), qPrintable(sim.Diagnostics()));

    const QByteArray old = QByteArray("old content");
    QDir().mkpath(m_root.path() + QStringLiteral("/cfg"));
    if (file == QLatin1String("old")) {
        QFile f(StatusPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
    }

    TrdGetPrinterStatus worker;
    worker.CurrentPrinter().stInfo.strName = QStringLiteral("Q1");
    QElapsedTimer timer;
    timer.start();
    // TransportResultNumber turns the transport's result into the numbers used in the result
    // column.
    const int ret = TransportResultNumber(zr ? worker.GetPrinterStatusUDP_ZR(port)
                                             : worker.GetPrinterStatusUDP(port));
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(ret, result);
    // minMs proves that silent rows really waited for the timeout rather than failing at once.
    QVERIFY2(elapsed >= minMs, qPrintable(QString::number(elapsed)));
    if (port == c_strSimAddress) // (a name lookup may wait for the resolver)
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));

    const QString query = zr ? QStringLiteral("query zr") : QStringLiteral("query std");
    // The simulator logs its events on its own, so the test waits for the query before counting.
    if (queried)
        QVERIFY2(sim.WaitForEvents(query, 1, 3000), qPrintable(sim.Diagnostics()));
    // Events("query") counts both query kinds. Each request sends exactly one query, with no
    // retry, and none at all when it fails before sending.
    QCOMPARE(sim.Events(QStringLiteral("query")).size(), queried ? 1 : 0);

    if (file == QLatin1String("none")) {
        QVERIFY(!QFile::exists(StatusPath()));
    } else if (file == QLatin1String("old")) {
        QCOMPARE(ReadAll(StatusPath()), old);
    } else {
        // Waits for the simulator to log its reply, so that LastReply holds the bytes that were
        // sent.
        QVERIFY2(sim.WaitForEvents(QStringLiteral("reply"), 1, 3000),
                 qPrintable(sim.Diagnostics()));
        const QByteArray reply = sim.LastReply();
        QVERIFY(!reply.isEmpty());
        // Frame replies get 7 zero bytes in front; older replies are stored as received.
        QCOMPARE(ReadAll(StatusPath()), zr ? QByteArray(7, '\0') + reply : reply);
    }
    // This matches only the 100-byte row: 7 zero bytes plus the 100-byte reply.
    if (zr && file == QLatin1String("reply") && commands.size() == 1)
        QCOMPARE(ReadAll(StatusPath()).size(), 107);
}

// A queue made with a host name reaches the printer at the name's IPv4 address.
void TestNetworkWorker::udpHostName() {
    SimPrinter sim(QStringLiteral("127.0.0.1"));
    QVERIFY2(sim.Start(), qPrintable(sim.Diagnostics()));
    TrdGetPrinterStatus worker;
    worker.CurrentPrinter().stInfo.strName = QStringLiteral("Q1");
    QCOMPARE(TransportResultNumber(worker.GetPrinterStatusUDP(QStringLiteral("localhost"))), 0);
    QVERIFY2(sim.WaitForEvents(QStringLiteral("reply"), 1, 3000), qPrintable(sim.Diagnostics()));
    // A std reply is stored as received, with no prefix.
    QCOMPARE(ReadAll(StatusPath()), sim.LastReply());
}

void TestNetworkWorker::cancelDatagram() {
    SimPrinter sim(c_strSimAddress);
    QVERIFY2(sim.Start(), qPrintable(sim.Diagnostics()));
    // An empty address fails with -1 at once.
    QCOMPARE(TransportResultNumber(UdpTransport::CancelJob(QString())), -1);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(TransportResultNumber(UdpTransport::CancelJob(c_strSimAddress)), 0);
    QVERIFY(timer.elapsed() < 1500); // nothing is waited for
    QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 3000), qPrintable(sim.Diagnostics()));
    // Gives any second datagram time to arrive before the events are checked.
    QTest::qWait(200);
    const QList<SimPrinter::stEvent> events = sim.Events(QString());
    QStringList texts;
    for (const SimPrinter::stEvent& ev : events)
        texts << ev.strText;
    // The simulator logs "ready" when it starts. Apart from that, exactly one cancel datagram must
    // have arrived.
    texts.removeAll(QStringLiteral("ready 127.0.0.51:9300"));
    QCOMPARE(texts, QStringList{QStringLiteral("cancel a13400000000f903")});
}

// A printer that has just entered the list: its worker began its first (off-line, 10 s) cycle
// before the manager asked for status; the printer is asked within about a second of the
// manager's wish, not at the next cycle.
void TestNetworkWorker::askedOnceWanted() {
    // The worker reaches CUPS through NoCups for this test; the guard sets it back to null when
    // the function returns.
    SetCupsAccess(std::make_unique<NoCups>());
    auto restoreCups = qScopeGuard([] { SetCupsAccess(nullptr); });
    SimPrinter sim(c_strSimAddress);
    QVERIFY2(sim.Start(), qPrintable(sim.Diagnostics()));

    QList<stPrinterManager> list;
    stPrinterManager bundle;
    bundle.stInfo.strName = QStringLiteral("Q1");
    bundle.stInfo.iConnectType = CONNECT_TYPE_NETWORK;
    bundle.stInfo.strPort = c_strSimAddress;
    bundle.stInfo.strURI = QStringLiteral("socket://") + c_strSimAddress;
    // Status is not wanted yet, so the worker's first cycle has no reason to query.
    bundle.bNeedStatus = false;
    list.append(bundle);
    TrdGetPrinterStatus worker;
    // The worker is given a pointer to list, which is read under SharedListMutex, as the lock
    // below shows.
    worker.Init(0, &list);
    WorkerThread<TrdGetPrinterStatus> running(worker, 15000);

    // For 1.5 s while status is unwanted, no query may reach the simulator.
    QTest::qWait(1500);
    QVERIFY(sim.Events(QStringLiteral("query")).isEmpty());
    QElapsedTimer timer;
    timer.start();
    {
        // The flag is changed under the same mutex that guards the shared list.
        QMutexLocker lock(&SharedListMutex());
        list[0].bNeedStatus = true;
    }
    QVERIFY2(sim.WaitForEvents(QStringLiteral("query"), 1, 5000), qPrintable(sim.Diagnostics()));
    // The limit of 3 s is well under the 10 s first cycle, so the query must come from the wish,
    // not from the next cycle.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestNetworkWorker)
#include "test_network_worker.moc"
