// The history database as the service writes it and the tool reads it: real SQLite files in a
// temporary directory.
#include "historyblock.h"
#include "historyread.h"
#include "historydb.h"
#include "historywriter.h"
#include "printercodes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/resource.h>

Q_DECLARE_METATYPE(QVector<stHistorySample>)

using namespace HistoryTest;

namespace {

constexpr qint64 c_t0 = 1767225600; // 2026-01-01 00:00 UTC

stPrinterInfo Queue(const QString& strName,
                    const QString& strModel = QStringLiteral("quorin kp5510 pro")) {
    stPrinterInfo info;
    info.strName = strName;
    info.enType = strModel;
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = QStringLiteral("127.0.22.9");
    info.strURI = QStringLiteral("socket://127.0.22.9:9100");
    return info;
}

stPrinterState State(int iStatus, quint64 dwToner = 8000, quint64 dwPages = 100,
                     const QString& strSerial = QStringLiteral("SER-1")) {
    stPrinterState s;
    s.strPrinterSerialNumber = strSerial;
    s.enCurrentStatus = iStatus;
    s.dwRemainingToner = dwToner;
    s.dwPrinterNumOfPages = dwPages;
    s.dwPrinterNumOfPrint = dwPages;
    s.strSupplySerialNumber = QStringLiteral("CART-1");
    return s;
}

stHistoryChange Change(qint64 t, const stPrinterInfo& info, const stPrinterState& state) {
    return stHistoryChange{t, info, state};
}

// A journal that is not empty: what a writer killed in the middle of a write leaves.
bool TestWriteJournal(const QString& path) {
    QFile f(path + QStringLiteral("-journal"));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(QByteArray::fromHex("d9d505f920a163d7") + QByteArray(504, '\0')) == 512;
}

QString EventText(const stHistoryEvent& e) {
    return QStringLiteral("%1:%2@%3-%4")
        .arg(static_cast<int>(e.enKind))
        .arg(e.iCode)
        .arg(e.tStart - c_t0)
        .arg(e.tEnd == 0 ? QStringLiteral("open") : QString::number(e.tEnd - c_t0));
}

QStringList EventTexts(const QVector<stHistoryEvent>& events) {
    QStringList list;
    for (const stHistoryEvent& e : events)
        list << EventText(e);
    return list;
}

} // namespace

