// Job watch: passes a cancel made in CUPS on to the printer.
//
// Each look runs "lpstat -u USER -W all -l -o QUEUE" (an argument list, no shell: queue names may
// hold shell metacharacters) and reads its output from the pipe. lpstat acts on its options in
// order: "-u USER" first lists that user's unfinished jobs of every queue as bare header lines,
// then "-o QUEUE" lists the queue's jobs of every user, each header followed by tab-indented
// detail lines ("Status: ...", "Alerts: ..."). Only the detail lines decide a job's state.
#include "runprocess.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDir>
#include <QTextCodec>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// Name used for the job query: the last component of the service account's home directory.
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
    QTextCodec* pCodec = QTextCodec::codecForName("utf-8");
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

// Job states while one job's lines are read.
enum : int {
    JobAlertNone = 0,
    JobPrinting = 1,
    JobOtherAlert = 2,
    JobCanceledByUser = 3,
    JobHeaderRead = 4,
};

bool HasKeyword(const QString& strLine, const char* pszKeyword) {
    return strLine.contains(QLatin1String(pszKeyword), Qt::CaseInsensitive);
}

} // namespace

QList<stJobState>
TrdGetPrinterStatus::ParseJobOutput(const QByteArray& baOutput,
                                    const QList<stJobState>& listPrevious,
                                    const std::function<void(const QString&)>& onCancel) {
    QTextCodec* pCodec = QTextCodec::codecForName("utf-8");
    QList<stJobState> listNew;
    stJobState stJob;
    bool bProcessing = false;

    const QList<QByteArray> lines = baOutput.split('\n');
    for (int iLine = 0; iLine < lines.size(); ++iLine) {
        const QByteArray& baLine = lines.at(iLine);
        if (iLine == lines.size() - 1 && baLine.isEmpty())
            break; // nothing after the last line end
        const QString strLine = pCodec->toUnicode(baLine);
        QLOG("line:%s", strLine.toUtf8().constData());

        if (strLine.startsWith(QLatin1Char('\t'))) {
            const QString strDetail = strLine.trimmed();
            if (strDetail.startsWith(QLatin1String("Alerts:")) ||
                strDetail.startsWith(QStringLiteral("警告"))) {
                if (HasKeyword(strDetail, "none")) {
                    stJob.iJobStatus = JobAlertNone;
                } else if (HasKeyword(strDetail, "job-printing") ||
                           HasKeyword(strDetail, "processing-to-stop-point")) {
                    stJob.iJobStatus = JobPrinting;
                    listNew.append(stJob);
                } else if (HasKeyword(strDetail, "job-canceled-by-user")) {
                    stJob.iJobStatus = JobCanceledByUser;
                    // Only a job seen printing at the last look is cancelled on the printer.
                    for (const stJobState& previous : listPrevious) {
                        if (previous.strJobID == stJob.strJobID &&
                            previous.iJobStatus == JobPrinting) {
                            if (onCancel)
                                onCancel(stJob.strJobID);
                            break;
                        }
                    }
                } else if (bProcessing) {
                    stJob.iJobStatus = JobPrinting;
                    listNew.append(stJob);
                } else {
                    stJob.iJobStatus = JobOtherAlert;
                }
            } else if ((strDetail.startsWith(QLatin1String("Status:")) ||
                        strDetail.startsWith(QStringLiteral("状态"))) &&
                       strDetail.contains(QLatin1String("Processing"))) {
                bProcessing = true;
            }
        } else {
            const QString strHeader = strLine.trimmed();
            const QStringList parts = strHeader.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A line of three parts or fewer is no job header; the current job stays.
            if (parts.size() > 3) {
                stJob.strJobID = parts.at(0);
                QLOG("685 line:%s stJob.strJobID: %s", strHeader.toUtf8().constData(),
                     stJob.strJobID.toUtf8().constData());
                bProcessing = false;
                stJob.iJobStatus = JobHeaderRead;
            }
        }
    }
    return listNew;
}

void TrdGetPrinterStatus::CheckJobStatus() {
    QLOG("job.size:%d", static_cast<int>(m_stCurrentPrinter.listJob.size()));

    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    // A scheduler that is missing or fails prints nothing on standard output: no job is read
    // and the list of printing jobs becomes empty.
    const bool bAllQueues = NeedsAllQueues(info.strName);
    const stProcessResult result = RunProcess(
        QStringLiteral("lpstat"),
        QStringList{QStringLiteral("-u"), JobQueryUserName(), QStringLiteral("-W"),
                    QStringLiteral("all"), QStringLiteral("-l")} +
            (bAllQueues ? QStringList{QStringLiteral("-o")} : QueueOperand(info.strName)),
        10000);
    const QByteArray baOutput =
        bAllQueues ? KeepQueueJobs(result.baStdout, info.strName) : result.baStdout;

    const QList<stJobState> listNew =
        ParseJobOutput(baOutput, m_stCurrentPrinter.listJob, [this, &info](const QString&) {
            if (info.iConnectType == CONNECT_TYPE_USB) {
                QLOG("Cancel printer job:%s", info.strName.toUtf8().constData());
                CancelPrinterJob(info.strPort);
            } else {
                QLOG("Cancel printer NET job:%s", info.strName.toUtf8().constData());
                CancelPrinterNetJob(info.strPort);
            }
        });

    for (int i = 0; i < listNew.size(); ++i) {
        QLOG("job[%d] status: %d jobid:%s ", i, listNew.at(i).iJobStatus,
             listNew.at(i).strJobID.toUtf8().constData());
    }
    m_stCurrentPrinter.listJob = listNew;
}
