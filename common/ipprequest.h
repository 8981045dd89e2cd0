// IPP requests to the CUPS scheduler through libcups, shared by the per-call CUPS access and the
// service's watcher of scheduler events: the connection, queue URIs, sending a request and
// reading the jobs of an answer.
#pragma once

#include "cupsaccess.h"

#include <cups/cups.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace IppRequest {

struct stHttpClose {
    void operator()(http_t* pHttp) const { httpClose(pHttp); }
};
using HttpPtr = std::unique_ptr<http_t, stHttpClose>;

struct stIppDelete {
    void operator()(ipp_t* pIpp) const { ippDelete(pIpp); }
};
using IppPtr = std::unique_ptr<ipp_t, stIppDelete>;

// The URI of the scheduler itself, for requests on every queue ("ipp://localhost/").
extern const char c_szSchedulerUri[];

// Connects to the scheduler the CUPS programs would use (CUPS_SERVER and client.conf read
// afresh); reads and writes give up after dTimeoutS seconds. Null when it cannot be reached
// (logged unless bQuiet, once until a connection succeeds again).
HttpPtr Connect(double dTimeoutS, bool bQuiet = false);

// The queue's printer URI; the name is percent-encoded where a URI needs it.
bool PrinterUri(const QString& strQueue, char (&szUri)[HTTP_MAX_URI]);

// The queue named by a printer URI of the scheduler (".../printers/NAME" or ".../classes/NAME",
// percent-decoded); empty when the URI names none.
QString QueueOfUri(const char* pszUri);

// A request on pszUri from the calling user, with the operation's first attributes.
ipp_t* NewRequest(ipp_op_t enOperation, const char* pszUri);

// Sends the request (consumed) and returns the answer when the scheduler accepted it. The
// answer's or the failure's status goes to *pStatus when given; a refusal is logged unless
// bQuiet.
IppPtr Send(http_t* pHttp, ipp_t* pRequest, const char* pszResource,
            ipp_status_t* pStatus = nullptr, bool bQuiet = false);

QString Text(ipp_attribute_t* pAttr, int iIndex = 0);

// The reasons an attribute lists, joined by blanks.
QString Reasons(ipp_attribute_t* pAttr);

// Whether a job of this state and these reasons is printing now: state processing, or reasons
// job-printing or processing-to-stop-point while it has not ended.
bool JobPrintingNow(int iState, const QString& strReasons);

// Asks the scheduler, over a connection of its own, whether the queue prints now (printer state
// processing); false when it did not answer.
bool QueryPrinting(const QString& strQueue, bool& bPrinting);
// Asks the scheduler, over a connection of its own, for the queue's jobs of every user, finished
// ones included, in its order; false when it did not answer.
bool QueryJobs(const QString& strQueue, QList<stCupsJob>& listJobs);

// CupsAccess::ChangeQueueShown over a connection of its own.
enCupsResult ChangeQueueShown(const QString& strQueue,
                              const std::function<void(stQueueShown&)>& fnChange, double dTimeoutS);

// Walks the answer's attribute groups of the tag enGroup in order: fnAttr for each named
// attribute of a group, then fnEnd once the group is over.
void ForEachGroup(ipp_t* pResponse, ipp_tag_t enGroup,
                  const std::function<void(const char* pszName, ipp_attribute_t* pAttr)>& fnAttr,
                  const std::function<void()>& fnEnd);

// One job of a Get-Jobs answer.
struct stIppJob {
    int iId = 0;
    int iState = 0;
    QString strReasons;
    QString strUser;
    QString strQueue; // from job-printer-uri; empty when not asked for
};

// The jobs of a Get-Jobs answer in its order; jobs without a usable id are left out.
QList<stIppJob> ParseJobs(ipp_t* pResponse);

// The job as the CupsAccess interface shows it, as a job of strQueue.
stCupsJob ToCupsJob(const QString& strQueue, const stIppJob& job);

} // namespace IppRequest
