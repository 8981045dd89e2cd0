// The history end to end: the real service with a private CUPS scheduler and simulated printers
// (127.0.22.x), its history file read the tool's way while it runs.
#include "childprocess.h"
#include "historyread.h"
#include "servicerig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

using namespace HistoryTest;

namespace {

// A file counts as sound when it opens for writing with the Ok result and then passes IntegrityOk;
// any other open result returns false before the check runs.
bool Sound(const QString& path) {
    HistoryDb::Connection db;
    if (HistoryDb::OpenForWriting(db, path, QDateTime::currentSecsSinceEpoch()) !=
        HistoryDb::enWriteOpen::Ok)
        return false;
    return IntegrityOk(db);
}

} // namespace

class TestHistoryService : public QObject {
    Q_OBJECT
private slots:
    void recordsWhatHappens();
    void damagedFileAtStart();
    void unwritableHistoryKeepsTheStatusFiles();
    void killedWhileWriting();
};

// Two simulated printers are followed through the service. The test checks the first samples, then
// a jam appearing and clearing, then a print run. It then checks that nothing is written while the
// printers are polled with nothing changing, and that a stop closes every open event.
void TestHistoryService::recordsWhatHappens() {
    ServiceRig rig;
    SimPrinter a(QStringLiteral("127.0.22.11"));
    SimPrinter b(QStringLiteral("127.0.22.12"));
    // Busy printers are asked every second.
    QVERIFY2(rig.Start({{&a,
                         QStringLiteral("Office"),
                         {QStringLiteral("std-status 2"), QStringLiteral("serial HIST-1"),
                          QStringLiteral("cartridge C-1")},
                         false},
                        {&b,
                         QStringLiteral("Lab"),
                         {QStringLiteral("status 3"), QStringLiteral("toner 55")},
                         true}}),
             qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    const QString strDb = rig.CfgDir() + QStringLiteral("history.db");
    // Both queues must be readable the tool's way before anything else is checked; rig.Why()
    // explains a timeout.
    QVERIFY2(WaitUntil(
                 [&] {
                     return ReadQueue(strDb, QStringLiteral("Lab")).bOk &&
                            ReadQueue(strDb, QStringLiteral("Office")).bOk;
                 },
                 60000),
             qPrintable(rig.Why()));
    // The family's toner, as the tool shows it.
    QCOMPARE(ReadQueue(strDb, QStringLiteral("Lab")).samples.last().dwToner, 5500ULL);
    // HasEvent is asked here with true, as for the jam while it is present; the jam is asked with
    // false only after its errors are cleared.
    QVERIFY(
        HasEvent(ReadQueue(strDb, QStringLiteral("Office")), enHistoryEventKind::Status, 5, true));

    // A jam: in the file within a second of the status file showing it (a generous bound here;
    // bench/history measures it).
    const QByteArray baBefore = rig.ReadStatus(QStringLiteral("Office"));
    // The jam is raised on printer a, which serves the Office queue.
    QVERIFY(a.Command(QStringLiteral("errors 0x11B0")));
    // The status file must change first, so the timer started next measures only the delay from
    // the status file to the history.
    QVERIFY(WaitUntil([&] { return rig.ReadStatus(QStringLiteral("Office")) != baBefore; }, 20000));
    QElapsedTimer timer;
    timer.start();
    // The bound is 5 s, well above the one-second target, so the test fails only on a real stall;
    // the measured delay is logged.
    QVERIFY2(WaitUntil(
                 [&] {
                     return HasEvent(ReadQueue(strDb, QStringLiteral("Office")),
                                     enHistoryEventKind::Error, 34, true);
                 },
                 5000, 20),
             qPrintable(rig.Why()));
    qInfo("jam in the history %lld ms after its status file", timer.elapsed());
    // Clearing the errors must end the jam's event, which HasEvent then finds with false.
    QVERIFY(a.Command(QStringLiteral("errors none")));
    QVERIFY(WaitUntil(
        [&] {
            return HasEvent(ReadQueue(strDb, QStringLiteral("Office")), enHistoryEventKind::Error,
                            34, false);
        },
        20000));

    // Pages printed: the counters and the toner in a new sample.
    QVERIFY(a.Command(QStringLiteral("print 200")));
    // After "print 200" the test waits for a sample whose page counter reached 200. An earlier
    // sample alone would not prove that the print was recorded.
    QVERIFY2(WaitUntil(
                 [&] {
                     const stRead r = ReadQueue(strDb, QStringLiteral("Office"));
                     return !r.samples.isEmpty() && r.samples.last().dwPages == 200;
                 },
                 20000),
             qPrintable(rig.Why()));
    const stHistorySample s = ReadQueue(strDb, QStringLiteral("Office")).samples.last();
    // The supply serial must match the "cartridge C-1" given to printer a at start.
    QCOMPARE(s.dwToner, 9000ULL);
    QCOMPARE(s.strSupplySerial, QStringLiteral("C-1"));
    QCOMPARE(s.dwOPCRotation, 600ULL);

    // While nothing changes nothing is written (the printers are still asked every second).
    QTest::qWait(2500);
    // The snapshot holds the file's digest, the journal's modification time and printer a's reply
    // count.
    const QByteArray baDb = Digest(strDb);
    const QDateTime dtJournal = QFileInfo(strDb + QStringLiteral("-journal")).lastModified();
    const int iReplies = a.Events(QStringLiteral("reply")).size();
    QTest::qWait(8000);
    // At least 4 more replies in 8 s prove that polling went on. An unchanged digest then means
    // nothing was written, not that the service stopped asking.
    QVERIFY(a.Events(QStringLiteral("reply")).size() >= iReplies + 4);
    QCOMPARE(Digest(strDb), baDb);
    // The journal's time is compared as well, so a transaction that left the main file's bytes
    // equal is still caught.
    QCOMPARE(QFileInfo(strDb + QStringLiteral("-journal")).lastModified(), dtJournal);

    // A stop ends what is open.
    rig.StopService();
    QVERIFY(!rig.ServiceRunning());
    // After the stop every event of both queues must carry a nonzero tEnd.
    for (const QString& q : {QStringLiteral("Office"), QStringLiteral("Lab")}) {
        const stRead r = ReadQueue(strDb, q);
        QVERIFY(r.bOk);
        for (const stHistoryEvent& e : r.events)
            QVERIFY2(e.tEnd != 0, qPrintable(q));
    }
    QVERIFY(Sound(strDb));
    // Any report collected by the rig fails the test and is printed.
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

// A file with an SQLite header followed by 5000 bytes of junk is in place before the service
// starts. The service must set it aside under a history.db.moved-* name with its bytes unchanged,
// log this once and write a fresh file.
void TestHistoryService::damagedFileAtStart() {
    ServiceRig rig;
    SimPrinter a(QStringLiteral("127.0.22.13"));
    QVERIFY2(rig.Start({{&a, QStringLiteral("Office"), {QStringLiteral("std-status 2")}, false}}),
             qPrintable(rig.Error()));
    const QString strDb = rig.CfgDir() + QStringLiteral("history.db");
    const QByteArray baBad = QByteArray("SQLite format 3") + QByteArray(5000, '\x07');
    QVERIFY(ServiceRig::WriteFile(strDb, baBad));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(WaitUntil([&] { return ReadQueue(strDb, QStringLiteral("Office")).bOk; }, 60000),
             qPrintable(rig.Why()));
    const QStringList listMoved =
        QDir(rig.CfgDir()).entryList({QStringLiteral("history.db.moved-*")}, QDir::Files);
    // Exactly one moved copy: a second one would mean the fresh file was also judged unusable.
    QCOMPARE(listMoved.size(), 1);
    QCOMPARE(rig.ReadFile(rig.CfgDir() + listMoved.first()), baBad);
    QCOMPARE(rig.ServiceLog().count("was not a usable history file"), 1);
}

// A directory stands where the history file belongs, so no database can open there. The status
// files must keep being written meanwhile, and the outage must be logged once.
void TestHistoryService::unwritableHistoryKeepsTheStatusFiles() {
    ServiceRig rig;
    SimPrinter a(QStringLiteral("127.0.22.14"));
    QVERIFY2(rig.Start({{&a, QStringLiteral("Office"), {QStringLiteral("std-status 2")}, false}}),
             qPrintable(rig.Error()));
    // Something in the file's place that no database can be opened in.
    const QString strDb = rig.CfgDir() + QStringLiteral("history.db");
    QVERIFY(QDir().mkpath(strDb));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    // The status file appearing proves the service runs on despite the history failing to open.
    QVERIFY(ServiceProcess::WaitForFile(rig.StatusPath(QStringLiteral("Office")), 60000));
    // Three status changes, each confirmed in the status file, make the service try the history
    // several times during the outage.
    for (const char* szStatus : {"std-status 16", "std-status 2", "std-status 16"}) {
        const QByteArray baBefore = rig.ReadStatus(QStringLiteral("Office"));
        QVERIFY(a.Command(QString::fromLatin1(szStatus)));
        QVERIFY2(
            WaitUntil([&] { return rig.ReadStatus(QStringLiteral("Office")) != baBefore; }, 20000),
            qPrintable(rig.Why()));
    }
    // Logged once for the outage, however often it was tried.
    QCOMPARE(rig.ServiceLog().count("history: cannot write"), 1);
    // Once the place is free the history is written again, with what waited.
    QVERIFY(QDir(strDb).removeRecursively());
    QVERIFY2(WaitUntil([&] { return ReadQueue(strDb, QStringLiteral("Office")).bOk; }, 90000),
             qPrintable(rig.Why()));
    // A readable file alone does not show the held changes reached it; this asks for a specific
    // open Status event.
    QVERIFY(
        HasEvent(ReadQueue(strDb, QStringLiteral("Office")), enHistoryEventKind::Status, 8, true));
    QCOMPARE(rig.ServiceLog().count("history: written again"), 1);
}

// Six rounds each start the service, make the printer print, wait for a new sample, then kill the
// service at a random moment. The file must stay sound after every kill.
void TestHistoryService::killedWhileWriting() {
    ServiceRig rig;
    SimPrinter a(QStringLiteral("127.0.22.15"));
    QVERIFY2(rig.Start({{&a,
                         QStringLiteral("Office"),
                         {QStringLiteral("std-status 2"), QStringLiteral("cartridge K-1"),
                          QStringLiteral("print-rate 3000")},
                         false}}),
             qPrintable(rig.Error()));
    const QString strDb = rig.CfgDir() + QStringLiteral("history.db");
    // A fixed seed makes the kill delays the same on every run.
    QRandomGenerator random(2222);
    int iLastPages = 0;
    for (int iRound = 0; iRound < 6; ++iRound) {
        QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
        // Printing: a new sample and status every second or so.
        QVERIFY(a.Command(QStringLiteral("std-status 16")));
        QVERIFY2(WaitUntil(
                     [&] {
                         const stRead r = ReadQueue(strDb, QStringLiteral("Office"));
                         // Each round must see more pages than the last sample read after the
                         // previous kill, so a write is proven under way before the kill. With
                         // iLastPages at 0, the first round needs any sample with pages.
                         return !r.samples.isEmpty() && int(r.samples.last().dwPages) > iLastPages;
                     },
                     60000),
                 qPrintable(rig.Why()));
        // bounded(100, 1500) gives 100 to 1499 ms, spreading the kill over the second or so
        // between writes.
        QTest::qWait(static_cast<int>(random.bounded(100, 1500)));
        ::kill(static_cast<pid_t>(rig.Service().Pid()), SIGKILL);
        QVERIFY(WaitUntil([&] { return !rig.ServiceRunning(); }, 10000));
        // The printer goes back to "std-status 2" so the next round starts from the same state
        // before printing is requested again.
        QVERIFY(a.Command(QStringLiteral("std-status 2")));
        const stRead r = ReadQueue(strDb, QStringLiteral("Office"));
        // If the file cannot be read, iLastPages keeps its value from the earlier round.
        if (r.bOk && !r.samples.isEmpty())
            iLastPages = int(r.samples.last().dwPages);
        QVERIFY(Sound(strDb));
    }
}

QTEST_GUILESS_MAIN(TestHistoryService)
#include "test_historyservice.moc"
