/*
 * Sends one IPP request at a time to the scheduler named by the process's CUPS_SERVER and reads
 * the result for a single queue. SetReasons sends CUPS-Add-Modify-Printer to "/admin/" and
 * replaces the queue's printer-state-reasons with the given keywords. QueueReasons sends
 * Get-Printer-Attributes to "/" for that one attribute. Both go through Ask, which opens a fresh
 * connection per call and closes it before returning. No state is kept between calls, and each
 * caller deletes the response it gets.
 */
#include "queueipp.h"

#include <cups/cups.h>

#include <functional>
#include <vector>

namespace {

// One IPP request on the queue to the scheduler of CUPS_SERVER; the answer, or null.
ipp_t* Ask(const QString& strQueue, ipp_op_t enOperation,
           const std::function<void(ipp_t*)>& fnAttrs, const char* pszResource) {
    // Passing null drops any cached server name, so cupsServer() reads CUPS_SERVER again; a test
    // that switches schedulers between calls is then reached at the new one.
    cupsSetServer(nullptr);
    // Blocking connect with a 5000 ms timeout; a scheduler that is down gives null here and the
    // callers' failure paths.
    http_t* pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                 HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (pHttp == nullptr)
        return nullptr;
    char szUri[HTTP_MAX_URI];
    // The queue name is encoded into the path as UTF-8, so non-ASCII and shell-character names
    // reach the scheduler as one path segment.
    httpAssembleURIf(HTTP_URI_CODING_ALL, szUri, sizeof(szUri), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", strQueue.toUtf8().constData());
    ipp_t* pRequest = ippNewRequest(enOperation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, szUri);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    fnAttrs(pRequest);
    // cupsDoRequest consumes pRequest, so only the response is left for the caller to delete; the
    // connection is closed right after, whatever the answer.
    ipp_t* pResponse = cupsDoRequest(pHttp, pRequest, pszResource);
    httpClose(pHttp);
    return pResponse;
}

} // namespace

bool SetReasons(const QString& strQueue, const QList<QByteArray>& listReasons) {
    ipp_t* pResponse = Ask(
        strQueue, IPP_OP_CUPS_ADD_MODIFY_PRINTER,
        [&](ipp_t* pRequest) {
            std::vector<const char*> vec;
            for (const QByteArray& ba : listReasons)
                vec.push_back(ba.constData());
            ippAddStrings(pRequest, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                          static_cast<int>(vec.size()), nullptr, vec.data());
        },
        "/admin/");
    // Any status up to successful-ok-conflicting-attributes counts as accepted; a null response
    // (no connection or no reply) counts as refused.
    const bool bOk =
        pResponse != nullptr && ippGetStatusCode(pResponse) <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(pResponse);
    return bOk;
}

QStringList QueueReasons(const QString& strQueue) {
    ipp_t* pResponse = Ask(
        strQueue, IPP_OP_GET_PRINTER_ATTRIBUTES,
        [](ipp_t* pRequest) {
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         nullptr, "printer-state-reasons");
        },
        "/");
    QStringList listReasons;
    // A missing or failed answer yields the single entry "(no answer)", so it never compares equal
    // to an empty list or to real reasons.
    if (pResponse == nullptr || ippGetStatusCode(pResponse) > IPP_STATUS_OK_CONFLICTING) {
        listReasons << QStringLiteral("(no answer)");
    } else if (ipp_attribute_t* pAttr =
                   ippFindAttribute(pResponse, "printer-state-reasons", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(pAttr); ++i) {
            const QString strReason = QString::fromUtf8(ippGetString(pAttr, i, nullptr));
            // "none" is dropped, so a queue with no reasons gives an empty list.
            if (strReason != QLatin1String("none"))
                listReasons << strReason;
        }
    }
    ippDelete(pResponse);
    return listReasons;
}

// Takes the list by value and sorts the copy, so comparisons don't depend on the order the
// scheduler returns reasons in.
QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}
