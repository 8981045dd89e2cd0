// The lpstat and cancel side of the default CupsAccess.
//
// The job query runs "lpstat -u USER -W all -l -o QUEUE" and reads its output from the pipe.
// lpstat acts on its options in order: "-u USER" first lists that user's unfinished jobs of
// every queue as bare header lines, then "-o QUEUE" lists the queue's jobs of every user, each
// header followed by tab-indented detail lines ("Status: ...", "Alerts: ..."). Only the detail
// lines tell a job's state.
#include "cupsaccess_lpstat.h"

#include "runprocess.h"
#include "utillog.h"

#include <QDir>
#include <QStringList>
#include <QTextCodec>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int c_iLpstatTimeoutMs = 10000;
// The `cancel` command normally returns at once; a hung scheduler must not hold the caller.
constexpr int c_iCancelTimeoutMs = 5000;

QTextCodec* Utf8() {
    return QTextCodec::codecForName("utf-8");
}

// Name used for the job query: the last component of the account's home directory.
QString JobQueryUserName() {
    QString strHome;
    std::vector<char> buffer(16384);
    struct passwd pwd;
    struct passwd* pResult = nullptr;
    if (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &pResult) == 0 && pResult &&
        pResult->pw_dir)
        strHome = QString::fromLocal8Bit(pResult->pw_dir);
    if (strHome.isEmpty())
        strHome = QDir::homePath();
    return strHome.mid(strHome.lastIndexOf(QLatin1Char('/')) + 1);
}

// The queue operand of "-o". lpstat takes a following argument that begins with '-' for an
// option and then lists the jobs of every queue, so such a name is attached to the option, which
// lpstat reads as the operand whatever it begins with.
QStringList QueueOperand(const QString& strQueue) {
    if (strQueue.startsWith(QLatin1Char('-')))
        return {QStringLiteral("-o") + strQueue};
    return {QStringLiteral("-o"), strQueue};
}

// lpstat reads commas in the operand of "-o" as separators of queue names, so a queue whose name
// holds one cannot be named there: its jobs are read from the listing of every queue instead.
bool NeedsAllQueues(const QString& strQueue) {
    return strQueue.contains(QLatin1Char(','));
}

// Whether a job id ("QUEUE-7") names a job of the queue.
bool IsQueueJob(const QString& strJobID, const QString& strQueue) {
    if (!strJobID.startsWith(strQueue + QLatin1Char('-')) || strJobID.size() == strQueue.size() + 1)
        return false;
    for (int i = strQueue.size() + 1; i < strJobID.size(); ++i) {
        if (!strJobID.at(i).isDigit())
            return false;
    }
    return true;
}

// Keeps of a listing of every queue the lines of the queue's own jobs: a job header and its
// detail lines go together; lines that are no header (three parts or fewer) follow the job
// before them, as the reader takes them.
QByteArray KeepQueueJobs(const QByteArray& baOutput, const QString& strQueue) {
    QTextCodec* pCodec = Utf8();
    QByteArray baKept;
    bool bKeep = false;
    for (const QByteArray& baLine : baOutput.split('\n')) {
        if (!baLine.startsWith('\t')) {
            const QStringList parts =
                pCodec->toUnicode(baLine).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() > 3)
                bKeep = IsQueueJob(parts.at(0), strQueue);
        }
        if (bKeep)
            baKept += baLine + '\n';
    }
    return baKept;
}

// The length of the label an alert detail line begins with, or -1 when it is no alert line.
int AlertLabelLength(const QString& strDetail) {
    static const QString c_strAlerts = QStringLiteral("Alerts:");
    static const QString c_strAlertsZh = QStringLiteral("警告");
    if (strDetail.startsWith(c_strAlerts))
        return c_strAlerts.size();
    if (strDetail.startsWith(c_strAlertsZh))
        return c_strAlertsZh.size();
    return -1;
}

} // namespace

