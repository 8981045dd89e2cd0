// Job watch: passes a cancel made in CUPS on to the printer.
#include "runprocess.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDir>
#include <QRegularExpression>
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

enum : int {
    JobHeaderRead = 4,
    JobAlertNone = 0,
    JobPrinting = 1,
    JobOtherAlert = 2,
    JobCanceledByUser = 3,
};

} // namespace

void TrdGetPrinterStatus::CheckJobStatus() {
    QLOG("job.size:%d", static_cast<int>(m_stCurrentPrinter.listJob.size()));

    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    const stProcessResult result = RunProcess(
        QStringLiteral("lpstat"),
        {QStringLiteral("-u"), JobQueryUserName(), QStringLiteral("-W"), QStringLiteral("all"),
         QStringLiteral("-l"), QStringLiteral("-o"), info.strName},
        10000);

    QList<stJobState> listNew;
    stJobState stJob;
    bool bProcessing = false;
    QTextCodec* pCodec = m_pCodec ? m_pCodec : QTextCodec::codecForName("utf-8");

    const QList<QByteArray> lines = result.baStdout.split('\n');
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
                if (strDetail.contains(QLatin1String("none"))) {
                    stJob.iJobStatus = JobAlertNone;
                } else if (strDetail.contains(QLatin1String("job-printing")) ||
                           strDetail.contains(QLatin1String("processing-to-stop-point"))) {
                    stJob.iJobStatus = JobPrinting;
                    listNew.append(stJob);
                } else if (strDetail.contains(QLatin1String("job-canceled-by-user"))) {
                    stJob.iJobStatus = JobCanceledByUser;
                    for (const stJobState& previous : m_stCurrentPrinter.listJob) {
                        if (previous.strJobID != stJob.strJobID ||
                            previous.iJobStatus != JobPrinting)
                            continue;
                        if (info.iConnectType == 1) {
                            QLOG("Cancel printer job:%s", info.strName.toUtf8().constData());
                            CancelPrinterJob(info.strPort);
                        } else {
                            QLOG("Cancel printer NET job:%s", info.strName.toUtf8().constData());
                            CancelPrinterNetJob(info.strPort);
                        }
                        break;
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
            const QStringList parts = strHeader.split(QRegularExpression(QStringLiteral("\\s+")),
                                                      Qt::SkipEmptyParts);
            if (parts.size() > 3) {
                stJob.strJobID = parts.at(0);
                QLOG("685 line:%s stJob.strJobID: %s", strHeader.toUtf8().constData(),
                     stJob.strJobID.toUtf8().constData());
                bProcessing = false;
                stJob.iJobStatus = JobHeaderRead;
            }
        }
    }

    for (int i = 0; i < listNew.size(); ++i) {
        QLOG("job[%d] status: %d jobid:%s ", i, listNew.at(i).iJobStatus,
             listNew.at(i).strJobID.toUtf8().constData());
    }
    m_stCurrentPrinter.listJob = listNew;
}
