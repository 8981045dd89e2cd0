// The job watch's decisions on recorded job listings of CUPS ("lpstat -l -o" output in text
// files, read here into the job records the scheduler gives): which jobs count as printing,
// which cancels go to the printer, and odd listings that must neither crash nor invent jobs.
#include "jobwatch.h"

#include <QFile>
#include <QTextCodec>
#include <QtTest>

namespace {

// The length of the label an alert detail line begins with, or -1 when it is no alert line.
int AlertLabelLength(const QString& strDetail) {
    // Only the English label carries its colon, so the returned length differs by label: "Alerts:
    // job-printing" gives 7, and the reasons keep the leading " job-printing". A Chinese alert
    // line keeps whatever follows its label, colon included.
    static const QString c_strAlerts = QStringLiteral("Alerts:");
    static const QString c_strAlertsZh = QStringLiteral("警告");
    // startsWith is case-sensitive, so "ALERTS: job-printing" returns -1 and is not an alert line.
    if (strDetail.startsWith(c_strAlerts))
        return c_strAlerts.size();
    if (strDetail.startsWith(c_strAlertsZh))
        return c_strAlertsZh.size();
    return -1;
}

// One record for every "Alerts:" detail line, with the job named by the header before it and
// whether a "Status: ...Processing" detail line of that job came before it.
QList<stCupsJob> ParseJobListing(const QByteArray& baOutput) {
    // Bytes that are not valid UTF-8 are decoded to replacement characters rather than rejected,
    // so such a header still yields a job id.
    QTextCodec* pCodec = QTextCodec::codecForName("utf-8");
    QList<stCupsJob> listJobs;
    // The current job carries over between lines. Detail lines before any header apply to a
    // default record with an empty id, which is why the table expects ":1" for that case.
    stCupsJob stJob;
    // The output is split on '\n' only, so a "\r" stays at the end of each line; trimmed() below
    // removes it from details and header fields alike.
    const QList<QByteArray> lines = baOutput.split('\n');
    for (int iLine = 0; iLine < lines.size(); ++iLine) {
        const QByteArray& baLine = lines.at(iLine);
        // A final newline leaves one empty piece, which is skipped. Empty input is a single empty
        // piece, so the result is an empty list. Empty lines elsewhere fall to the header branch
        // and give no parts.
        if (iLine == lines.size() - 1 && baLine.isEmpty())
            break;
        const QString strLine = pCodec->toUnicode(baLine);
        // Only tab-led lines are details; "Alerts: job-printing" without its tab is read as a
        // two-part header line and ignored.
        if (strLine.startsWith(QLatin1Char('\t'))) {
            const QString strDetail = strLine.trimmed();
            const int iLabel = AlertLabelLength(strDetail);
            if (iLabel >= 0) {
                // Each alert line appends its own copy, taking the processing mark as it stands at
                // that moment. A Status line that comes after the alert does not change the record
                // already appended.
                stCupsJob stShown = stJob;
                stShown.strReasons = strDetail.mid(iLabel);
                listJobs.append(stShown);
            } else if ((strDetail.startsWith(QLatin1String("Status:")) ||
                        strDetail.startsWith(QStringLiteral("状态"))) &&
                       strDetail.contains(QLatin1String("Processing"))) {
                // The "Processing" match is case-sensitive and may sit anywhere in the Status
                // detail; the mark lasts until the next header resets the job.
                stJob.bProcessing = true;
            }
        } else {
            // Runs of spaces count as one separator, so both single-spaced and column-aligned
            // headers give the id as part 0 and the user as part 1.
            const QStringList parts = strLine.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A line of three parts or fewer is no job header; the current job stays.
            if (parts.size() > 3) {
                // Resetting here clears bProcessing, so a Processing status never carries over to
                // the next job's alerts.
                stJob = stCupsJob();
                stJob.strId = parts.at(0);
                stJob.strUser = parts.at(1);
            }
        }
    }
    return listJobs;
}

// "ID:STATUS" entries, as compact table cells.
QList<stJobState> Jobs(const QStringList& entries) {
    // Each entry is split at its last colon: "jq1-1:1" gives id "jq1-1" and status 1. A status
    // that is not a number reads as 0.
    QList<stJobState> list;
    for (const QString& entry : entries) {
        const int iColon = entry.lastIndexOf(QLatin1Char(':'));
        stJobState job;
        job.strJobID = entry.left(iColon);
        job.iJobStatus = entry.mid(iColon + 1).toInt();
        list.append(job);
    }
    return list;
}

// Builds the same "ID:STATUS" form that Jobs reads, so expected lists in the tables compare as
// plain strings.
QStringList Entries(const QList<stJobState>& list) {
    QStringList entries;
    for (const stJobState& job : list)
        entries << job.strJobID + QLatin1Char(':') + QString::number(job.iJobStatus);
    return entries;
}

// The fixture directory is fixed at build time through QUORIN_SOURCE_DIR; a missing file aborts
// the whole run through qFatal instead of failing one row.
QByteArray Fixture(const QString& name) {
    QFile file(QStringLiteral(QUORIN_SOURCE_DIR "/tests/jobs/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// listJobs holds the printing jobs as "ID:STATUS" entries; listCancels holds bare job ids.
struct stParse {
    QStringList listJobs;
    QStringList listCancels;
};

// previous is the list from the last look; Decide weighs it against the jobs parsed from this
// output.
stParse Parse(const QByteArray& output, const QStringList& previous) {
    stParse result;
    const JobWatch::stDecision decision = JobWatch::Decide(Jobs(previous), ParseJobListing(output));
    result.listJobs = Entries(decision.listPrinting);
    result.listCancels = decision.listCancel;
    return result;
}

} // namespace

class TestJobsParser : public QObject {
    Q_OBJECT

private slots:
    void fixtures_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QStringList>("cancels");

        const QStringList none;
        // Status 1 marks a printing job in these tables; each kept job is expected with it.
        const QString printing1 = QStringLiteral("jq1-1:1");
        QTest::newRow("printing job kept, queued job of another user not")
            << "printing.txt" << none << QStringList{printing1} << none;
        QTest::newRow("cancelled after printing: one cancel; the other user's job now prints")
            << "canceled.txt" << QStringList{printing1} << QStringList{"jq1-3:1"}
            << QStringList{"jq1-1"};
        QTest::newRow("third look at the same output: nothing more")
            << "canceled.txt" << QStringList{"jq1-3:1"} << QStringList{"jq1-3:1"} << none;
        QTest::newRow("cancelled, never seen printing")
            << "canceled.txt" << none << QStringList{"jq1-3:1"} << none;
        // The entry with status 2 comes first, yet the cancel is still expected, so a differing
        // status for the same id does not hide a later printing entry.
        QTest::newRow("same id with another status passed over, first printing entry cancels")
            << "canceled.txt" << QStringList{"jq1-1:2", "jq1-1:1", "jq1-1:1"}
            << QStringList{"jq1-3:1"} << QStringList{"jq1-1"};
        QTest::newRow("same id, no printing entry")
            << "canceled.txt" << QStringList{"jq1-1:2", "jq1-1:0", "jq1-1:4"}
            << QStringList{"jq1-3:1"} << none;
        // "jq2-1" and "jq1-10" share the number or prefix of "jq1-1" but are different ids, so no
        // cancel is expected.
        QTest::newRow("another queue's job of the same number")
            << "canceled.txt" << QStringList{"jq2-1:1", "jq1-10:1"} << QStringList{"jq1-3:1"}
            << none;
        QTest::newRow("processing-to-stop-point counts as printing")
            << "stop-point.txt" << none << QStringList{printing1} << none;
        QTest::newRow("cancelled and still stopping: printing, the cancel comes later")
            << "both-reasons.txt" << QStringList{printing1} << QStringList{printing1} << none;
        QTest::newRow("Processing status, then an unknown alert: printing")
            << "processing-unknown-alert.txt" << none << QStringList{"jq1-4:1"} << none;
        QTest::newRow("unknown alert without Processing status: not printing")
            << "unknown-alert.txt" << none << none << none;
        QTest::newRow("processing in lower case is no mark")
            << "processing-lower-case.txt" << none << none << none;
        QTest::newRow("the mark ends with its job's header")
            << "processing-other-job.txt" << none << QStringList{"jq1-4:1"} << none;
        QTest::newRow("Chinese labels, printing")
            << "zh-printing.txt" << none << QStringList{printing1} << none;
        QTest::newRow("Chinese labels, cancelled after printing")
            << "zh-canceled.txt" << QStringList{printing1} << QStringList{"jq1-3:1"}
            << QStringList{"jq1-1"};
        QTest::newRow("Chinese labels, Processing status then an unknown alert")
            << "zh-processing-unknown-alert.txt" << none << QStringList{"jq1-4:1"} << none;
        QTest::newRow("three-part line leaves the previous job in place")
            << "three-part-header.txt" << none << QStringList{"jq1-6:1"} << none;
        QTest::newRow("bare headers of the user's jobs: nothing printing")
            << "headers-only.txt" << QStringList{printing1} << none << none;
        // The literal is split so the '1' is not read as one more digit of the preceding hex
        // escape.
        const QString strOddId = QString::fromUtf8("jq\xef\xbf\xbd\xef\xbf\xbd"
                                                   "1-8");
        QTest::newRow("bytes that are no UTF-8, printing")
            << "non-utf8-printing.txt" << none << QStringList{strOddId + ":1"} << none;
        QTest::newRow("bytes that are no UTF-8, cancelled")
            << "non-utf8-canceled.txt" << QStringList{strOddId + ":1"} << none
            << QStringList{strOddId};
    }
    // Each row parses its fixture against the row's previous list and compares both outputs in
    // order.
    void fixtures() {
        QFETCH(QString, fixture);
        QFETCH(QStringList, previous);
        QFETCH(QStringList, jobs);
        QFETCH(QStringList, cancels);
        const stParse result = Parse(Fixture(fixture), previous);
        QCOMPARE(result.listJobs, jobs);
        QCOMPARE(result.listCancels, cancels);
    }

    // Output that lpstat does not normally print: read without a crash, and only what the rules
    // make of it ends up in the list.
    void oddOutput_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QStringList>("cancels");

        const QStringList none;
        // A header of five fields, well over the three that make a line count as a job header.
        const QByteArray header = "jq1-1  root  65536  Sat Dec 12 15:47:47 2026\n";
        // A 1 MiB id checks that size alone does not stop a header from being read.
        const QByteArray longId(1 << 20, 'j');
        QTest::newRow("empty") << QByteArray() << none << none;
        // Each piece here, "\r" included, trims to nothing and gives no parts, so no header and no
        // job.
        QTest::newRow("only line ends") << QByteArray("\n\n\n\r\n") << none << none;
        QTest::newRow("no line end at the end")
            << header + "\tAlerts: job-printing" << QStringList{"jq1-1:1"} << none;
        QTest::newRow("carriage returns")
            << QByteArray("jq1-1 root 65536 Sat\r\n\tAlerts: job-printing\r\n")
            << QStringList{"jq1-1:1"} << none;
        // One 1 MiB single-part line, then 3 MiB of spaces with no line end: neither piece is a
        // header or a detail.
        QTest::newRow("long line without a tab")
            << QByteArray(1 << 20, 'x') + "\n" + QByteArray(3 << 20, ' ') << none << none;
        QTest::newRow("long job id") << longId + " root 65536 Sat\n\tAlerts: job-printing\n"
                                     << QStringList{QString::fromLatin1(longId) + ":1"} << none;
        QTest::newRow("long alert line")
            << header + "\tAlerts: " + QByteArray(1 << 20, 'a') + " job-printing\n"
            << QStringList{"jq1-1:1"} << none;
        // The empty-id record comes from details before any header; it matches the previous list's
        // ":1" entry.
        QTest::newRow("details before any header count for a job without id")
            << QByteArray("\tStatus: Processing\n\tAlerts: whatever\n") << QStringList{":1"}
            << none;
        // A bare "Alerts:" still makes a record with empty reasons, yet no job is expected to read
        // as printing.
        QTest::newRow("labels without text")
            << header + "\t\n\tAlerts:\n\tStatus:\n\t" << none << none;
        // A NUL byte survives splitting and decoding, so the id and the alert text contain a
        // QChar(0).
        QTest::newRow("NUL bytes")
            << QByteArray("jq1-") + '\0' + "1 root 65536 Sat\n\tAlerts: job-" + '\0' + "printing\n"
            << none << none;
        QTest::newRow("label not at the start of the detail")
            << header + "\tqueued Alerts: job-printing\n"
            << none << none;
        // Only the label is case-sensitive; upper-case alert names are still expected to read as
        // printing.
        QTest::newRow("alert names in capitals") << header + "\tAlerts: JOB-PRINTING\n"
                                                 << QStringList{"jq1-1:1"} << none;
        QTest::newRow("label in capitals is no label") << header + "\tALERTS: job-printing\n"
                                                       << none << none;
        QTest::newRow("label without its tab is a line of two parts")
            << header + "Alerts: job-printing\n"
            << none << none;
    }
    // Each row runs against the same previous list, so any job the table parses would have counted
    // as printing last time.
    void oddOutput() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, jobs);
        QFETCH(QStringList, cancels);
        // The last look saw every job of this table printing.
        const stParse result =
            Parse(output, QStringList{"jq1-1:1", ":1", QStringLiteral("jq1-") + QChar(0) + "1:1"});
        QCOMPARE(result.listJobs, jobs);
        QCOMPARE(result.listCancels, cancels);
    }

    // Every byte value in every position of a short output, against a previous list that would
    // take any cancel: no crash, and every job kept reads as printing.
    void arbitraryBytes() {
        // 63 bytes in all, so the loops below run 63 × 256 = 16128 parses.
        const QByteArray base =
            "jq1-1 root 65536 Sat\n\tStatus: Processing\n\tAlerts: job-printing\n";
        for (int iPos = 0; iPos < base.size(); ++iPos) {
            for (int iByte = 0; iByte < 256; ++iByte) {
                QByteArray output = base;
                // Changing one byte can drop a tab, split a line or break a label; for example,
                // replacing the tab after the first newline turns the Status detail into a
                // two-part header line.
                output[iPos] = static_cast<char>(iByte);
                const stParse result = Parse(output, QStringList{"jq1-1:1"});
                for (const QString& entry : result.listJobs)
                    QVERIFY2(entry.endsWith(QLatin1String(":1")), qPrintable(entry));
                // The previous list holds one job, so at most one cancel may follow from it.
                QVERIFY(result.listCancels.size() <= 1);
            }
        }
    }
};

// A core application without a GUI runs the test slots.
QTEST_GUILESS_MAIN(TestJobsParser)
#include "test_jobs_parser.moc"