namespace CupsLpstat {

bool ReadsPrinting(const QByteArray& baOutput, const QString& strQueue) {
    const int iEnd = baOutput.indexOf('\n');
    const QByteArray baFirst = iEnd >= 0 ? baOutput.left(iEnd) : baOutput;
    if (baFirst.isEmpty())
        return false;
    QString strLine = Utf8()->toUnicode(baFirst);
    // The line names the queue ("printer NAME is idle."); a name that itself contains the
    // words must not count as printing.
    if (!strQueue.isEmpty())
        strLine.replace(strQueue, QStringLiteral(" "));
    return strLine.contains(QLatin1String("printing"), Qt::CaseInsensitive) ||
           strLine.contains(QStringLiteral("正在打印"), Qt::CaseInsensitive);
}

QList<stCupsJob> ParseJobListing(const QByteArray& baOutput) {
    QTextCodec* pCodec = Utf8();
    QList<stCupsJob> listJobs;
    stCupsJob stJob;

    const QList<QByteArray> lines = baOutput.split('\n');
    for (int iLine = 0; iLine < lines.size(); ++iLine) {
        const QByteArray& baLine = lines.at(iLine);
        if (iLine == lines.size() - 1 && baLine.isEmpty())
            break; // nothing after the last line end
        const QString strLine = pCodec->toUnicode(baLine);
        QLOG("line:%s", strLine.toUtf8().constData());

        if (strLine.startsWith(QLatin1Char('\t'))) {
            const QString strDetail = strLine.trimmed();
            const int iLabel = AlertLabelLength(strDetail);
            if (iLabel >= 0) {
                stCupsJob stShown = stJob;
                stShown.strReasons = strDetail.mid(iLabel);
                listJobs.append(stShown);
            } else if ((strDetail.startsWith(QLatin1String("Status:")) ||
                        strDetail.startsWith(QStringLiteral("状态"))) &&
                       strDetail.contains(QLatin1String("Processing"))) {
                stJob.bProcessing = true;
            }
        } else {
            const QString strHeader = strLine.trimmed();
            const QStringList parts = strHeader.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A line of three parts or fewer is no job header; the current job stays.
            if (parts.size() > 3) {
                stJob = stCupsJob();
                stJob.strId = parts.at(0);
                stJob.strUser = parts.at(1);
                QLOG("685 line:%s stJob.strJobID: %s", strHeader.toUtf8().constData(),
                     stJob.strId.toUtf8().constData());
            }
        }
    }
    return listJobs;
}

} // namespace CupsLpstat

bool CupsAccessLpstat::QueuePrinting(const QString& strQueue) {
    // The queue name goes to lpstat as one argument; no shell sees it.
    const stProcessResult result =
        RunProcess(QStringLiteral("lpstat"), {QStringLiteral("-p"), strQueue}, c_iLpstatTimeoutMs);
    return CupsLpstat::ReadsPrinting(result.baStdout, strQueue);
}

QList<stCupsJob> CupsAccessLpstat::QueueJobs(const QString& strQueue) {
    // A scheduler that is missing or fails prints nothing on standard output: no job is read.
    const bool bAllQueues = NeedsAllQueues(strQueue);
    const stProcessResult result =
        RunProcess(QStringLiteral("lpstat"),
                   QStringList{QStringLiteral("-u"), JobQueryUserName(), QStringLiteral("-W"),
                               QStringLiteral("all"), QStringLiteral("-l")} +
                       (bAllQueues ? QStringList{QStringLiteral("-o")} : QueueOperand(strQueue)),
                   c_iLpstatTimeoutMs);
    return CupsLpstat::ParseJobListing(bAllQueues ? KeepQueueJobs(result.baStdout, strQueue)
                                                  : result.baStdout);
}

void CupsAccessLpstat::CancelCurrentJob(const QString& strQueue) {
    // The queue name goes to `cancel` as one argument; no shell ever sees it.
    RunProcess(QStringLiteral("cancel"), {strQueue}, c_iCancelTimeoutMs);
}