class TestHistoryDb : public QObject {
    Q_OBJECT
private slots:
    void init();
    void blockRoundTrip();
    void blockDamaged();
    void eventsAndSamples();
    void nothingWrittenWhileUnchanged();
    void renamedQueueKeepsHistory();
    void printerWithoutSerialNumber();
    void leftOpenByAKilledRun();
    void releasedBetweenWrites();
    void unusableFileMovedAside_data();
    void unusableFileMovedAside();
    void upgradePath();
    void fullDiskIsAnOutage();
    void cleanUpByAgeAndSize();
    void readerWritesNothing();

private:
    QString Path() const { return m_dir->path() + QStringLiteral("/cfg/history.db"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryDb::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHistoryDb::blockRoundTrip() {
    QVector<stHistorySample> in;
    stHistorySample s;
    s.tTime = c_t0;
    s.dwToner = 10000;
    s.dwPages = 4000000000ULL;
    s.strSupplySerial = QStringLiteral("碳粉-1");
    for (int i = 0; i < 200; ++i) {
        s.tTime += i * 7;
        s.dwToner -= (i % 3 == 0) ? 1 : 0;
        s.dwPages += i;
        s.dwPrints += i / 2;
        s.dwOPCRotation += 3;
        s.dwWasteToner = i % 5 == 0 ? s.dwWasteToner + 1 : s.dwWasteToner;
        if (i == 120)
            s.strSupplySerial = QString(100, QLatin1Char('x')); // kept to 64 bytes
        if (i == 150)
            s.dwPages = 5; // a counter going back
        in.append(s);
    }
    QByteArray block;
    for (int i = 0; i < in.size(); ++i)
        HistoryBlock::Append(block, c_t0, i == 0 ? nullptr : &in[i - 1], in[i]);
    QVERIFY2(block.size() < in.size() * 12, qPrintable(QString::number(block.size())));
    QVector<stHistorySample> out;
    QVERIFY(HistoryBlock::Decode(block, c_t0, out));
    QCOMPARE(out.size(), in.size());
    for (int i = 0; i < in.size(); ++i) {
        stHistorySample expect = in[i];
        if (expect.strSupplySerial.size() > 64)
            expect.strSupplySerial = QString(64, QLatin1Char('x'));
        QCOMPARE(out[i].tTime, expect.tTime);
        QVERIFY2(SameCounters(out[i], expect), qPrintable(QString::number(i)));
    }
}

void TestHistoryDb::blockDamaged() {
    QByteArray block;
    stHistorySample a;
    a.tTime = c_t0;
    a.dwToner = 5000;
    a.strSupplySerial = QStringLiteral("CART");
    stHistorySample b = a;
    b.tTime += 60;
    b.dwToner = 4990;
    HistoryBlock::Append(block, c_t0, nullptr, a);
    const int iFirst = block.size();
    HistoryBlock::Append(block, c_t0, &a, b);
    // Every cut: what lies before the cut is kept, the cut record is not.
    for (int n = 0; n < block.size(); ++n) {
        QVector<stHistorySample> out;
        const bool bOk = HistoryBlock::Decode(block.left(n), c_t0, out);
        QCOMPARE(bOk, n == 0 || n == iFirst);
        QCOMPARE(out.size(), n >= iFirst ? 1 : 0);
    }
    // Unknown field bits, an overlong varint, a serial number longer than the block.
    for (const QByteArray& bad :
         {QByteArray::fromHex("00ff"), QByteArray::fromHex("ffffffffffffffffffff7f00"),
          QByteArray::fromHex("0020 40 41")}) {
        QVector<stHistorySample> out;
        QVERIFY(!HistoryBlock::Decode(bad, c_t0, out));
        QVERIFY(out.isEmpty());
    }
}

void TestHistoryDb::eventsAndSamples() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    const stPrinterInfo q = Queue(QStringLiteral("Office"));
    stPrinterState jam = State(PRINTER_STATUS_READY, 7990, 130);
    jam.listError = {34, 34};
    stPrinterState low = State(PRINTER_STATUS_READY, 7990, 130);
    low.listWarning = {11};
    stPrinterState off = low;
    off.enCurrentStatus = PRINTER_STATUS_OFFLINE;
    off.listWarning.clear();
    QSet<qint64> forecast;
    QCOMPARE(w.Apply({Change(c_t0 + 100, q, State(PRINTER_STATUS_READY)),
                      Change(c_t0 + 110, q, State(PRINTER_STATUS_PRINTING, 7995, 115)),
                      Change(c_t0 + 120, q, State(PRINTER_STATUS_READY, 7990, 130))},
                     &forecast),
             enHistoryWrite::Ok);
    QCOMPARE(forecast.size(), 1);
    QCOMPARE(w.Apply({Change(c_t0 + 130, q, jam), Change(c_t0 + 140, q, low),
                      Change(c_t0 + 150, q, off), Change(c_t0 + 160, q, low)},
                     nullptr),
             enHistoryWrite::Ok);

    const stRead r = ReadQueue(Path(), QStringLiteral("Office"));
    QVERIFY(r.bOk);
    // Status 3 until the print, 8 while it printed, 3 again until off-line; the jam (code 34,
    // reported twice in one reply) and the toner warning with their starts and ends.
    QCOMPARE(EventTexts(r.events),
             QStringList({"0:3@100-110", "0:8@110-120", "0:3@120-150", "1:34@130-140",
                          "2:11@140-150", "0:2@150-160", "0:3@160-open", "2:11@160-open"}));
    // A sample for each change of a counter: the jam, the warning and the way back changed none.
    QCOMPARE(r.samples.size(), 3);
    QCOMPARE(r.samples[1].tTime, c_t0 + 110);
    QCOMPARE(r.samples[1].dwPages, 115ULL);
    QCOMPARE(r.samples[2].dwToner, 7990ULL);
    QCOMPARE(r.samples[2].strSupplySerial, QStringLiteral("CART-1"));

    // The family's whole percent are stored as hundredths.
    const stPrinterInfo zr = Queue(QStringLiteral("Lab"), QStringLiteral("Quorin KP4410"));
    stPrinterState z;
    z.enCurrentStatus = PRINTER_STATUS_READY;
    z.dwRemainingToner = 42;
    QCOMPARE(w.Apply({Change(c_t0 + 200, zr, z)}, nullptr), enHistoryWrite::Ok);
    const stRead rz = ReadQueue(Path(), QStringLiteral("Lab"));
    QVERIFY(rz.bOk);
    QCOMPARE(rz.samples.size(), 1);
    QCOMPARE(rz.samples[0].dwToner, 4200ULL);
}

void TestHistoryDb::nothingWrittenWhileUnchanged() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    const stPrinterInfo q = Queue(QStringLiteral("Office"));
    QCOMPARE(w.Apply({Change(c_t0, q, State(PRINTER_STATUS_READY))}, nullptr), enHistoryWrite::Ok);
    const QByteArray baBefore = Digest(Path());
    const QDateTime dtBefore = QFileInfo(Path()).lastModified();
    const QString strJournal = Path() + QStringLiteral("-journal");
    const QDateTime dtJournal = QFileInfo(strJournal).lastModified();
    QTest::qSleep(20);
    for (int i = 1; i <= 20; ++i) {
        stPrinterState s = State(PRINTER_STATUS_READY);
        s.iConnectFailCount = i % 3; // a field the history does not keep
        QCOMPARE(w.Apply({Change(c_t0 + i, q, s)}, nullptr), enHistoryWrite::Ok);
    }
    QCOMPARE(Digest(Path()), baBefore);
    QCOMPARE(QFileInfo(Path()).lastModified(), dtBefore);
    QCOMPARE(QFileInfo(strJournal).lastModified(), dtJournal);
    QCOMPARE(QFileInfo(strJournal).size(), 0);

    // After a restart the same reading is not stored again.
    w.Close();
    HistoryWriter w2(Path());
    QVERIFY(w2.Open(c_t0 + 100, c_t0 + 50));
    QCOMPARE(w2.Apply({Change(c_t0 + 101, q, State(PRINTER_STATUS_READY))}, nullptr),
             enHistoryWrite::Ok);
    QCOMPARE(ReadQueue(Path(), QStringLiteral("Office")).samples.size(), 1);
}

void TestHistoryDb::renamedQueueKeepsHistory() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    QCOMPARE(
        w.Apply({Change(c_t0, Queue(QStringLiteral("Old")), State(PRINTER_STATUS_READY)),
                 Change(c_t0 + 10, Queue(QStringLiteral("New")), State(PRINTER_STATUS_PRINTING)),
                 // A second queue of the same printer shares it.
                 Change(c_t0 + 20, Queue(QStringLiteral("Copy")), State(PRINTER_STATUS_READY))},
                nullptr),
        enHistoryWrite::Ok);
    const stRead rOld = ReadQueue(Path(), QStringLiteral("Old"));
    const stRead rNew = ReadQueue(Path(), QStringLiteral("New"));
    const stRead rCopy = ReadQueue(Path(), QStringLiteral("Copy"));
    QVERIFY(rOld.bOk && rNew.bOk && rCopy.bOk);
    QCOMPARE(EventTexts(rNew.events), QStringList({"0:3@0-10", "0:8@10-20", "0:3@20-open"}));
    QCOMPARE(EventTexts(rCopy.events), EventTexts(rNew.events));
    HistoryDb::Connection db;
    QCOMPARE(HistoryDb::OpenForReading(db, Path()), HistoryDb::enReadOpen::Ok);
    QCOMPARE(db.QueryInt("SELECT count(*) FROM printer", -1), 1);
    // The printer row names the queue it was last seen with.
    HistoryDb::Statement st(db, "SELECT queue FROM printer");
    QVERIFY(st.Next());
    QCOMPARE(st.Text(0), QStringLiteral("Copy"));
}

