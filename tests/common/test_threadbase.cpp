/*
 * Tests the worker base class: sliced sleeps that notice a quit request, wake-or-quit waits
 * between threads, directory creation and the single-copy check over the process table. Worker
 * gives tests direct access to the quit flag, and NamedSleepers puts real processes under chosen
 * names into the process table. The timing tests only bound elapsed times loosely, so they pass on
 * a slow machine. The process tests run inside a private process namespace, so only processes
 * started here can be counted.
 */
#include "pidnamespace.h"
#include "utilthreadbase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {
// Raises the quit flag by storing it directly, without calling any wake path, so the tests see
// what the sleep loop notices on its own.
class Worker : public UtilThreadBase {
public:
    void RequestQuit() { m_bQuit.store(true); }
};

// Copies of `sleep` under a chosen name: the process table shows that name.
class NamedSleepers {
public:
    // The directory must outlive this object, because the copied executables stay there while
    // their processes run.
    explicit NamedSleepers(const QString& dir) : m_dir(dir) {}
    // Kills each started process and waits for it, so no sleeper outlives the test or skews a
    // later count.
    ~NamedSleepers() {
        for (auto& p : m_processes) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
    // Returns false if the copy or the start fails. A name that was already copied is reused, so
    // starting the same name twice gives two processes under one name.
    bool Start(const QString& name) {
        const QString path = m_dir + "/" + name;
        if (!QFile::exists(path) && !QFile::copy(QStringLiteral("/bin/sleep"), path))
            return false;
        // The copy may lose its execute bit, so owner read, write and execute are set explicitly
        // before the copy is started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto p = std::make_unique<QProcess>();
        // The 60 s sleep outlasts the test, so the process stays in the table until the destructor
        // kills it.
        p->start(path, {QStringLiteral("60")});
        if (!p->waitForStarted(5000))
            return false;
        m_processes.push_back(std::move(p));
        return true;
    }

private:
    QString m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
} // namespace

class TestThreadBase : public QObject {
    Q_OBJECT
private slots:
    void waitForSleepWithoutStop_data() {
        QTest::addColumn<int>("ms");
        // By the names of these rows, 1200 ms is two full slices plus a 200 ms remainder, and 300
        // ms is shorter than one slice. Each row must still take its full time.
        QTest::newRow("1200: two slices and 200 ms") << 1200;
        QTest::newRow("300: no slice") << 300;
        QTest::newRow("0") << 0;
    }
    void waitForSleepWithoutStop() {
        QFETCH(int, ms);
        Worker w;
        QElapsedTimer t;
        t.start();
        // With no quit request, WaitForSleep returns false after the whole time. The 5 ms slack
        // below allows for timer granularity.
        QVERIFY(!w.WaitForSleep(ms));
        QVERIFY2(t.elapsed() >= ms - 5, qPrintable(QString::number(t.elapsed())));
        QVERIFY(t.elapsed() < ms + 3000);
    }

    // The test expects a quit raised in the middle of a slice to be seen only when that slice
    // ends, not at once.
    void stopDuringThirdSliceEndsAfterIt() {
        Worker w;
        QElapsedTimer t;
        t.start();
        std::unique_ptr<QThread> stopper(QThread::create([&w] {
            // 1200 ms falls inside the third slice, so the wait should end when that slice ends.
            // The lower bound of 1400 ms checks that it did not return at the moment of the
            // request.
            QThread::msleep(1200); // inside the third slice
            w.RequestQuit();
        }));
        stopper->start();
        QVERIFY(w.WaitForSleep(5000));
        const qint64 elapsed = t.elapsed();
        stopper->wait();
        QVERIFY2(elapsed >= 1400 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    }

    // A wait shorter than one slice sleeps its whole time and only then reports the flag. Here 300
    // ms with the flag already set still takes at least 295 ms.
    void shortWaitReportsFlagAfterSleeping() {
        Worker w;
        w.RequestQuit();
        QElapsedTimer t;
        t.start();
        QVERIFY(w.WaitForSleep(300));
        QVERIFY(t.elapsed() >= 295);
        // A long wait sees the flag before its first slice.
        t.restart();
        QVERIFY(w.WaitForSleep(5000));
        QVERIFY(t.elapsed() < 400);
    }

    // A wake ends the sleep early, one given before the sleep ends the next one at once (and
    // only that one), the stop ends it at once and wins over a pending wake.
    void waitForWakeEndsEarly() {
        Worker w;
        QElapsedTimer t;
        t.start();
        // With nobody waking it, WaitForWake runs its full 200 ms and reports TimedOut.
        QCOMPARE(w.WaitForWake(200), UtilThreadBase::enWaitResult::TimedOut);
        QVERIFY(t.elapsed() >= 195);

        std::unique_ptr<QThread> waker(QThread::create([&w] {
            QThread::msleep(300);
            w.Wake();
        }));
        t.restart();
        waker->start();
        QCOMPARE(w.WaitForWake(20000), UtilThreadBase::enWaitResult::Woken);
        const qint64 elapsed = t.elapsed();
        waker->wait();
        QVERIFY2(elapsed >= 290 && elapsed < 10000, qPrintable(QString::number(elapsed)));

        // A wake given before the wait is kept pending, so the next wait returns Woken at once.
        // The 100 ms wait after it times out, which shows that one pending wake serves only one
        // wait.
        w.Wake();
        t.restart();
        QCOMPARE(w.WaitForWake(20000), UtilThreadBase::enWaitResult::Woken);
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(w.WaitForWake(100), UtilThreadBase::enWaitResult::TimedOut);

        std::unique_ptr<QThread> stopper(QThread::create([&w] {
            QThread::msleep(300);
            // The stop arrives through SlotThreadQuit, unlike Worker::RequestQuit, and it must end
            // a long wait early with Quit.
            w.SlotThreadQuit();
        }));
        t.restart();
        stopper->start();
        QCOMPARE(w.WaitForWake(20000), UtilThreadBase::enWaitResult::Quit);
        stopper->wait();
        QVERIFY(t.elapsed() < 10000);
        // Once the stop has been given, it wins over a pending wake, so Quit is reported again
        // instead of Woken.
        w.Wake();
        QCOMPARE(w.WaitForWake(20000), UtilThreadBase::enWaitResult::Quit);
    }

    void makePathExist() {
        QTemporaryDir dir;
        // Calling it twice on the same path must succeed both times, so an existing directory is
        // not an error.
        QVERIFY(UtilThreadBase::MakePathExist(dir.path() + "/a/b/c"));
        QVERIFY(UtilThreadBase::MakePathExist(dir.path() + "/a/b/c"));
        QFile f(dir.path() + "/file");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Fails when a component of the path is a regular file.
        QVERIFY(!UtilThreadBase::MakePathExist(dir.path() + "/file/sub"));
        // Made with mode 0755 even under a permissive umask.
        const mode_t old = umask(0);
        QVERIFY(UtilThreadBase::MakePathExist(dir.path() + "/open/cfg"));
        umask(old);
        for (const char* sub : {"/open", "/open/cfg"}) {
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(dir.path() + sub).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0755));
        }
    }

