/*
 * Talks IPP to the local CUPS scheduler through libcups. Connect opens a connection with bounded
 * waits, and PrinterUri and QueueOfUri translate between queue names and printer URIs. NewRequest
 * starts a request, and Send submits it and keeps only accepted answers. ForEachGroup walks an
 * answer's attribute groups; ParseJobs uses it to build stIppJob records, which ToCupsJob maps to
 * the CupsAccess job type. QueryPrinting, QueryJobs and ChangeQueueShown chain these steps over
 * connections of their own, closed when the HttpPtr leaves scope; the only shared state is the
 * flag that throttles the unreachable-scheduler log.
 */
#include "ipprequest.h"

#include "utillog.h"

#include <QStringList>

#include <atomic>
#include <cstring>
#include <vector>

namespace IppRequest {

namespace {

// Bounds only the TCP connect; each later read or write waits at most the dTimeoutS given to
// Connect.
constexpr int c_iConnectTimeoutMs = 5000;
// Whether "cannot reach" was logged and no connection succeeded since: an unreachable scheduler
// is logged once, not at every question asked while it stays away.
std::atomic<bool> s_bUnreachableLogged{false};
// Read and write limit for the single-question helpers QueryPrinting and QueryJobs.
constexpr double c_dQueryTimeoutS = 10.0;

// Called by libcups when a read or write waited longer than the connection's timeout: give up.
int GiveUp(http_t* /*pHttp*/, void* /*pData*/) {
    // A zero return tells libcups to stop waiting, so a stalled scheduler fails the request
    // instead of blocking the caller.
    return 0;
}

} // namespace

const char c_szSchedulerUri[] = "ipp://localhost/";

HttpPtr Connect(double dTimeoutS, bool bQuiet) {
    // Clearing the server name drops any value cached earlier in this process, so cupsServer below
    // is looked up again.
    cupsSetServer(nullptr);
    http_t* pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 c_iConnectTimeoutMs, nullptr);
    if (pHttp == nullptr) {
        // exchange returns the previous value, so only the first failure after a success logs;
        // quiet failures leave the flag untouched.
        if (!bQuiet && !s_bUnreachableLogged.exchange(true))
            QLOG("cannot reach the CUPS scheduler %s", cupsServer());
        return HttpPtr();
    }
    // True only when an earlier failure was logged, so recovery is reported once per logged outage
    // and never after failures that were all quiet.
    if (s_bUnreachableLogged.exchange(false))
        QLOG("the CUPS scheduler %s answers again", cupsServer());
    httpSetTimeout(pHttp, dTimeoutS, GiveUp, nullptr);
    return HttpPtr(pHttp);
}

bool PrinterUri(const QString& strQueue, char (&szUri)[HTTP_MAX_URI]) {
    const QByteArray baName = strQueue.toUtf8();
    // The name passes through a %s format as a C string, where an embedded NUL would cut it short,
    // so such names and empty ones are refused rather than turned into a wrong URI.
    if (baName.isEmpty() || baName.contains('\0'))
        return false;
    // HTTP_URI_CODING_ALL percent-encodes the resource: queue "Room 2" gives "/printers/Room%202".
    // Any status other than OK, such as a result too long for szUri, returns false.
    return httpAssembleURIf(HTTP_URI_CODING_ALL, szUri, sizeof(szUri), "ipp", nullptr, "localhost",
                            0, "/printers/%s", baName.constData()) == HTTP_URI_STATUS_OK;
}

QString QueueOfUri(const char* pszUri) {
    if (pszUri == nullptr)
        return QString();
    char szScheme[32];
    char szUser[256];
    char szHost[HTTP_MAX_HOST];
    char szResource[HTTP_MAX_URI];
    int iPort = 0;
    // Negative statuses are parse errors and give an empty name; positive ones are only warnings
    // and the resource, percent-decoded, is still used.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, pszUri, szScheme, sizeof(szScheme), szUser,
                        sizeof(szUser), szHost, sizeof(szHost), &iPort, szResource,
                        sizeof(szResource)) < HTTP_URI_STATUS_OK)
        return QString();
    const QByteArray baResource(szResource);
    // Example: the decoded resource "/printers/Room 2" yields "Room 2"; "/classes/" alone,
    // "/printers/a/b" or any other prefix such as "/jobs/7" yield an empty name.
    for (const char* pszPrefix : {"/printers/", "/classes/"}) {
        if (baResource.startsWith(pszPrefix)) {
            const QByteArray baName = baResource.mid(static_cast<int>(strlen(pszPrefix)));
            if (baName.isEmpty() || baName.contains('/'))
                return QString();
            return QString::fromUtf8(baName);
        }
    }
    return QString();
}