void TestHistoryDb::printerWithoutSerialNumber() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    // A printer that has not answered in this run (the record's defaults, whatever its count
    // of failed requests): nothing is known of it, nothing is recorded. The family's printers
    // are known by their address before they answer, and are not recorded either.
    stPrinterState never;
    stPrinterState neverFailed;
    neverFailed.iConnectFailCount = 3;
    QCOMPARE(w.Apply({Change(c_t0, Queue(QStringLiteral("Never")), never),
                      Change(c_t0 + 1, Queue(QStringLiteral("Never")), neverFailed),
                      Change(c_t0 + 2,
                             Queue(QStringLiteral("Fam"), QStringLiteral("Quorin KP4410")), never)},
                     nullptr),
             enHistoryWrite::Ok);
    QVERIFY(!ReadQueue(Path(), QStringLiteral("Never")).bOk);
    QVERIFY(!ReadQueue(Path(), QStringLiteral("Fam")).bOk);
    // An older-protocol printer whose replies carry no serial number is known by its host; gone
    // off-line (its last reply's counters kept), the queue tells which printer it is.
    const stPrinterState noSerial = State(PRINTER_STATUS_READY, 8000, 100, QString());
    stPrinterState gone = noSerial;
    gone.enCurrentStatus = PRINTER_STATUS_OFFLINE;
    QCOMPARE(w.Apply({Change(c_t0 + 5, Queue(QStringLiteral("Never")), noSerial)}, nullptr),
             enHistoryWrite::Ok);
    w.Close();
    HistoryWriter w2(Path());
    QVERIFY(w2.Open(c_t0 + 100, c_t0 + 50));
    QCOMPARE(HistoryWriter::PrinterKey(Queue(QStringLiteral("Never")), gone), QString());
    QCOMPARE(w2.Apply({Change(c_t0 + 110, Queue(QStringLiteral("Never")), gone)}, nullptr),
             enHistoryWrite::Ok);
    QCOMPARE(EventTexts(ReadQueue(Path(), QStringLiteral("Never")).events),
             QStringList({"0:3@5-50", "0:2@110-open"}));

    // The family reports no serial number: a USB printer is known by its address's serial
    // number, a network printer by its host.
    stPrinterInfo usb = Queue(QStringLiteral("Usb"), QStringLiteral("Quorin KP4410"));
    usb.iConnectType = CONNECT_TYPE_USB;
    usb.strPort = QStringLiteral("Quorin/KP4410?serial=AB%2012");
    QCOMPARE(HistoryWriter::PrinterKey(usb, never), QStringLiteral("usb:AB 12"));
    QCOMPARE(HistoryWriter::SerialNumber(usb, never), QStringLiteral("AB 12"));
    const stPrinterInfo net = Queue(QStringLiteral("Net"), QStringLiteral("Quorin KP4410"));
    QCOMPARE(HistoryWriter::PrinterKey(net, never), QStringLiteral("net:127.0.22.9"));
    QCOMPARE(HistoryWriter::SerialNumber(net, never), QString());
}