    void countProcessLines_data() {
        QTest::addColumn<QByteArray>("ps");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        const QByteArray header = "    PID TTY          TIME CMD\n";
        // The ps header line counts as nothing, and one line names the program itself.
        QTest::newRow("self only") << header + "   12 ?        00:00:00 printer-service\n"
                                   << "printer-service" << 1;
        // Names compare without regard to letter case, so PRINTER-Service counts as a second copy.
        QTest::newRow("case-blind")
            << header +
                   "   12 ?        00:00:00 printer-service\n 13 pts/0 00:00:01 PRINTER-Service\n"
            << "printer-service" << 2;
        // The last field must equal the name as a whole. printer-servicex contains printer-service
        // but does not count.
        QTest::newRow("longer name not counted")
            << header + "   12 ?  00:00:00 printer-service\n 13 ? 00:00:00 printer-servicex\n"
            << "printer-service" << 1;
        // Lines with too few fields, including a bare name alone on a line, never count.
        QTest::newRow("short lines ignored")
            << QByteArray("\n\n 1 ?\nprinter-service\n") << "printer-service" << 0;
        // The explicit length keeps the NUL byte and what follows it in the array. The test
        // expects the line to end at the NUL, so " junk" does not spoil the match with tool.
        QTest::newRow("NUL ends a line")
            << QByteArray("1 ? 00:00:00 tool\0 junk\n", 24) << "tool" << 1;
        // Bytes that are not valid text must neither crash the parser nor produce a count.
        QTest::newRow("binary noise")
            << QByteArray("\xff\xfe \x80 \x01 \xc3\n\t\t\t\n", 14) << "x" << 0;
    }
    void countProcessLines() {
        QFETCH(QByteArray, ps);
        QFETCH(QString, name);
        QFETCH(int, count);
        QCOMPARE(CountProcessLines(ps, name), count);
    }

    // Processes of the names below that run elsewhere on the machine (another run of this test)
    // are not seen: the test runs in a process namespace of its own.
    void checkIsRunningWithRealProcesses() {
        QTemporaryDir dir;
        NamedSleepers sleepers(dir.path());
        // The application name is the name CheckIsRunning looks for. It is saved here and restored
        // at the end so later tests see the real name.
        const QString saved = QCoreApplication::applicationName();

        // The program's name in another letter case counts.
        QCoreApplication::setApplicationName(QStringLiteral("qgrdcase"));
        QVERIFY(!CheckIsRunning());
        QVERIFY(sleepers.Start(QStringLiteral("QGRDCASE")));
        // A single match is taken to be the program itself, so CheckIsRunning needs at least two
        // matching lines before it returns true.
        QVERIFY(!CheckIsRunning()); // one line: stands for the program itself
        QVERIFY(sleepers.Start(QStringLiteral("qGrdCase")));
        QVERIFY(CheckIsRunning());

        // A longer name that only contains the program's name does not count.
        QCoreApplication::setApplicationName(QStringLiteral("qgrdpart"));
        QVERIFY(sleepers.Start(QStringLiteral("qgrdpartx")));
        // Two processes that share the longer name still give no match for qgrdpart.
        QVERIFY(sleepers.Start(QStringLiteral("qgrdpartx")));
        QVERIFY(!CheckIsRunning());

        // Names over 15 characters compare by the 15 the process table shows.
        QCoreApplication::setApplicationName(QStringLiteral("qgrd-long-name-over-fifteen"));
        // Both qgrd-long-name-over-fifteen and qgrd-long-name-other show as qgrd-long-name- (15
        // characters). So the first counts as the program itself, and the second makes two.
        QVERIFY(sleepers.Start(QStringLiteral("qgrd-long-name-over-fifteen")));
        QVERIFY(!CheckIsRunning());
        QVERIFY(sleepers.Start(QStringLiteral("qgrd-long-name-other")));
        QVERIFY(CheckIsRunning());

        QCoreApplication::setApplicationName(saved);
    }
};

PIDNS_QTEST_GUILESS_MAIN(TestThreadBase)
#include "test_threadbase.moc"