ipp_t* NewRequest(ipp_op_t enOperation, const char* pszUri) {
    // ippNewRequest already puts the charset and language attributes first; the target URI and the
    // user follow them, the order IPP expects in the operation group.
    ipp_t* pRequest = ippNewRequest(enOperation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, pszUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return pRequest;
}

IppPtr Send(http_t* pHttp, ipp_t* pRequest, const char* pszResource, ipp_status_t* pStatus,
            bool bQuiet) {
    // Read before sending because cupsDoRequest frees the request, and the operation is still
    // needed for the log line.
    const ipp_op_t enOperation = ippGetOperation(pRequest);
    IppPtr pResponse(cupsDoRequest(pHttp, pRequest, pszResource));
    // No answer at all: the status is libcups's record of why the exchange failed.
    if (!pResponse) {
        if (pStatus != nullptr)
            *pStatus = cupsLastError();
        return IppPtr();
    }
    const ipp_status_t enStatus = ippGetStatusCode(pResponse.get());
    if (pStatus != nullptr)
        *pStatus = enStatus;
    // Only the success statuses up to successful-ok-events-complete pass; any higher code, from
    // redirections to server errors, drops the answer.
    if (enStatus > IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (!bQuiet)
            QLOG("CUPS answered %s: %s", ippOpString(enOperation), ippErrorString(enStatus));
        return IppPtr();
    }
    return pResponse;
}

QString Text(ipp_attribute_t* pAttr, int iIndex) {
    // A null C string, as for an index past the attribute's values, gives a null QString.
    const char* pszText = ippGetString(pAttr, iIndex, nullptr);
    return pszText ? QString::fromUtf8(pszText) : QString();
}

QString Reasons(ipp_attribute_t* pAttr) {
    QStringList listReasons;
    // Example: values media-empty and door-open give "media-empty door-open"; an attribute without
    // values gives an empty string.
    for (int i = 0; i < ippGetCount(pAttr); ++i)
        listReasons << Text(pAttr, i);
    return listReasons.join(QLatin1Char(' '));
}

bool JobPrintingNow(int iState, const QString& strReasons) {
    // Processing wins outright; canceled, aborted and completed, which sort after it, never print.
    // Only pending, held and stopped fall back on the reasons, so a stopped job with
    // processing-to-stop-point counts as printing.
    if (iState == IPP_JSTATE_PROCESSING)
        return true;
    if (iState >= IPP_JSTATE_CANCELED)
        return false;
    const QStringList listReasons = strReasons.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return listReasons.contains(QStringLiteral("job-printing")) ||
           listReasons.contains(QStringLiteral("processing-to-stop-point"));
}

void ForEachGroup(ipp_t* pResponse, ipp_tag_t enGroup,
                  const std::function<void(const char* pszName, ipp_attribute_t* pAttr)>& fnAttr,
                  const std::function<void()>& fnEnd) {
    // The walk moves the response's own attribute cursor with ippNextAttribute, so fnAttr must not
    // move it as well, for instance with ippFindAttribute on the same response.
    ipp_attribute_t* pAttr = ippFirstAttribute(pResponse);
    while (pAttr != nullptr) {
        // Skips attributes of other groups, including the separators between same-tag groups, up
        // to the start of the next enGroup group.
        while (pAttr != nullptr && ippGetGroupTag(pAttr) != enGroup)
            pAttr = ippNextAttribute(pResponse);
        if (pAttr == nullptr)
            break;
        // A group ends at the first attribute of another tag; in a Get-Jobs answer each job is its
        // own group, so two jobs give two fnEnd calls.
        for (; pAttr != nullptr && ippGetGroupTag(pAttr) == enGroup;
             pAttr = ippNextAttribute(pResponse)) {
            const char* pszName = ippGetName(pAttr);
            if (pszName != nullptr)
                fnAttr(pszName, pAttr);
        }
        fnEnd();
    }
}

QList<stIppJob> ParseJobs(ipp_t* pResponse) {
    QList<stIppJob> listJobs;
    // One record reused for every group: fnEnd stores it and then resets it, so no field of one
    // job leaks into the next.
    stIppJob job;
    ForEachGroup(
        pResponse, IPP_TAG_JOB,
        [&job](const char* pszName, ipp_attribute_t* pAttr) {
            const ipp_tag_t enTag = ippGetValueTag(pAttr);
            // The tag checks ignore values of another type, such as out-of-band ones, leaving the
            // default 0.
            if (!strcmp(pszName, "job-id") && enTag == IPP_TAG_INTEGER) {
                job.iId = ippGetInteger(pAttr, 0);
            } else if (!strcmp(pszName, "job-state") && enTag == IPP_TAG_ENUM) {
                job.iState = ippGetInteger(pAttr, 0);
            } else if (!strcmp(pszName, "job-state-reasons")) {
                job.strReasons = Reasons(pAttr);
            } else if (!strcmp(pszName, "job-originating-user-name")) {
                job.strUser = Text(pAttr);
            } else if (!strcmp(pszName, "job-printer-uri") && enTag == IPP_TAG_URI) {
                // Filled only when the request asked for job-printer-uri, which QueryJobs does
                // not.
                job.strQueue = QueueOfUri(ippGetString(pAttr, 0, nullptr));
            }
        },
        [&] {
            // A job without an integer job-id keeps iId 0 and is dropped.
            if (job.iId > 0)
                listJobs.append(job);
            job = stIppJob();
        });
    return listJobs;
}

stCupsJob ToCupsJob(const QString& strQueue, const stIppJob& job) {
    stCupsJob cupsJob;
    // Example: queue "Office" and job 42 give the id "Office-42".
    cupsJob.strId = strQueue + QLatin1Char('-') + QString::number(job.iId);
    cupsJob.strUser = job.strUser;
    cupsJob.bProcessing = job.iState == IPP_JSTATE_PROCESSING;
    // Canceled, aborted and completed all count as finished.
    cupsJob.bFinished = job.iState >= IPP_JSTATE_CANCELED;
    cupsJob.strReasons = job.strReasons;
    return cupsJob;
}

namespace {

// The queue's URI and a connection for one query on it; null when either cannot be had.
HttpPtr ConnectForQueue(const QString& strQueue, char (&szUri)[HTTP_MAX_URI]) {
    // A name that cannot form a URI fails here without contacting the scheduler.
    if (!PrinterUri(strQueue, szUri))
        return HttpPtr();
    return Connect(c_dQueryTimeoutS);
}

} // namespace

bool QueryPrinting(const QString& strQueue, bool& bPrinting) {
    // Cleared first, so every false return also leaves bPrinting false.
    bPrinting = false;
    char szUri[HTTP_MAX_URI];
    HttpPtr pHttp = ConnectForQueue(strQueue, szUri);
    if (!pHttp)
        return false;
    ipp_t* pRequest = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, szUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    IppPtr pResponse = Send(pHttp.get(), pRequest, "/");
    if (!pResponse)
        return false;
    ipp_attribute_t* pState = ippFindAttribute(pResponse.get(), "printer-state", IPP_TAG_ENUM);
    // A missing or non-enum state counts as not printing, yet the call still reports that an
    // answer came.
    bPrinting = pState != nullptr && ippGetInteger(pState, 0) == IPP_PSTATE_PROCESSING;
    return true;
}

bool QueryJobs(const QString& strQueue, QList<stCupsJob>& listJobs) {
    // Emptied first, so a failed query leaves no stale jobs behind.
    listJobs.clear();
    char szUri[HTTP_MAX_URI];
    HttpPtr pHttp = ConnectForQueue(strQueue, szUri);
    if (!pHttp)
        return false;
    // Finished jobs too: a job cancelled while it printed is seen with its reason
    // job-canceled-by-user only among them. Every user's jobs.
    static const char* const c_apszAttrs[] = {"job-id", "job-state", "job-state-reasons",
                                              "job-originating-user-name"};
    ipp_t* pRequest = NewRequest(IPP_OP_GET_JOBS, szUri);
    // which-jobs all and my-jobs false widen the answer to finished jobs and to those of other
    // users.
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "my-jobs", 0);
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(c_apszAttrs) / sizeof(c_apszAttrs[0])), nullptr,
                  c_apszAttrs);
    IppPtr pResponse = Send(pHttp.get(), pRequest, "/");
    if (!pResponse)
        return false;
    // Each job is named after strQueue, since job-printer-uri is not requested.
    for (const stIppJob& job : ParseJobs(pResponse.get()))
        listJobs.append(ToCupsJob(strQueue, job));
    return true;
}

