// The job watch's decisions, look after look, with canned CUPS answers: the worker reads the
// jobs through an installed CupsAccess, and the cancels it sends are counted as datagrams on
// the network printer's port (127.0.0.168, UDP 9300).
#include "cupsaccess.h"
#include "jobwatch.h"
#include "trdgetprinterstatus.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// The loopback address both sides use: the port binds here and the worker's printer is given it.
const QString c_strAddress = QStringLiteral("127.0.0.168");
// Every query the worker makes must name this queue.
const QString c_strQueue = QStringLiteral("q");

// Answers the job query from a list of looks, one look per call; afterwards the last one again.
class CannedCups : public CupsAccess {
public:
    // The looks are copied; m_iNext starts at the first one.
    explicit CannedCups(const QList<QList<stCupsJob>>& looks) : m_looks(looks) {}

    // The other members answer as if nothing were configured or printing.
    QList<stPrinterInfo> ReadQueueConfig(bool) override { return {}; }
    bool QueueDriverModel(const QString&, QString&) override { return false; }
    bool QueuePrinting(const QString&) override { return false; }
    // Each call is recorded, even when there are no looks, under the mutex. With three looks,
    // calls one to five return looks 0, 1, 2, 2, 2.
    QList<stCupsJob> QueueJobs(const QString& strQueue) override {
        QMutexLocker lock(&m_mutex);
        m_queried << strQueue;
        if (m_looks.isEmpty())
            return {};
        // m_iNext keeps growing past the end; qMin clamps the index to the last look.
        const int iLook = qMin(m_iNext++, m_looks.size() - 1);
        return m_looks.at(iLook);
    }
    // Cancels are not counted here but as datagrams on the printer's port, so the test sees what
    // reaches the printer.
    void CancelCurrentJob(const QString&) override {}

    QStringList Queried() {
        QMutexLocker lock(&m_mutex);
        return m_queried;
    }

private:
    QMutex m_mutex;
    QList<QList<stCupsJob>> m_looks;
    int m_iNext = 0;
    QStringList m_queried;
};

// "ID USER P|F|- REASONS..." (P: the job is processing; F: it has ended). A '*' after the state
// gives the job its seen-printing mark.
stCupsJob Job(const QString& text) {
    // For "q-1 alice F* job-canceled-by-user" the parts give the id q-1 and the user alice. The
    // state "F*" sets bSeenPrinting, and then "F" sets bFinished.
    const QStringList parts = text.split(QLatin1Char(' '));
    stCupsJob job;
    job.strId = parts.value(0);
    job.strUser = parts.value(1);
    QString strState = parts.value(2);
    job.bSeenPrinting = strState.endsWith(QLatin1Char('*'));
    if (job.bSeenPrinting)
        strState.chop(1);
    // "-" sets neither bProcessing nor bFinished.
    job.bProcessing = strState == QLatin1String("P");
    job.bFinished = strState == QLatin1String("F");
    // Everything after the state is joined again with spaces; a comma-separated list such as
    // "processing-to-stop-point,job-canceled-by-user" stays one string. With no reasons it is
    // empty.
    job.strReasons = parts.mid(3).join(QLatin1Char(' '));
    return job;
}

