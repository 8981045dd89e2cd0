// End to end: the status files the real service keeps for a frame printer (127.0.0.60) and an
// older-protocol printer (127.0.0.61), both busy so they are asked every second.
#include "servicerig.h"

#include <QtTest>

namespace {

const QString c_strZR = QStringLiteral("ZR1");
const QString c_strStd = QStringLiteral("STD1");

} // namespace

class TestNetworkFiles : public QObject {
    Q_OBJECT

private slots:
    void statusFiles();
};

void TestNetworkFiles::statusFiles() {
    ServiceRig rig;
    SimPrinter simZR(QStringLiteral("127.0.0.60"));
    SimPrinter simStd(QStringLiteral("127.0.0.61"));
    // Busy printers: raw status 3 of the frame list, raw status 2 of the standard record.
    QVERIFY2(
        rig.Start({
            {&simZR, c_strZR, {QStringLiteral("status 3"), QStringLiteral("warning 0x110D")}, true},
            {&simStd, c_strStd, {QStringLiteral("std-status 2")}, false},
        }),
        qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));

    // The first cycle finds the printer off-line (nothing known yet): asked at once, then
    // again after the 10 s of an off-line cycle, then every second.
    QVERIFY2(simStd.WaitForEvents(QStringLiteral("query std"), 4, 60000),
             qPrintable(rig.Why(simStd)));
    QVERIFY2(simZR.WaitForEvents(QStringLiteral("reply"), 2, 60000), qPrintable(rig.Why(simZR)));
    QVERIFY(simZR.Events(QStringLiteral("query std")).isEmpty());
    QVERIFY(simStd.Events(QStringLiteral("query zr")).isEmpty());

    // Frame printer: 7 zero bytes, then the reply frame as sent (each reply carries the
    // serial number of its query, so the file holds one of the replies).
    QTest::qWait(300);
    const QByteArray zrFile = rig.ReadStatus(c_strZR);
    QList<QByteArray> zrExpected;
    for (const QByteArray& r : simZR.Replies())
        zrExpected.append(QByteArray(7, '\0') + r);
    QVERIFY2(zrExpected.contains(zrFile), zrFile.toHex().constData());

    // Older protocol: the datagram as received. The reply never changes: the file was written
    // on the first reply (no file), again on the second (now remembered), and never after.
    const QByteArray stdReply = simStd.LastReply();
    QCOMPARE(rig.ReadStatus(c_strStd), stdReply);
    const ino_t inode = rig.StatusInode(c_strStd);
    const int iQueries = simStd.Events(QStringLiteral("query std")).size();
    QVERIFY(simStd.WaitForEvents(QStringLiteral("query std"), iQueries + 3, 40000));
    QTest::qWait(300);
    QCOMPARE(rig.StatusInode(c_strStd), inode);

    // A changed reply is written at once.
    QVERIFY(simStd.Command(QStringLiteral("errors 0x1203")));
    QVERIFY(QTest::qWaitFor([&] { return rig.StatusInode(c_strStd) != inode; }, 30000));
    QTest::qWait(300);
    QCOMPARE(rig.ReadStatus(c_strStd), simStd.LastReply());
    QVERIFY(rig.ReadStatus(c_strStd) != stdReply);

    // After a restart nothing is remembered: the first reply rewrites the file although its
    // bytes are the same.
    rig.Service().Stop();
    const ino_t inodeBefore = rig.StatusInode(c_strStd);
    const QByteArray bytesBefore = rig.ReadStatus(c_strStd);
    const int iBefore = simStd.Events(QStringLiteral("reply")).size();
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY(simStd.WaitForEvents(QStringLiteral("reply"), iBefore + 1, 40000));
    QVERIFY(QTest::qWaitFor([&] { return rig.StatusInode(c_strStd) != inodeBefore; }, 5000));
    QCOMPARE(rig.ReadStatus(c_strStd), bytesBefore);
}

QTEST_GUILESS_MAIN(TestNetworkFiles)
#include "test_network_files.moc"