enCupsResult ChangeQueueShown(const QString& strQueue,
                              const std::function<void(stQueueShown&)>& fnChange,
                              double dTimeoutS) {
    char szUri[HTTP_MAX_URI];
    // A name that cannot be a URI is reported as NoQueue without connecting.
    if (!PrinterUri(strQueue, szUri))
        return enCupsResult::NoQueue;
    // Quiet on both connect and send, because the outcome is returned as an enCupsResult and the
    // caller decides whether to log.
    HttpPtr pHttp = Connect(dTimeoutS, true);
    if (!pHttp)
        return enCupsResult::Unreachable;
    // Maps a failed status to a result: not-found means NoQueue; the server-error range from
    // internal-error up to libcups's own codes means Unreachable; anything else, such as forbidden
    // or not-authorized, is Refused.
    const auto failure = [](ipp_status_t enStatus) {
        if (enStatus == IPP_STATUS_ERROR_NOT_FOUND)
            return enCupsResult::NoQueue;
        // Errors of the transport itself (libcups's own codes) mean nobody answered.
        if (enStatus >= IPP_STATUS_ERROR_INTERNAL &&
            enStatus < IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED)
            return enCupsResult::Unreachable;
        return enCupsResult::Refused;
    };

    static const char* const c_apszAttrs[] = {"printer-state-reasons", "printer-state-message"};
    ipp_t* pRequest = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, szUri);
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  c_apszAttrs);
    ipp_status_t enStatus = IPP_STATUS_OK;
    // This first request is consumed here; pRequest is reassigned below for the write.
    IppPtr pResponse = Send(pHttp.get(), pRequest, "/", &enStatus, true);
    if (!pResponse)
        return failure(enStatus);
    stQueueShown shown;
    if (ipp_attribute_t* pReasons =
            ippFindAttribute(pResponse.get(), "printer-state-reasons", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(pReasons); ++i) {
            const QString strReason = Text(pReasons, i);
            // An empty value and the placeholder none are dropped, so a queue without reasons
            // reads as an empty list.
            if (!strReason.isEmpty() && strReason != QLatin1String("none"))
                shown.listReasons << strReason;
        }
    }
    shown.strMessage =
        Text(ippFindAttribute(pResponse.get(), "printer-state-message", IPP_TAG_ZERO));

    // fnChange edits a copy, and comparing it with what was read decides whether anything is
    // written; lists compare in order, so a reordering alone also causes a write.
    stQueueShown wanted = shown;
    fnChange(wanted);
    // Unchanged: no second request is sent and the read alone counts as Done.
    if (wanted.listReasons == shown.listReasons && wanted.strMessage == shown.strMessage)
        return enCupsResult::Done;

    pRequest = NewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, szUri);
    // The scheduler replaces the whole list: "none" stands for an empty one.
    QList<QByteArray> listBytes;
    // listBytes owns the UTF-8 bytes that vecReasons points into, so it must outlive the
    // ippAddStrings call below.
    for (const QString& strReason : wanted.listReasons)
        listBytes << strReason.toUtf8();
    if (listBytes.isEmpty())
        listBytes << QByteArray("none");
    std::vector<const char*> vecReasons;
    for (const QByteArray& baReason : listBytes)
        vecReasons.push_back(baReason.constData());
    // Sent in the printer group, which CUPS-Add-Modify-Printer applies as the queue's new values.
    ippAddStrings(pRequest, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                  static_cast<int>(vecReasons.size()), nullptr, vecReasons.data());
    // The temporary from toUtf8 lives until the end of this statement, long enough for the call;
    // an empty message is sent as empty text.
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                 wanted.strMessage.toUtf8().constData());
    enStatus = IPP_STATUS_OK;
    // Changing a queue goes to the administrative resource; a refusal there, such as
    // not-authorized, comes back as Refused through failure.
    if (!Send(pHttp.get(), pRequest, "/admin/", &enStatus, true))
        return failure(enStatus);
    return enCupsResult::Done;
}

} // namespace IppRequest