// Looks separated by '|', jobs of one look by ';'.
QList<QList<stCupsJob>> Looks(const QString& text) {
    QList<QList<stCupsJob>> looks;
    // Each piece between bars becomes a look, so the number of looks matches the entries checked
    // for each look.
    for (const QString& look : text.split(QLatin1Char('|'))) {
        QList<stCupsJob> jobs;
        for (const QString& job : look.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            jobs << Job(job.trimmed());
        looks << jobs;
    }
    return looks;
}

// A UDP socket on the printer's port that counts the datagrams it gets.
class PrinterPort {
public:
    // Binding port 9300 fails if the address or port is unavailable; Bound() reports this.
    PrinterPort() : m_iFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(9300);
        inet_pton(AF_INET, c_strAddress.toLatin1().constData(), &addr.sin_addr);
        m_bBound =
            m_iFd >= 0 && bind(m_iFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
        // The 300 ms receive timeout makes recv fail once the port is quiet. Without it Drain
        // would block.
        timeval tv{};
        tv.tv_usec = 300000;
        if (m_bBound)
            setsockopt(m_iFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~PrinterPort() {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    bool Bound() const { return m_bBound; }
    // Datagrams that arrive until none came for 300 ms.
    int Drain() {
        int iCount = 0;
        unsigned char buf[64];
        // Each recv takes one datagram; its content is ignored, only counted.
        while (recv(m_iFd, buf, sizeof(buf), 0) >= 0)
            ++iCount;
        return iCount;
    }

private:
    int m_iFd;
    bool m_bBound = false;
};

// The ids are joined with commas, and a '?' marks any job not in the JobPrinting state. An
// expected "q-1" therefore also requires that state, and an empty list gives "".
QString Ids(const QList<stJobState>& list) {
    QStringList ids;
    for (const stJobState& job : list) {
        QString strId = job.strJobID;
        if (job.iJobStatus != JobWatch::JobPrinting)
            strId += QStringLiteral("?");
        ids << strId;
    }
    return ids.join(QLatin1Char(','));
}

} // namespace

class TestJobsDecision : public QObject {
    Q_OBJECT

private slots:
    // The canned access is removed after every row, so each row installs its own.
    void cleanup() { SetCupsAccess(nullptr); }

    // Each row: the looks, then after each look the jobs seen printing and the cancels sent.
    void looks_data() {
        QTest::addColumn<QString>("looks");
        QTest::addColumn<QStringList>("printing");
        QTest::addColumn<QStringList>("cancels");

        QTest::newRow("printing, then cancelled by its user: exactly one cancel")
            << "q-1 alice P job-printing | q-1 alice - job-canceled-by-user | "
               "q-1 alice - job-canceled-by-user"
            << QStringList{"q-1", "", ""} << QStringList{"", "q-1", ""};
        QTest::newRow("cancelled while queued: no cancel")
            << "q-1 alice - none | q-1 alice - job-canceled-by-user" << QStringList{"", ""}
            << QStringList{"", ""};
        QTest::newRow("cancelled while held for another reason: no cancel")
            << "q-1 alice - job-hold-until-specified | q-1 alice - job-canceled-by-user"
            << QStringList{"", ""} << QStringList{"", ""};
        QTest::newRow("processing-to-stop-point counts as printing")
            << "q-1 alice - processing-to-stop-point | q-1 alice - job-canceled-by-user"
            << QStringList{"q-1", ""} << QStringList{"", "q-1"};
        QTest::newRow("processing with another reason counts as printing")
            << "q-1 alice P cups-waiting-for-job-completed | q-1 alice - job-canceled-by-user"
            << QStringList{"q-1", ""} << QStringList{"", "q-1"};
        QTest::newRow("processing, reason none: not printing")
            << "q-1 alice P none | q-1 alice - job-canceled-by-user" << QStringList{"", ""}
            << QStringList{"", ""};
        QTest::newRow("another user's job")
            << "q-2 bob P job-printing | q-2 bob - job-canceled-by-user" << QStringList{"q-2", ""}
            << QStringList{"", "q-2"};
        // After a look without the job, its later cancelled look sends nothing.
        QTest::newRow("job disappearing: no cancel, not even when it shows again")
            << "q-1 alice P job-printing | | q-1 alice - job-canceled-by-user"
            << QStringList{"q-1", "", ""} << QStringList{"", "", ""};
        QTest::newRow("two jobs: only the one seen printing cancels")
            << "q-1 alice P job-printing; q-2 bob - none | "
               "q-1 alice - job-canceled-by-user; q-2 bob - job-canceled-by-user"
            << QStringList{"q-1", ""} << QStringList{"", "q-1"};
        // While the job is still processing, the cancel waits; it is sent at the first look where
        // the job is no longer processing.
        QTest::newRow("cancelled while still stopping: the cancel comes with the next look")
            << "q-1 alice P job-printing | "
               "q-1 alice P processing-to-stop-point,job-canceled-by-user | "
               "q-1 alice - job-canceled-by-user | q-1 alice - job-canceled-by-user"
            << QStringList{"q-1", "q-1", "", ""} << QStringList{"", "", "q-1", ""};
        QTest::newRow("printing, stopping after its cancel, then cancelled: one cancel")
            << "q-1 alice P job-printing | q-1 alice F processing-to-stop-point | "
               "q-1 alice F job-canceled-by-user"
            << QStringList{"q-1", "q-1", ""} << QStringList{"", "", "q-1"};
        QTest::newRow("cancelled while queued, shown stopping after its cancel: no cancel")
            << "q-1 alice - none | q-1 alice F processing-to-stop-point | "
               "q-1 alice F job-canceled-by-user"
            << QStringList{"", "", ""} << QStringList{"", "", ""};
        QTest::newRow("the next job prints after a cancel")
            << "q-1 alice P job-printing; q-2 bob - none | "
               "q-1 alice - job-canceled-by-user; q-2 bob P job-printing"
            << QStringList{"q-1", "q-2"} << QStringList{"", "q-1"};
        // The '*' mark alone makes a job that was never seen with P count as printed, so one
        // cancel follows.
        QTest::newRow("printing only between two looks (marked): one cancel, none at the next")
            << "q-1 alice - none | q-1 alice F* job-canceled-by-user | "
               "q-1 alice F* job-canceled-by-user"
            << QStringList{"", "", ""} << QStringList{"", "q-1", ""};
        QTest::newRow("marked, seen printing and cancelled: still one cancel")
            << "q-1 alice P* job-printing | q-1 alice F* job-canceled-by-user | "
               "q-1 alice F* job-canceled-by-user"
            << QStringList{"q-1", "", ""} << QStringList{"", "q-1", ""};
        // The cancelled job is neither marked nor in the previous look's printing list, so nothing
        // is sent.
        QTest::newRow("not marked, not in the last look: no cancel")
            << "q-2 bob P job-printing | q-1 alice F job-canceled-by-user" << QStringList{"q-2", ""}
            << QStringList{"", ""};
        QTest::newRow("cancelled while queued, stopping, not marked: not printing")
            << "q-1 alice F processing-to-stop-point | q-1 alice F job-canceled-by-user"
            << QStringList{"", ""} << QStringList{"", ""};
    }
    // The same looks run twice. First Decide is called directly, feeding each decision's printing
    // list back as the previous one. Then the worker runs against the canned CUPS answers and the
    // bound port.
    void looks() {
        QFETCH(QString, looks);
        QFETCH(QStringList, printing);
        QFETCH(QStringList, cancels);
        const QList<QList<stCupsJob>> listLooks = Looks(looks);
        // A row whose expected lists do not match its looks in length fails here rather than
        // reading past them.
        QCOMPARE(listLooks.size(), printing.size());

        // The decision alone.
        QList<stJobState> listPrevious;
        QStringList listCancelled;
        for (int i = 0; i < listLooks.size(); ++i) {
            const JobWatch::stDecision decision =
                JobWatch::Decide(listPrevious, listLooks.at(i), listCancelled);
            QCOMPARE(Ids(decision.listPrinting), printing.at(i));
            QCOMPARE(decision.listCancel.join(QLatin1Char(',')), cancels.at(i));
            // Only the printing list carries over to the next look.
            listPrevious = decision.listPrinting;
        }

        // The worker: what it asks CUPS, what it keeps and what reaches the printer.
        PrinterPort port;
        // Without the bound port the drained counts would always be 0.
        QVERIFY(port.Bound());
        auto pCanned = std::make_unique<CannedCups>(listLooks);
        // The raw pointer is taken before the move, so Queried() can still be read at the end.
        CannedCups* pCups = pCanned.get();
        SetCupsAccess(std::move(pCanned));

        TrdGetPrinterStatus worker;
        // The worker's printer is a network queue at the port's address, which is where its
        // cancels are sent.
        stPrinterInfo& info = worker.CurrentPrinter().stInfo;
        info.strName = c_strQueue;
        info.iConnectType = CONNECT_TYPE_NETWORK;
        info.strPort = c_strAddress;
        info.strURI = QStringLiteral("socket://") + c_strAddress;
        for (int i = 0; i < listLooks.size(); ++i) {
            // Each check takes one look from the canned answers.
            worker.CheckJobStatus();
            QCOMPARE(Ids(worker.CurrentPrinter().listJob), printing.at(i));
            // The expected count is the number of ids: "q-1" gives 1, "q-1,q-2" gives 2, "" gives
            // 0.
            const int iExpected = cancels.at(i).isEmpty() ? 0 : cancels.at(i).count(',') + 1;
            // Drain returns after 300 ms of quiet, so a late cancel would still count for this
            // look.
            QCOMPARE(port.Drain(), iExpected);
        }
        // The worker must query exactly once per check, always naming the queue "q".
        QStringList queried;
        for (int i = 0; i < listLooks.size(); ++i)
            queried << c_strQueue;
        QCOMPARE(pCups->Queried(), queried);
    }
};

QTEST_GUILESS_MAIN(TestJobsDecision)
#include "test_jobs_decision.moc"