void TestHistoryDb::leftOpenByAKilledRun() {
    {
        HistoryWriter w(Path());
        QVERIFY(w.Open(c_t0, 0));
        stPrinterState s = State(PRINTER_STATUS_READY);
        s.listError = {6};
        QCOMPARE(w.Apply({Change(c_t0 + 10, Queue(QStringLiteral("Office")), s)}, nullptr),
                 enHistoryWrite::Ok);
        // Destroyed without ending its events, as a killed run leaves them.
    }
    HistoryWriter w(Path());
    // Last seen alive at +40 (its heartbeat), started again at +100.
    QVERIFY(w.Open(c_t0 + 100, c_t0 + 40));
    QCOMPARE(EventTexts(ReadQueue(Path(), QStringLiteral("Office")).events),
             QStringList({"0:3@10-40", "1:6@10-40"}));
    // A clean stop ends them at its own time.
    QCOMPARE(
        w.Apply({Change(c_t0 + 110, Queue(QStringLiteral("Office")), State(PRINTER_STATUS_READY))},
                nullptr),
        enHistoryWrite::Ok);
    QCOMPARE(w.EndOpenEvents(c_t0 + 120), enHistoryWrite::Ok);
    QCOMPARE(EventTexts(ReadQueue(Path(), QStringLiteral("Office")).events),
             QStringList({"0:3@10-40", "1:6@10-40", "0:3@110-120"}));
}

