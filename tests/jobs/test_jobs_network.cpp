// The job watch against a private CUPS scheduler: real jobs stay printing on queues whose device
// is a TCP sink, are cancelled with the real cancel command, and the printer simulator on the
// same loopback address (UDP 9300) shows what the watch sent. The worker's CheckJobStatus runs in
// this thread on a copy of its bundle, as its loop would run it.
#include "childprocess.h"
#include "cupsaccess.h"
#include "fixtures.h"
#include "paths.h"
#include "privatecups.h"
#include "runprocess.h"
#include "simprinter.h"
#include "tcpsink.h"
#include "tempinstallroot.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDir>
#include <QDirIterator>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <functional>
#include <memory>

namespace {

const QByteArray c_baCancelEvent = "cancel a13400000000f903";
// A queue of its own keeps a job printing during every test, so every look also lists a job
// that is not the watched queue's.
const QString c_strNeighbourQueue = QStringLiteral("jw_neighbour");
const QString c_strNeighbourAddress = QStringLiteral("127.0.0.159");

// Sets locale variables of this process for the programs it starts; restores them when done.
class LocaleScope {
public:
    explicit LocaleScope(const QByteArray& lang) {
        for (const char* name : c_apszNames) {
            m_listSaved.append(qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
            m_listWasSet.append(qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
        qputenv("LANG", lang);
    }
    ~LocaleScope() {
        for (int i = 0; i < m_listSaved.size(); ++i) {
            if (m_listWasSet.at(i))
                qputenv(c_apszNames[i], m_listSaved.at(i));
            else
                qunsetenv(c_apszNames[i]);
        }
    }

private:
    static constexpr const char* c_apszNames[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    QList<QByteArray> m_listSaved;
    QList<bool> m_listWasSet;
};

bool HasJob(const QList<stJobState>& list, const QString& id, int iStatus) {
    for (const stJobState& job : list) {
        if (job.strJobID == id && job.iJobStatus == iStatus)
            return true;
    }
    return false;
}

QStringList Ids(const QList<stJobState>& list) {
    QStringList ids;
    for (const stJobState& job : list)
        ids << job.strJobID;
    return ids;
}

} // namespace

class TestJobsNetwork : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void cancelReachesPrinter_data();
    void cancelReachesPrinter();
    void queuedCancelSendsNothing();
    void failingQuery_data();
    void failingQuery();
    void cancelCurrentJob_data();
    void cancelCurrentJob();

private:
    // A network printer's worker with the bundle of `queue` copied into it.
    std::unique_ptr<TrdGetPrinterStatus> MakeWorker(const QString& queue, const QString& address);
    // Runs the job watch every 100 ms until `done` holds for the worker's list (at most 30 s).
    bool WatchUntil(TrdGetPrinterStatus& worker,
                    const std::function<bool(const QList<stJobState>&)>& done);
    bool AddQueue(const QString& queue, const QString& address);
    // Submits a small raw job as `user` ("root" through the scheduler's helper, others through
    // runuser); the job id goes to *pId.
    bool Submit(const QString& queue, const QString& user, QString* pId);
    // The real cancel command, given the job number (a queue name may begin like an option).
    bool CancelJob(const QString& id);
    QByteArray Log() const;
    QString Why(const SimPrinter& sim) const {
        return sim.Diagnostics() + QStringLiteral("\n") + m_strError;
    }

    TempInstallRoot m_root;
    PrivateCups m_cups;
    TcpSink m_neighbourSink;
    QList<stPrinterManager> m_list; // the shared list the workers are initialised with
    QString m_strNeighbourJob;
    QString m_strError;
};

void TestJobsNetwork::initTestCase() {
    QVERIFY(m_root.IsValid());
    m_root.Apply();
    SetLogEnable(true);
    QVERIFY2(m_cups.Start(), qPrintable(m_cups.LastError()));
    m_cups.ApplyToThisProcess();

    QVERIFY(m_neighbourSink.Listen(c_strNeighbourAddress));
    QVERIFY2(AddQueue(c_strNeighbourQueue, c_strNeighbourAddress), qPrintable(m_strError));
    QVERIFY2(Submit(c_strNeighbourQueue, QStringLiteral("root"), &m_strNeighbourJob),
             qPrintable(m_strError));
}

void TestJobsNetwork::cleanupTestCase() {
    SetLogEnable(false);
}

std::unique_ptr<TrdGetPrinterStatus> TestJobsNetwork::MakeWorker(const QString& queue,
                                                                 const QString& address) {
    stPrinterManager bundle;
    bundle.stInfo.strName = queue;
    bundle.stInfo.enType = QStringLiteral("Quorin KP4410");
    bundle.stInfo.iConnectType = 0;
    bundle.stInfo.strPort = address;
    bundle.stInfo.strURI = QStringLiteral("socket://%1:9100").arg(address);
    bundle.bNeedStatus = true;
    auto pWorker = std::make_unique<TrdGetPrinterStatus>();
    QMutexLocker lock(&SharedListMutex());
    m_list = {bundle};
    pWorker->Init(0, &m_list);
    pWorker->CurrentPrinter() = m_list.at(0);
    return pWorker;
}

bool TestJobsNetwork::WatchUntil(TrdGetPrinterStatus& worker,
                                 const std::function<bool(const QList<stJobState>&)>& done) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        worker.CheckJobStatus();
        if (done(worker.CurrentPrinter().listJob))
            return true;
        if (timer.elapsed() > 30000) {
            m_strError =
                QStringLiteral("jobs seen: ") +
                Ids(worker.CurrentPrinter().listJob).join(QLatin1Char(' ')) +
                QStringLiteral("\nlpstat:\n") +
                QString::fromUtf8(m_cups
                                      .RunClient(QStringLiteral("lpstat"),
                                                 {QStringLiteral("-W"), QStringLiteral("all"),
                                                  QStringLiteral("-l"), QStringLiteral("-o")})
                                      .baOut);
            return false;
        }
        QTest::qWait(100);
    }
}

bool TestJobsNetwork::AddQueue(const QString& queue, const QString& address) {
    if (m_cups.AddQueue(queue, QStringLiteral("socket://%1:9100").arg(address),
                        Fixtures::Ppd(QString::fromLatin1(Fixtures::c_szPpdKP4410))))
        return true;
    m_strError = m_cups.LastError();
    return false;
}

bool TestJobsNetwork::Submit(const QString& queue, const QString& user, QString* pId) {
    const QByteArray data(64 * 1024, 'J');
    if (user == QLatin1String("root")) {
        if (m_cups.SubmitRawJob(queue, data, pId))
            return true;
        m_strError = m_cups.LastError();
        return false;
    }
    QProcessEnvironment env = m_cups.Environment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // The job's data comes on standard input: the other account may not read our files.
    const stChildRun run = RunChild(FindSystemProgram(QStringLiteral("runuser")),
                                    {QStringLiteral("-u"), user, QStringLiteral("--"),
                                     FindSystemProgram(QStringLiteral("lp")), QStringLiteral("-o"),
                                     QStringLiteral("raw"), QStringLiteral("-d"), queue},
                                    env, 30000, data);
    const QString out = QString::fromUtf8(run.baOut);
    const QString marker = QStringLiteral("request id is ");
    const int iStart = out.indexOf(marker);
    if (!run.Ok() || iStart < 0) {
        m_strError = QStringLiteral("lp as ") + user + QStringLiteral(": ") + run.Describe() + out;
        return false;
    }
    if (pId)
        *pId = out.mid(iStart + marker.size()).section(QLatin1Char(' '), 0, 0);
    return true;
}

bool TestJobsNetwork::CancelJob(const QString& id) {
    const stChildRun run = m_cups.RunClient(QStringLiteral("cancel"), {id.section('-', -1)});
    if (run.Ok())
        return true;
    m_strError = QStringLiteral("cancel ") + id + QStringLiteral(": ") + run.Describe();
    return false;
}

QByteArray TestJobsNetwork::Log() const {
    QByteArray all;
    QDirIterator it(QuorinPaths::ProgramLogDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

void TestJobsNetwork::cancelReachesPrinter_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("user");

    QTest::newRow("network queue") << "jw_net"
                                   << "127.0.0.150" << QByteArray("C") << "root";
    QTest::newRow("Chinese output") << "jw_zh"
                                    << "127.0.0.151" << QByteArray("zh_CN.UTF-8") << "root";
    QTest::newRow("another user's job") << "jw_other"
                                        << "127.0.0.152" << QByteArray("C") << "nobody";
    // A shell would create a file named jw-ran... in the working directory.
    QTest::newRow("command substitution in the name") << "jw$(touch${IFS}jw-ran1)"
                                                      << "127.0.0.153" << QByteArray("C") << "root";
    QTest::newRow("separators and back quotes in the name")
        << "jw;touch${IFS}jw-ran2|`touch${IFS}jw-ran3`&"
        << "127.0.0.154" << QByteArray("C") << "root";
    // lpstat would read "jw_neighbour,jw" as two queue names and list only the neighbour's jobs.
    QTest::newRow("name with a comma") << "jw_neighbour,jw"
                                       << "127.0.0.156" << QByteArray("C") << "root";
    // lpstat would take a separate "-jw" for an option and list every queue's jobs.
    QTest::newRow("name that begins like an option") << "-jw"
                                                     << "127.0.0.155" << QByteArray("C") << "root";
}

void TestJobsNetwork::cancelReachesPrinter() {
    QFETCH(QString, queue);
    QFETCH(QString, address);
    QFETCH(QByteArray, lang);
    QFETCH(QString, user);

    if (user != QLatin1String("root") && geteuid() != 0)
        QSKIP("submitting as another account needs root");
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());
    auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });
    LocaleScope locale(lang);

    TcpSink sink;
    QVERIFY(sink.Listen(address));
    SimPrinter sim(address);
    QVERIFY2(sim.Start(), qPrintable(sim.Diagnostics()));
    QVERIFY2(AddQueue(queue, address), qPrintable(m_strError));
    QString id;
    QVERIFY2(Submit(queue, user, &id), qPrintable(m_strError));
    if (lang != "C") {
        // lpstat really speaks the language here, so the labels under test are the translated
        // ones.
        const stProcessResult run = RunProcess(
            QStringLiteral("lpstat"), {QStringLiteral("-l"), QStringLiteral("-o") + queue});
        QVERIFY2(QString::fromUtf8(run.baStdout).contains(QStringLiteral("\t警告：")),
                 run.baStdout.constData());
    }

    auto pWorker = MakeWorker(queue, address);
    QVERIFY2(
        WatchUntil(*pWorker, [&](const QList<stJobState>& jobs) { return HasJob(jobs, id, 1); }),
        qPrintable(Why(sim)));
    // Only the queue's own job, although the neighbour queue prints too.
    QCOMPARE(Ids(pWorker->CurrentPrinter().listJob), QStringList{id});
    // A job that goes on printing sends nothing.
    for (int i = 0; i < 3; ++i)
        pWorker->CheckJobStatus();
    QCOMPARE(Ids(pWorker->CurrentPrinter().listJob), QStringList{id});

    QVERIFY2(CancelJob(id), qPrintable(m_strError));
    QVERIFY2(WatchUntil(*pWorker,
                        [&](const QList<stJobState>& jobs) { return !Ids(jobs).contains(id); }),
             qPrintable(Why(sim)));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 5000), qPrintable(Why(sim)));
    // A further look finds the job cancelled again and sends nothing more.
    pWorker->CheckJobStatus();
    QTest::qWait(300);
    const QList<SimPrinter::stEvent> cancels = sim.Events(QStringLiteral("cancel"));
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(cancels.at(0).strText.toLatin1(), c_baCancelEvent);
    QVERIFY(pWorker->CurrentPrinter().listJob.isEmpty());

    const QByteArray log = Log();
    QVERIFY2(log.contains("Cancel printer NET job:" + queue.toUtf8()), log.right(3000).constData());
    QVERIFY(log.contains("job[0] status: 1 jobid:" + id.toUtf8() + " "));
    // Nothing of the name ran, and the watch left no file behind in its working directory.
    QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// A job behind a printing one is cancelled while it waits: nothing goes to the printer; the
