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

constexpr double c_dQueryTimeoutS = 10.0;
// A cancel normally returns at once; a hung scheduler must not hold the caller.
constexpr double c_dCancelTimeoutS = 5.0;

} // namespace

bool CupsAccessIpp::QueuePrinting(const QString& strQueue) {
    char szUri[HTTP_MAX_URI];
    if (!PrinterUri(strQueue, szUri))
        return false;
    HttpPtr pHttp = Connect(c_dQueryTimeoutS);
    if (!pHttp)
        return false;
    ipp_t* pRequest = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, szUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    IppPtr pResponse = Send(pHttp.get(), pRequest, "/");
    if (!pResponse)
        return false;
    ipp_attribute_t* pState = ippFindAttribute(pResponse.get(), "printer-state", IPP_TAG_ENUM);
    return pState != nullptr && ippGetInteger(pState, 0) == IPP_PSTATE_PROCESSING;
}

QList<stCupsJob> CupsAccessIpp::QueueJobs(const QString& strQueue) {
    QList<stCupsJob> listJobs;
    char szUri[HTTP_MAX_URI];
    if (!PrinterUri(strQueue, szUri))
        return listJobs;
    HttpPtr pHttp = Connect(c_dQueryTimeoutS);
    if (!pHttp)
        return listJobs;

    // Finished jobs too: a job cancelled while it printed is seen with its reason
    // job-canceled-by-user only among them. Every user's jobs.
    static const char* const c_apszAttrs[] = {"job-id", "job-state", "job-state-reasons",
                                              "job-originating-user-name"};
    ipp_t* pRequest = NewRequest(IPP_OP_GET_JOBS, szUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "my-jobs", 0);
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(c_apszAttrs) / sizeof(c_apszAttrs[0])), nullptr,
                  c_apszAttrs);
    IppPtr pResponse = Send(pHttp.get(), pRequest, "/");
    if (!pResponse)
        return listJobs;
    for (const stIppJob& job : ParseJobs(pResponse.get()))
        listJobs.append(ToCupsJob(strQueue, job));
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
