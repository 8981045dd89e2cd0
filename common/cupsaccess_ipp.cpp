// The scheduler side of the default CupsAccess: IPP requests through libcups, in-process.
//
// Every call opens its own connection and closes it again: an http_t must not be shared between
// threads, and the service's workers ask from several threads at once. Before connecting, the
// thread's notion of the scheduler is reset, so that CUPS_SERVER and client.conf are read afresh,
// as each CUPS program reads them when it starts. A scheduler that cannot be reached, or that
// stops answering, gives up after a few seconds: the queue counts as not printing, no job is
// read, a cancel fails.
#include "cupsaccess_ipp.h"

#include "utillog.h"

#include <cups/cups.h>

#include <QStringList>

#include <cstring>
#include <memory>

namespace {

constexpr int c_iConnectTimeoutMs = 5000;
constexpr double c_dQueryTimeoutS = 10.0;
// A cancel normally returns at once; a hung scheduler must not hold the caller.
constexpr double c_dCancelTimeoutS = 5.0;

struct stHttpClose {
    void operator()(http_t* pHttp) const { httpClose(pHttp); }
};
using HttpPtr = std::unique_ptr<http_t, stHttpClose>;

struct stIppDelete {
    void operator()(ipp_t* pIpp) const { ippDelete(pIpp); }
};
using IppPtr = std::unique_ptr<ipp_t, stIppDelete>;

// Called by libcups when a read or write waited longer than the connection's timeout: give up.
int GiveUp(http_t* /*pHttp*/, void* /*pData*/) {
    return 0;
}

HttpPtr Connect(double dTimeoutS) {
    cupsSetServer(nullptr);
    http_t* pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 c_iConnectTimeoutMs, nullptr);
    if (pHttp == nullptr) {
        QLOG("cannot reach the CUPS scheduler %s", cupsServer());
        return HttpPtr();
    }
    httpSetTimeout(pHttp, dTimeoutS, GiveUp, nullptr);
    return HttpPtr(pHttp);
}

// The queue's printer URI; the name is percent-encoded where a URI needs it.
bool PrinterUri(const QString& strQueue, char (&szUri)[HTTP_MAX_URI]) {
    const QByteArray baName = strQueue.toUtf8();
    if (baName.isEmpty() || baName.contains('\0'))
        return false;
    return httpAssembleURIf(HTTP_URI_CODING_ALL, szUri, sizeof(szUri), "ipp", nullptr, "localhost",
                            0, "/printers/%s", baName.constData()) == HTTP_URI_STATUS_OK;
}

// A request on the queue, from the calling user, with the operation's first attributes.
ipp_t* QueueRequest(ipp_op_t enOperation, const char* pszUri) {
    ipp_t* pRequest = ippNewRequest(enOperation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, pszUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return pRequest;
}

// Sends the request (consumed) and returns the answer when the scheduler accepted it.
IppPtr Send(http_t* pHttp, ipp_t* pRequest, const char* pszResource) {
    const ipp_op_t enOperation = ippGetOperation(pRequest);
    IppPtr pResponse(cupsDoRequest(pHttp, pRequest, pszResource));
    if (!pResponse)
        return IppPtr();
    if (ippGetStatusCode(pResponse.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        QLOG("CUPS answered %s: %s", ippOpString(enOperation),
             ippErrorString(ippGetStatusCode(pResponse.get())));
        return IppPtr();
    }
    return pResponse;
}

QString Text(ipp_attribute_t* pAttr, int iIndex = 0) {
    const char* pszText = ippGetString(pAttr, iIndex, nullptr);
    return pszText ? QString::fromUtf8(pszText) : QString();
}

} // namespace

bool CupsAccessIpp::QueuePrinting(const QString& strQueue) {
    char szUri[HTTP_MAX_URI];
    if (!PrinterUri(strQueue, szUri))
        return false;
    HttpPtr pHttp = Connect(c_dQueryTimeoutS);
    if (!pHttp)
        return false;
    ipp_t* pRequest = QueueRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, szUri);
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
    ipp_t* pRequest = QueueRequest(IPP_OP_GET_JOBS, szUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "my-jobs", 0);
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(c_apszAttrs) / sizeof(c_apszAttrs[0])), nullptr,
                  c_apszAttrs);
    IppPtr pResponse = Send(pHttp.get(), pRequest, "/");
    if (!pResponse)
        return listJobs;

    ipp_attribute_t* pAttr = ippFirstAttribute(pResponse.get());
    while (pAttr != nullptr) {
        while (pAttr != nullptr && ippGetGroupTag(pAttr) != IPP_TAG_JOB)
            pAttr = ippNextAttribute(pResponse.get());
        if (pAttr == nullptr)
            break;
        int iId = 0;
        stCupsJob job;
        QStringList listReasons;
        for (; pAttr != nullptr && ippGetGroupTag(pAttr) == IPP_TAG_JOB;
             pAttr = ippNextAttribute(pResponse.get())) {
            const char* pszName = ippGetName(pAttr);
            if (pszName == nullptr)
                continue;
            const ipp_tag_t enTag = ippGetValueTag(pAttr);
            if (!strcmp(pszName, "job-id") && enTag == IPP_TAG_INTEGER) {
                iId = ippGetInteger(pAttr, 0);
            } else if (!strcmp(pszName, "job-state") && enTag == IPP_TAG_ENUM) {
                const int iState = ippGetInteger(pAttr, 0);
                job.bProcessing = iState == IPP_JSTATE_PROCESSING;
                job.bFinished = iState >= IPP_JSTATE_CANCELED;
            } else if (!strcmp(pszName, "job-state-reasons")) {
                for (int i = 0; i < ippGetCount(pAttr); ++i)
                    listReasons << Text(pAttr, i);
            } else if (!strcmp(pszName, "job-originating-user-name")) {
                job.strUser = Text(pAttr);
            }
        }
        if (iId <= 0)
            continue;
        job.strId = strQueue + QLatin1Char('-') + QString::number(iId);
        job.strReasons = listReasons.join(QLatin1Char(' '));
        listJobs.append(job);
    }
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
    ipp_t* pRequest = QueueRequest(IPP_OP_CANCEL_JOB, szUri);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 0);
    Send(pHttp.get(), pRequest, "/jobs/");
}