// printing job's cancel then sends exactly one request.
void TestJobsNetwork::queuedCancelSendsNothing() {
    const QString queue = QStringLiteral("jw_queued");
    const QString address = QStringLiteral("127.0.0.156");
    LocaleScope locale("C");
    TcpSink sink;
    QVERIFY(sink.Listen(address));
    SimPrinter sim(address);
    QVERIFY2(sim.Start(), qPrintable(sim.Diagnostics()));
    QVERIFY2(AddQueue(queue, address), qPrintable(m_strError));
    QString printing;
    QString waiting;
    QVERIFY2(Submit(queue, QStringLiteral("root"), &printing), qPrintable(m_strError));
    QVERIFY2(Submit(queue, QStringLiteral("root"), &waiting), qPrintable(m_strError));

    auto pWorker = MakeWorker(queue, address);
    QVERIFY2(WatchUntil(*pWorker,
                        [&](const QList<stJobState>& jobs) { return HasJob(jobs, printing, 1); }),
             qPrintable(Why(sim)));
    QCOMPARE(Ids(pWorker->CurrentPrinter().listJob), QStringList{printing});

    QVERIFY2(CancelJob(waiting), qPrintable(m_strError));
    // Look until the scheduler counts the waiting job as finished, then a few times more. Its
    // alert keeps reading processing-to-stop-point; it never reads job-canceled-by-user.
    QString lpstat;
    const bool bFinished = WaitUntil(
        [&] {
            pWorker->CheckJobStatus();
            lpstat =
                QString::fromUtf8(m_cups
                                      .RunClient(QStringLiteral("lpstat"),
                                                 {QStringLiteral("-W"), QStringLiteral("completed"),
                                                  QStringLiteral("-o"), queue})
                                      .baOut);
            return lpstat.contains(waiting + QLatin1Char(' '));
        },
        30000, 100);
    QVERIFY2(bFinished, qPrintable(lpstat));
    for (int i = 0; i < 5; ++i) {
        pWorker->CheckJobStatus();
        QTest::qWait(100);
    }
    QVERIFY2(sim.Events(QStringLiteral("cancel")).isEmpty(), qPrintable(Why(sim)));
    QVERIFY(HasJob(pWorker->CurrentPrinter().listJob, printing, 1));

    QVERIFY2(CancelJob(printing), qPrintable(m_strError));
    QVERIFY2(
        WatchUntil(*pWorker,
                   [&](const QList<stJobState>& jobs) { return !Ids(jobs).contains(printing); }),
        qPrintable(Why(sim)));
    QVERIFY2(sim.WaitForEvents(QStringLiteral("cancel"), 1, 5000), qPrintable(Why(sim)));
    pWorker->CheckJobStatus();
    QTest::qWait(300);
    QCOMPARE(sim.Events(QStringLiteral("cancel")).size(), 1);
}

