// Job watch: the decision, and the worker's look at its queue's jobs.
#include "jobwatch.h"

#include "announcedaddresses.h"
#include "transport_udp.h"
#include "transport_usb.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

namespace JobWatch {

namespace {

bool HasKeyword(const QString& strText, const char* pszKeyword) {
    return strText.contains(QLatin1String(pszKeyword), Qt::CaseInsensitive);
}

bool SeenPrinting(const QList<stJobState>& listPrevious, const QString& strId) {
    for (const stJobState& previous : listPrevious) {
        if (previous.strJobID == strId && previous.iJobStatus == JobPrinting)
            return true;
    }
    return false;
}

} // namespace

stDecision Decide(const QList<stJobState>& listPrevious, const QList<stCupsJob>& listJobs,
                  QStringList& listCancelled) {
    stDecision decision;
    // Only ids still shown are kept: the memory never outgrows the queue's job list.
    QStringList listStillShown;
    for (const stCupsJob& job : listJobs) {
        if (listCancelled.contains(job.strId) && !listStillShown.contains(job.strId))
            listStillShown.append(job.strId);
    }
    for (const stCupsJob& job : listJobs) {
        stJobState state;
        state.strJobID = job.strId;
        state.iJobStatus = JobPrinting;
        if (HasKeyword(job.strReasons, "none"))
            continue;
        if (HasKeyword(job.strReasons, "job-printing") ||
            HasKeyword(job.strReasons, "processing-to-stop-point")) {
            // A job that has already ended while it stops was printing only when the last look
            // saw it so; a job cancelled while queued may show the same reason for a while.
            if (!job.bFinished || SeenPrinting(listPrevious, job.strId))
                decision.listPrinting.append(state);
        } else if (HasKeyword(job.strReasons, "job-canceled-by-user")) {
            // Only a job seen printing is cancelled on the printer: at the last look, or between
            // two looks as the job's mark tells; and only once.
            if ((SeenPrinting(listPrevious, job.strId) || job.bSeenPrinting) &&
                !listStillShown.contains(job.strId) && !decision.listCancel.contains(job.strId)) {
                decision.listCancel.append(job.strId);
                listStillShown.append(job.strId);
            }
        } else if (job.bProcessing) {
            decision.listPrinting.append(state);
        }
    }
    listCancelled = listStillShown;
    return decision;
}

} // namespace JobWatch

void TrdGetPrinterStatus::CheckJobStatus() {
    QLOG("job.size:%d", static_cast<int>(m_stCurrentPrinter.listJob.size()));

    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    const JobWatch::stDecision decision = JobWatch::Decide(
        m_stCurrentPrinter.listJob, Cups().QueueJobs(info.strName), m_listCancelled);
    for (int i = 0; i < decision.listCancel.size(); ++i) {
        if (info.iConnectType == CONNECT_TYPE_USB) {
            QLOG("Cancel printer job:%s", info.strName.toUtf8().constData());
            int iAnswered = 0;
            UsbTransport::CancelJob(info.strPort, iAnswered);
        } else {
            QLOG("Cancel printer NET job:%s", info.strName.toUtf8().constData());
            UdpTransport::CancelJob(NetworkDestination(info));
        }
    }

    const QList<stJobState>& listNew = decision.listPrinting;
    for (int i = 0; i < listNew.size(); ++i) {
        QLOG("job[%d] status: %d jobid:%s ", i, listNew.at(i).iJobStatus,
             listNew.at(i).strJobID.toUtf8().constData());
    }
    m_stCurrentPrinter.listJob = listNew;
}