// Whether this process holds the file open.
static bool HeldOpen(const QString& path) {
    const QString strTarget = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == strTarget)
            return true;
    }
    return false;
}

void TestHistoryDb::releasedBetweenWrites() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    const stPrinterInfo q = Queue(QStringLiteral("Office"));
    QCOMPARE(w.Apply({Change(c_t0, q, State(PRINTER_STATUS_READY))}, nullptr), enHistoryWrite::Ok);
    QVERIFY(HeldOpen(Path()));
    w.Release();
    QVERIFY(w.IsOpen());
    QVERIFY(!HeldOpen(Path()));
    // Taken up again where it was: the open status event goes on.
    QCOMPARE(w.Apply({Change(c_t0 + 10, q, State(PRINTER_STATUS_PRINTING))}, nullptr),
             enHistoryWrite::Ok);
    QCOMPARE(EventTexts(ReadQueue(Path(), QStringLiteral("Office")).events),
             QStringList({"0:3@0-10", "0:8@10-open"}));
    // Removed while let go: a new file, started afresh.
    w.Release();
    QVERIFY(QFile::remove(Path()));
    QCOMPARE(w.Apply({Change(c_t0 + 20, q, State(PRINTER_STATUS_READY))}, nullptr),
             enHistoryWrite::Ok);
    QCOMPARE(EventTexts(ReadQueue(Path(), QStringLiteral("Office")).events),
             QStringList({"0:3@20-open"}));
}

void TestHistoryDb::unusableFileMovedAside_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("readResult");
    QTest::newRow("not a database") << "garbage" << int(HistoryDb::enReadOpen::NotHistory);
    QTest::newRow("truncated") << "truncated" << int(HistoryDb::enReadOpen::NotHistory);
    QTest::newRow("damaged page") << "damaged" << int(HistoryDb::enReadOpen::Ok);
    QTest::newRow("another program's database")
        << "foreign" << int(HistoryDb::enReadOpen::NotHistory);
    QTest::newRow("a newer version's") << "newer" << int(HistoryDb::enReadOpen::NewerSchema);
}

