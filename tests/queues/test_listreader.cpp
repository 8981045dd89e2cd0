// The tool's reader of the printer list file, fed by the service's own writer (run as a
// separate program, as in the product), by hand-written files, and in its loop on a thread.
#include "childprocess.h"
#include "paths.h"
#include "printerlistfile.h"
#include "records.h"
#include "tempinstallroot.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// A literal with embedded NUL bytes, whole.
template <int N> QByteArray Bytes(const char (&text)[N]) {
    // N - 1 drops only the terminating NUL; the const char* constructor would stop at the first
    // embedded NUL instead.
    return QByteArray(text, N - 1);
}

// The service's writer, in a process of its own.
bool WriteList(const QStringList& records, bool force = true) {
    // The records reach the writer's standard input joined by newlines. An empty list sends a
    // single newline, which the writer skips, so it writes a list of zero printers.
    const stChildRun run = RunChild(
        QStringLiteral(QUORIN_BINARY_DIR "/tests/queues/quorin_listwriter"),
        {force ? QStringLiteral("1") : QStringLiteral("0")},
        QProcessEnvironment::systemEnvironment(), 30000, (records.join('\n') + '\n').toUtf8());
    // A failed run is described in the test log, so the cause shows next to the failing QVERIFY.
    if (!run.Ok())
        qWarning("list writer: %s", qPrintable(run.Describe()));
    return run.Ok();
}