void TestJobsNetwork::failingQuery_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("answers");
    QTest::newRow("scheduler answers") << QByteArray() << QByteArray() << true;
    QTest::newRow("no scheduler behind the socket")
        << QByteArray("CUPS_SERVER") << QByteArray("/nonexistent/cups.sock") << false;
    // Nothing listens on port 1 of the loopback address: the connection is refused.
    QTest::newRow("no scheduler at the address")
        << QByteArray("CUPS_SERVER") << QByteArray("127.0.0.1:1") << false;
    // A TCP sink takes the connection and the request and never answers.
    QTest::newRow("scheduler that never answers")
        << QByteArray("CUPS_SERVER") << QByteArray("127.0.0.150:9100") << false;
}

// The neighbour queue prints. When the scheduler cannot be reached or does not answer, no job is
// read: the list becomes empty and nothing is sent.
void TestJobsNetwork::failingQuery() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, answers);
    LocaleScope locale("C");
    const QString address = QStringLiteral("127.0.0.150");
    SimPrinter sim(address);
    QVERIFY2(sim.Start(), qPrintable(sim.Diagnostics()));
    TcpSink sink;
    QVERIFY(sink.Listen(address));
    auto pWorker = MakeWorker(c_strNeighbourQueue, address);
    stJobState job;
    job.strJobID = m_strNeighbourJob;
    job.iJobStatus = 1;
    pWorker->CurrentPrinter().listJob = {job};

    {
        const QByteArray saved = qgetenv(variable.constData());
        if (!variable.isEmpty())
            qputenv(variable.constData(), value);
        auto restore = qScopeGuard([&] {
            if (!variable.isEmpty())
                qputenv(variable.constData(), saved);
        });
        QElapsedTimer timer;
        timer.start();
        pWorker->CheckJobStatus();
        // A scheduler that does not answer holds the look for seconds, not for good.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    }

    QCOMPARE(Ids(pWorker->CurrentPrinter().listJob),
             answers ? QStringList{m_strNeighbourJob} : QStringList());
    QTest::qWait(300);
    QVERIFY2(sim.Events(QStringLiteral("cancel")).isEmpty(), qPrintable(Why(sim)));
}