void TestHistoryDb::unusableFileMovedAside() {
    QFETCH(QString, kind);
    QFETCH(int, readResult);
    QDir().mkpath(QFileInfo(Path()).path());
    // A full file to start from.
    {
        HistoryWriter w(Path());
        QVERIFY(w.Open(c_t0, 0));
        QVector<stHistoryChange> list;
        for (int i = 0; i < 400; ++i)
            list.append(Change(
                c_t0 + i, Queue(QStringLiteral("Office")),
                State(i % 2 ? PRINTER_STATUS_PRINTING : PRINTER_STATUS_READY, 9000 - i, 100 + i)));
        QCOMPARE(w.Apply(list, nullptr), enHistoryWrite::Ok);
    }
    QByteArray data = [this] {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(data.size() > 8 * 4096);
    if (kind == "garbage") {
        data = QByteArray(10000, 'x');
    } else if (kind == "truncated") {
        data = data.left(data.size() / 2);
    } else if (kind == "damaged") {
        // The last page of the file overwritten: the header still says it is ours.
        for (int i = data.size() - 4096; i < data.size(); ++i)
            data[i] = static_cast<char>(0xA5);
    }
    if (kind == "foreign" || kind == "newer") {
        QFile::remove(Path());
        sqlite3* p = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(Path()).constData(), &p), SQLITE_OK);
        const char* sql = kind == "foreign"
                              ? "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('x');"
                              : "PRAGMA application_id = 1362311217;"
                                "PRAGMA user_version = 7; CREATE TABLE later(x);";
        QCOMPARE(sqlite3_exec(p, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(p);
        QFile f(Path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        data = f.readAll();
    } else {
        QFile f(Path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    // The tool finds no history there (or a newer one), and never a crash.
    HistoryDb::Connection reader;
    QCOMPARE(int(HistoryDb::OpenForReading(reader, Path())), readResult);
    reader.Close();
    // A journal beside it belongs to the old file.
    QVERIFY(TestWriteJournal(Path()));

    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0 + 3600, 0));
    const QString strMoved = w.TakeMovedAside();
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(c_t0 + 3600);
    QCOMPARE(strMoved,
             Path() + QStringLiteral(".moved-") + dt.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QCOMPARE(Digest(strMoved), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    // The old journal went with it (or was dropped by SQLite as not its file's): nothing of it
    // is left for the new file.
    const QString strJournal = Path() + QStringLiteral("-journal");
    QVERIFY(!QFileInfo::exists(strJournal) || QFileInfo(strJournal).size() == 0);
    QCOMPARE(w.TakeMovedAside(), QString());
    // A new file, in use at once.
    QCOMPARE(
        w.Apply({Change(c_t0 + 3601, Queue(QStringLiteral("Office")), State(PRINTER_STATUS_READY))},
                nullptr),
        enHistoryWrite::Ok);
    QCOMPARE(EventTexts(ReadQueue(Path(), QStringLiteral("Office")).events),
             QStringList({"0:3@3601-open"}));
    // A second bad file on the same second gets a name of its own.
    w.Close();
    QFile f(Path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(5000, 'y'));
    f.close();
    HistoryWriter w2(Path());
    QVERIFY(w2.Open(c_t0 + 3600, 0));
    QCOMPARE(w2.TakeMovedAside(), strMoved + QStringLiteral("-2"));
}

void TestHistoryDb::upgradePath() {
    {
        HistoryWriter w(Path());
        QVERIFY(w.Open(c_t0, 0));
        QCOMPARE(
            w.Apply({Change(c_t0, Queue(QStringLiteral("Office")), State(PRINTER_STATUS_READY))},
                    nullptr),
            enHistoryWrite::Ok);
    }
    // A later version's step: a column more, filled from what is there.
    QVector<HistoryDb::SchemaStep> steps = HistoryDb::SchemaSteps();
    steps.append([](HistoryDb::Connection& db) {
        return db.Exec("ALTER TABLE printer ADD COLUMN label TEXT;"
                       "UPDATE printer SET label = queue || ' (' || model || ')';");
    });
    // A step that fails half way leaves the file as it was.
    QVector<HistoryDb::SchemaStep> failing = steps;
    failing.last() = [](HistoryDb::Connection& db) {
        return db.Exec("ALTER TABLE printer ADD COLUMN label TEXT;") &&
               db.Exec("SELECT * FROM nowhere");
    };
    {
        HistoryDb::Connection db;
        QCOMPARE(HistoryDb::OpenForWriting(db, Path(), c_t0 + 10, nullptr, failing),
                 HistoryDb::enWriteOpen::Failed);
        QVERIFY(!QFileInfo::exists(
            Path() + QStringLiteral(".moved-") +
            QDateTime::fromSecsSinceEpoch(c_t0 + 10).toString("yyyyMMdd-HHmmss")));
    }
    {
        HistoryDb::Connection db;
        QCOMPARE(HistoryDb::OpenForReading(db, Path()), HistoryDb::enReadOpen::Ok);
        QCOMPARE(db.QueryInt("PRAGMA user_version", -1), 1);
    }
    {
        HistoryDb::Connection db;
        QCOMPARE(HistoryDb::OpenForWriting(db, Path(), c_t0 + 20, nullptr, steps),
                 HistoryDb::enWriteOpen::Ok);
        QCOMPARE(db.QueryInt("PRAGMA user_version", -1), 2);
        HistoryDb::Statement st(db, "SELECT label FROM printer");
        QVERIFY(st.Next());
        QCOMPARE(st.Text(0), QStringLiteral("Office (quorin kp5510 pro)"));
    }
    // This build's tool reads no newer file; its service moves it aside.
    HistoryDb::Connection reader;
    QCOMPARE(HistoryDb::OpenForReading(reader, Path()), HistoryDb::enReadOpen::NewerSchema);
    // A new file is made from nothing by the same steps.
    const QString strOther = m_dir->path() + QStringLiteral("/other.db");
    HistoryDb::Connection db;
    QCOMPARE(HistoryDb::OpenForWriting(db, strOther, c_t0), HistoryDb::enWriteOpen::Ok);
    QCOMPARE(db.QueryInt("PRAGMA user_version", -1), HistoryDb::c_iSchemaVersion);
    QCOMPARE(db.QueryInt("PRAGMA application_id", -1), HistoryDb::c_iApplicationId);
    QCOMPARE(db.QueryInt("PRAGMA auto_vacuum", -1), 2);
    QCOMPARE(QFileInfo(strOther).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::ReadOther);
}

void TestHistoryDb::fullDiskIsAnOutage() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    const stPrinterInfo q = Queue(QStringLiteral("Office"));
    QCOMPARE(w.Apply({Change(c_t0, q, State(PRINTER_STATUS_READY))}, nullptr), enHistoryWrite::Ok);
    // Files may not grow: every write that needs room fails, as on a full disk.
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(QFileInfo(Path()).size());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    QVector<stHistoryChange> list;
    for (int i = 1; i <= 300; ++i)
        list.append(Change(
            c_t0 + i, q,
            State(i % 2 ? PRINTER_STATUS_PRINTING : PRINTER_STATUS_READY, 8000 - i, 100 + i)));
    const enHistoryWrite result = w.Apply(list, nullptr);
    const QString strError = w.LastError();
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(result, enHistoryWrite::Later);
    QVERIFY(!strError.isEmpty());
    QCOMPARE(w.TakeMovedAside(), QString());
    // Nothing of the failed batch is in the file, and the same batch goes in once there is room.
    QCOMPARE(ReadQueue(Path(), QStringLiteral("Office")).events.size(), 1);
    QCOMPARE(w.Apply(list, nullptr), enHistoryWrite::Ok);
    const stRead r = ReadQueue(Path(), QStringLiteral("Office"));
    QCOMPARE(r.events.size(), 301);
    QCOMPARE(r.samples.size(), 301);
}

void TestHistoryDb::cleanUpByAgeAndSize() {
    HistoryWriter w(Path());
    QVERIFY(w.Open(c_t0, 0));
    const stPrinterInfo q = Queue(QStringLiteral("Office"));
    // 500 days, a change every 10 minutes of 8 hours a day.
    qint64 t = c_t0;
    int n = 0;
    for (int d = 0; d < 500; ++d) {
        QVector<stHistoryChange> list;
        for (int m = 0; m < 48; ++m, ++n)
            list.append(Change(t + d * c_iSecondsPerDay + m * 600, q,
                               State(n % 2 ? PRINTER_STATUS_PRINTING : PRINTER_STATUS_READY,
                                     10000 - (n % 9000), 1000 + n)));
        QCOMPARE(w.Apply(list, nullptr), enHistoryWrite::Ok);
    }
    const qint64 tNow = t + 500 * c_iSecondsPerDay;
    // The age limit, a day at a time.
    int iSteps = 0;
    bool bMore = true;
    while (bMore && iSteps < 1000) {
        QCOMPARE(w.CleanUp(tNow, bMore), enHistoryWrite::Ok);
        ++iSteps;
    }
    QVERIFY2(iSteps > 50, qPrintable(QString::number(iSteps)));
    stRead r = ReadQueue(Path(), QStringLiteral("Office"));
    const qint64 tCutoff = tNow - HistoryWriter::c_iKeepDays * c_iSecondsPerDay;
    QVERIFY(!r.events.isEmpty() && !r.samples.isEmpty());
    QVERIFY(r.events.first().tEnd >= tCutoff - c_iSecondsPerDay);
    QVERIFY(r.events.first().tStart >= tCutoff - 2 * c_iSecondsPerDay);
    QVERIFY(r.samples.first().tTime >= tCutoff - 2 * c_iSecondsPerDay);
    // The size limit: the oldest days go until the file holds less, and the file shrinks.
    const qint64 iBefore = QFileInfo(Path()).size();
    const qint64 iLimit = iBefore / 2;
    iSteps = 0;
    bMore = true;
    while (bMore && iSteps < 2000) {
        QCOMPARE(w.CleanUp(tNow, bMore, iLimit), enHistoryWrite::Ok);
        ++iSteps;
    }
    QVERIFY(!bMore);
    QVERIFY2(QFileInfo(Path()).size() <= iLimit + 64 * 1024,
             qPrintable(QStringLiteral("%1 of %2").arg(QFileInfo(Path()).size()).arg(iLimit)));
    r = ReadQueue(Path(), QStringLiteral("Office"));
    QVERIFY(r.events.last().tStart >= tNow - c_iSecondsPerDay);
    // Writing goes on after the clean-up.
    QCOMPARE(w.Apply({Change(tNow + 1, q, State(PRINTER_STATUS_READY, 1, 99999))}, nullptr),
             enHistoryWrite::Ok);
    QCOMPARE(ReadQueue(Path(), QStringLiteral("Office")).samples.last().dwPages, 99999ULL);
    HistoryDb::Connection db;
    QCOMPARE(HistoryDb::OpenForReading(db, Path()), HistoryDb::enReadOpen::Ok);
    QVERIFY(IntegrityOk(db));
}

void TestHistoryDb::readerWritesNothing() {
    {
        HistoryWriter w(Path());
        QVERIFY(w.Open(c_t0, 0));
        QCOMPARE(
            w.Apply({Change(c_t0, Queue(QStringLiteral("Office")), State(PRINTER_STATUS_READY))},
                    nullptr),
            enHistoryWrite::Ok);
    }
    QFile::remove(Path() + QStringLiteral("-journal"));
    const QByteArray baBefore = Digest(Path());
    QVERIFY(ReadQueue(Path(), QStringLiteral("Office")).bOk);
    QCOMPARE(Digest(Path()), baBefore);
    QCOMPARE(QDir(QFileInfo(Path()).path()).entryList(QDir::Files), QStringList{"history.db"});
    // No file is made where there is none.
    HistoryDb::Connection db;
    const QString strNone = m_dir->path() + QStringLiteral("/none.db");
    QCOMPARE(HistoryDb::OpenForReading(db, strNone), HistoryDb::enReadOpen::Missing);
    QVERIFY(!QFileInfo::exists(strNone));
    // A file being made (still empty) is no history yet.
    QFile empty(strNone);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QCOMPARE(HistoryDb::OpenForReading(db, strNone), HistoryDb::enReadOpen::NotHistory);
    // An empty file is the writer's to start, not to move aside.
    HistoryDb::Connection writer;
    QString strMoved;
    QCOMPARE(HistoryDb::OpenForWriting(writer, strNone, c_t0, &strMoved),
             HistoryDb::enWriteOpen::Ok);
    QCOMPARE(strMoved, QString());
}

QTEST_GUILESS_MAIN(TestHistoryDb)
#include "test_historydb.moc"