void WriteRaw(const QByteArray& content) {
    // The bytes are written exactly as given, for files the service's writer would never produce.
    QVERIFY(QDir().mkpath(QuorinPaths::CfgDir()));
    QFile file(QuorinPaths::PrinterListFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QStringList SharedLines(const QList<stPrinterManager>& list) {
    // The shared list is read under the same mutex the tests hold when changing it, because the
    // worker may update it from its own thread.
    QMutexLocker lock(&SharedListMutex());
    QStringList lines;
    for (const stPrinterManager& bundle : list)
        lines << RecordLine(bundle.stInfo);
    return lines;
}

const QStringList c_two = {
    "KP4410|Quorin KP4410|1|Quorin/KP4410?serial=A1|usb://Quorin/KP4410?serial=A1",
    "KP5510|Quorin KP5510 Pro|1|Quorin/KP5510%20Vor?serial=B2|usb://Quorin/"
    "KP5510%20Vor?serial=B2"};

} // namespace

class TestListReader : public QObject {
    Q_OBJECT
private:
    TempInstallRoot m_root;

private slots:
    void initTestCase() { QVERIFY(m_root.Apply()); }
    // Each test starts with no configuration directory, and therefore no list file.
    void cleanup() { QDir(QuorinPaths::CfgDir()).removeRecursively(); }

    void roundTrip_data() {
        QTest::addColumn<QStringList>("records");
        QTest::newRow("two USB printers") << c_two;
        QTest::newRow("non-ASCII names") << QStringList{
            QString::fromUtf8("打印机-Büro|Quorin KP4410|2|127.0.0.5|socket://127.0.0.5:9100"),
            QString::fromUtf8("プリンタ|quorin kp5510 pro|2|ホスト|quorinsocket://ホスト")};
        // Commas, semicolons, equals signs, "@" prefixes, brackets, "#", quotes, backslashes and
        // "%" must all come back unchanged, as must shell text, which is only data here.
        QTest::newRow("characters the INI format treats specially") << QStringList{
            "a,b|Quorin KP4410|2|h,1|socket://h,1",
            "x;y|Quorin KP4410|2|h;2|socket://h;2:9100",
            "k=v|Quorin KP4410|1|Quorin/KP4410?serial=1&x=2|usb://Quorin/KP4410?serial=1&x=2",
            "@Variant(1)|@Invalid()|2|@ByteArray(x)|socket://@ByteArray(x)",
            "[printer_0]|Quorin KP4410|2|#h|socket://#h",
            "100%20|\"Quorin KP4410\"|2|back\\slash|socket://back\\slash",
            "k$(touch${IFS}x)|Quorin KP4410|2|`id`|socket://`id`"};
        // Empty fields come back empty, and a connection type of 0 survives.
        QTest::newRow("empty fields") << QStringList{"q||0||"};
        QTest::newRow("no printers") << QStringList();
    }
    void roundTrip() {
        QFETCH(QStringList, records);
        QVERIFY(WriteList(records));
        QCOMPARE(RecordLines(ReadPrinterListFile()), records);
    }

    // After three printers and then one, the file still holds groups from the first write. The
    // reader still returns one record, so it reads only as many groups as the count gives.
    void shrinkingListsOnlyCount() {
        QVERIFY(WriteList(c_two + QStringList{"third|Quorin KP4410|2|h|socket://h"}));
        QVERIFY(WriteList({"third|Quorin KP4410|2|h|socket://h"}));
        QCOMPARE(RecordLines(ReadPrinterListFile()),
                 QStringList{"third|Quorin KP4410|2|h|socket://h"});
    }

    void handWrittenFiles_data() {
        QTest::addColumn<QByteArray>("content"); // "-" for no file at all
        QTest::addColumn<QStringList>("expected");
        const QByteArray one = "[printer_0]\nName=a\nModel=M\nConnectType=1\nPort=p\nURI=u\n";
        QTest::newRow("no file") << QByteArray("-") << QStringList();
        QTest::newRow("empty file") << QByteArray() << QStringList();
        // Groups that the count names but the file lacks come back as empty records with
        // connection type 0.
        QTest::newRow("count larger than groups")
            << QByteArray("[Main]\nCount=3\n" + one) << QStringList{"a|M|1|p|u", "||0||", "||0||"};
        QTest::newRow("count smaller than groups")
            << QByteArray("[Main]\nCount=1\n" + one + "[printer_1]\nName=b\n")
            << QStringList{"a|M|1|p|u"};
        // A count that is not wholly a non-negative number, or that is absent, yields an empty
        // list even when groups follow.
        QTest::newRow("count not numeric")
            << QByteArray("[Main]\nCount=two\n" + one) << QStringList();
        QTest::newRow("count with trailing text")
            << QByteArray("[Main]\nCount=1x\n" + one) << QStringList();
        QTest::newRow("count negative") << QByteArray("[Main]\nCount=-1\n" + one) << QStringList();
        QTest::newRow("count missing") << QByteArray("[Main]\n" + one) << QStringList();
        QTest::newRow("connect type not numeric")
            << QByteArray("[Main]\nCount=1\n[printer_0]\nName=a\nConnectType=usb\n")
            << QStringList{"a||0||"};
        // Invalid UTF-8, an embedded NUL and broken brackets must give an empty list.
        QTest::newRow("binary garbage")
            << Bytes("\xff\xfe[Main\x00]\nCount=\x80\x01\n[\n=\n\n\\") << QStringList();
    }
    void handWrittenFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        if (content != "-")
            WriteRaw(content);
        QCOMPARE(RecordLines(ReadPrinterListFile()), expected);
    }

    // A count far beyond the groups present is bounded instead of exhausting memory.
    void hugeCountIsBounded() {
        // 2147483647 is the largest 32-bit int. The reader returns more than one record, so the
        // count is honoured past the groups present, but never more than 65536 records.
        WriteRaw("[Main]\nCount=2147483647\n[printer_0]\nName=a\n");
        const QList<stPrinterInfo> list = ReadPrinterListFile();
        QVERIFY(list.size() > 1 && list.size() <= 65536);
        QCOMPARE(list.at(0).strName, QStringLiteral("a"));
    }

    // The tool rebuilds its list (and signals) only when names or ports changed.
    void whatTheToolCountsAsChange_data() {
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("rebuilt");
        // Each variant changes one field of c_two, so that only the port and the name, compared
        // with letter case, count as changes, along with adding, removing or reordering records.
        QStringList uri = c_two;
        uri[1].replace("usb://Quorin/KP5510%20Vor?serial=B2", "usb://Quorin/KP5510%20Vor?x=1");
        QStringList model = c_two;
        model[0].replace("|Quorin KP4410|", "|quorin kp4410|");
        QStringList type = c_two;
        type[0].replace("|1|Quorin/KP4410", "|2|Quorin/KP4410");
        QStringList port = c_two;
        port[1].replace("|Quorin/KP5510%20Vor?serial=B2|", "|Quorin/KP5510%20Vor?serial=B3|");
        QStringList nameCase = c_two;
        nameCase[0].replace(0, 6, "kp4410");
        QTest::newRow("same") << c_two << false;
        QTest::newRow("URI only") << uri << false;
        QTest::newRow("model only") << model << false;
        QTest::newRow("connection type only") << type << false;
        QTest::newRow("port") << port << true;
        QTest::newRow("name letter case") << nameCase << true;
        QTest::newRow("added") << (c_two + QStringList{"n|M|2|h|socket://h"}) << true;
        QTest::newRow("removed") << QStringList{c_two.at(0)} << true;
        QTest::newRow("order") << QStringList{c_two.at(1), c_two.at(0)} << true;
    }
    void whatTheToolCountsAsChange() {
        QFETCH(QStringList, after);
        QFETCH(bool, rebuilt);
        QList<stPrinterManager> shared;
        TrdDeviceManage worker;
        // Init hands the worker the list it fills; RunPass runs one pass and returns whether it
        // rebuilt that list.
        worker.Init(&shared);
        QSignalSpy spy(&worker, &TrdDeviceManage::SgnUpdatePrinterList);
        QVERIFY(WriteList(c_two));
        QVERIFY(worker.RunPass());
        // The first pass finds two printers where the list held none, so it rebuilds and signals
        // once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(SharedLines(shared), c_two);
        {
            // Marking every bundle with status 8 shows afterwards whether each bundle was kept or
            // replaced.
            QMutexLocker lock(&SharedListMutex());
            for (stPrinterManager& bundle : shared)
                bundle.stState.enCurrentStatus = 8;
        }

        QVERIFY(WriteList(after));
        QCOMPARE(worker.RunPass(), rebuilt);
        QCOMPARE(spy.count(), rebuilt ? 2 : 1);
        QCOMPARE(SharedLines(shared), rebuilt ? after : c_two);
        QMutexLocker lock(&SharedListMutex());
        for (const stPrinterManager& bundle : shared)
            QCOMPARE(bundle.stState.enCurrentStatus, rebuilt ? 2 : 8);
    }

    // The loop on its own thread: no signal for a missing file, one per change, stops on request.
    void loopOnItsThread() {
        QList<stPrinterManager> shared;
        // The worker has no parent because Qt cannot move an object with a parent to another
        // thread; deleteLater on finished then removes it on its own thread.
        auto* pWorker = new TrdDeviceManage(nullptr);
        pWorker->Init(&shared);
        QThread thread;
        pWorker->moveToThread(&thread);
        connect(&thread, &QThread::finished, pWorker, &QObject::deleteLater);
        // Set on the thread as it ends; read after wait(), it orders the thread's last writes
        // before the thread's data is released here (which the race detector cannot see in Qt).
        std::atomic<bool> bEnded{false};
        connect(
            &thread, &QThread::finished, &thread,
            [&] { bEnded.store(true, std::memory_order_release); }, Qt::DirectConnection);
        // Counted on the worker's thread: the signal is emitted there.
        std::atomic<int> iSignals{0};
        // A direct connection runs the counter on the emitting thread, the worker's, so it counts
        // even while the worker's event loop is held in the loop; the atomic makes the count
        // readable here.
        connect(
            pWorker, &TrdDeviceManage::SgnUpdatePrinterList, pWorker, [&] { ++iSignals; },
            Qt::DirectConnection);
        thread.start();
        // The call is queued, so SlotTaskStart runs on the worker's thread once that thread's
        // event loop starts.
        QMetaObject::invokeMethod(pWorker, "SlotTaskStart", Qt::QueuedConnection);

        // More than one 3 s period with no file: nothing to tell.
        QTest::qWait(4000);
        QCOMPARE(iSignals.load(), 0);

        // Each change to the file must be followed by exactly one more signal.
        QVERIFY(WriteList(c_two));
        QVERIFY(WaitUntil([&] { return iSignals == 1; }, 10000));
        QCOMPARE(SharedLines(shared), c_two);

        QStringList port = c_two;
        port[0].replace("|Quorin/KP4410?serial=A1|", "|Quorin/KP4410?serial=A9|");
        QVERIFY(WriteList(port));
        QVERIFY(WaitUntil([&] { return iSignals == 2; }, 10000));
        QCOMPARE(SharedLines(shared), port);

        // Removing the file empties the list, and that counts as a change too.
        QVERIFY(QFile::remove(QuorinPaths::PrinterListFile()));
        QVERIFY(WaitUntil([&] { return iSignals == 3; }, 10000));
        QVERIFY(SharedLines(shared).isEmpty());

        // The stop request is a direct call: the loop never returns to its event loop.
        QElapsedTimer timer;
        timer.start();
        // The stop is called directly from this thread because a queued call would wait for an
        // event loop the loop never returns to; thread.quit then ends that event loop once the
        // slot returns.
        pWorker->SlotThreadQuit();
        thread.quit();
        QVERIFY(thread.wait(5000));
        QVERIFY(bEnded.load(std::memory_order_acquire));
        // The loop must notice the request in under 3 s, so it cannot sleep through a whole
        // period.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        // No signal arrives after the stop.
        QCOMPARE(iSignals.load(), 3);
    }
};

QTEST_GUILESS_MAIN(TestListReader)
#include "test_listreader.moc"