void TestJobsNetwork::cancelCurrentJob_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("cancelProgram"); // cancelled by the cancel program instead
    QTest::newRow("cancel program") << "cc_plain" << true;
    QTest::newRow("plain name") << "cc_plain2" << false;
    QTest::newRow("name that begins like an option") << "-cc" << false;
    QTest::newRow("name with a comma") << "cc,x" << false;
    QTest::newRow("command substitution in the name") << "cc$(touch${IFS}cc-ran)" << false;
    QTest::newRow("non-ASCII name") << QString::fromUtf8("cc打印机-Büro") << false;
}

// The queue's current job is cancelled, the next one stays; the same as "cancel QUEUE" does
// (the first row). The queue is stopped so both jobs wait.
void TestJobsNetwork::cancelCurrentJob() {
    QFETCH(QString, queue);
    QFETCH(bool, cancelProgram);
    QVERIFY2(AddQueue(queue, QStringLiteral("127.0.0.158")), qPrintable(m_strError));
    const stChildRun disable = m_cups.RunClient(QStringLiteral("cupsdisable"), {queue});
    QVERIFY2(disable.Ok(), qPrintable(disable.Describe()));
    QString first;
    QString second;
    QVERIFY2(Submit(queue, QStringLiteral("root"), &first), qPrintable(m_strError));
    QVERIFY2(Submit(queue, QStringLiteral("root"), &second), qPrintable(m_strError));

    if (cancelProgram) {
        const stChildRun run = m_cups.RunClient(QStringLiteral("cancel"), {queue});
        QVERIFY2(run.Ok(), qPrintable(run.Describe()));
    } else {
        Cups().CancelCurrentJob(queue);
    }
    // The job numbers lpstat lists (in the C locale a name may be shown transcoded; job
    // numbers are unique in the scheduler).
    const auto listed = [&](const char* which) {
        QStringList numbers;
        const QString out = QString::fromUtf8(
            m_cups
                .RunClient(QStringLiteral("lpstat"),
                           {QStringLiteral("-W"), QLatin1String(which), QStringLiteral("-o")})
                .baOut);
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            numbers << line.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('-'), -1);
        return numbers;
    };
    const QString firstNumber = first.section(QLatin1Char('-'), -1);
    const QString secondNumber = second.section(QLatin1Char('-'), -1);
    QStringList completed;
    QVERIFY2(WaitUntil(
                 [&] {
                     completed = listed("completed");
                     return completed.contains(firstNumber);
                 },
                 10000, 100),
             qPrintable(completed.join(QLatin1Char(' '))));
    QVERIFY2(!completed.contains(secondNumber), qPrintable(completed.join(QLatin1Char(' '))));
    QVERIFY(listed("not-completed").contains(secondNumber));
    QVERIFY(!QFile::exists(QStringLiteral("cc-ran")));
}

QTEST_GUILESS_MAIN(TestJobsNetwork)
#include "test_jobs_network.moc"
