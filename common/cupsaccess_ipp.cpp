// The scheduler side of the default CupsAccess: IPP requests through libcups, in-process.
//
// Every call opens its own connection and closes it again: an http_t must not be shared between
// threads, and the service's workers ask from several threads at once. Before connecting, the
// thread's notion of the scheduler is reset, so that CUPS_SERVER and client.conf are read afresh,
// as each CUPS program reads them when it starts. A scheduler that cannot be reached, or that
// stops answering, gives up after a few seconds: the queue counts as not printing, no job is
// read, a cancel fails.
#include "cupsaccess_ipp.h"

#include "ipprequest.h"

using namespace IppRequest;

namespace {

// A cancel normally returns at once; a hung scheduler must not hold the caller.
constexpr double c_dCancelTimeoutS = 5.0;

} // namespace

bool CupsAccessIpp::QueuePrinting(const QString& strQueue) {
    bool bPrinting = false;
    return QueryPrinting(strQueue, bPrinting) && bPrinting;
}

QList<stCupsJob> CupsAccessIpp::QueueJobs(const QString& strQueue) {
    QList<stCupsJob> listJobs;
    QueryJobs(strQueue, listJobs);
    return listJobs;
}

void CupsAccessIpp::CancelCurrentJob(const QString& strQueue) {
    char szUri[HTTP_MAX_URI];
    if (!PrinterUri(strQueue, szUri))
        return;
    HttpPtr pHttp = Connect(c_dCancelTimeoutS);
    if (!pHttp)
        return;
    // Job id 0 on a printer URI: the scheduler cancels the destination's current job, as the
    // cancel program's request with a queue name and no job id does.
    ipp_t* pRequest = NewRequest(IPP_OP_CANCEL_JOB, szUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 0);
    Send(pHttp.get(), pRequest, "/jobs/");
}

enCupsResult CupsAccessIpp::ChangeQueueShown(const QString& strQueue,
                                             const std::function<void(stQueueShown&)>& fnChange,
                                             double dTimeoutS) {
    return IppRequest::ChangeQueueShown(strQueue, fnChange, dTimeoutS);
}
