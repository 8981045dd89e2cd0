// Job watch: the decision, and the worker's look at its queue's jobs.
#include "jobwatch.h"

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

stDecision Decide(const QList<stJobState>& listPrevious, const QList<stCupsJob>& listJobs) {
    stDecision decision;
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
            // Only a job seen printing at the last look is cancelled on the printer.
            if (SeenPrinting(listPrevious, job.strId))
                decision.listCancel.append(job.strId);
        } else if (job.bProcessing) {
            decision.listPrinting.append(state);
        }
    }
    return decision;
}

} // namespace JobWatch

void TrdGetPrinterStatus::CheckJobStatus() {
    QLOG("job.size:%d", static_cast<int>(m_stCurrentPrinter.listJob.size()));

    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    const JobWatch::stDecision decision =
        JobWatch::Decide(m_stCurrentPrinter.listJob, Cups().QueueJobs(info.strName));
    for (int i = 0; i < decision.listCancel.size(); ++i) {
        if (info.iConnectType == CONNECT_TYPE_USB) {
            QLOG("Cancel printer job:%s", info.strName.toUtf8().constData());
            int iAnswered = 0;
            UsbTransport::CancelJob(info.strPort, iAnswered);
        } else {
            QLOG("Cancel printer NET job:%s", info.strName.toUtf8().constData());
            UdpTransport::CancelJob(info.strPort);
        }
    }

    const QList<stJobState>& listNew = decision.listPrinting;
    for (int i = 0; i < listNew.size(); ++i) {
        QLOG("job[%d] status: %d jobid:%s ", i, listNew.at(i).iJobStatus,
             listNew.at(i).strJobID.toUtf8().constData());
    }
    m_stCurrentPrinter.listJob = listNew;
}
