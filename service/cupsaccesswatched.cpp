#include "cupsaccesswatched.h"

#include "ipprequest.h"
#include "trdcupswatch.h"

QList<stPrinterInfo> CupsAccessWatched::ReadQueueConfig(bool bCheckDriver) {
    return m_direct.ReadQueueConfig(bCheckDriver);
}

bool CupsAccessWatched::QueueDriverModel(const QString& strQueue, QString& strModel) {
    return m_direct.QueueDriverModel(strQueue, strModel);
}

bool CupsAccessWatched::QueuePrinting(const QString& strQueue) {
    if (m_pWatch == nullptr)
        return m_direct.QueuePrinting(strQueue);
    bool bPrinting = false;
    if (!m_pWatch->IsInSync() && IppRequest::QueryPrinting(strQueue, bPrinting)) {
        // The scheduler answers again: the watcher need not wait for its next try.
        m_pWatch->Wake();
        return bPrinting;
    }
    return m_pWatch->QueuePrinting(strQueue);
}

QList<stCupsJob> CupsAccessWatched::QueueJobs(const QString& strQueue) {
    if (m_pWatch == nullptr)
        return m_direct.QueueJobs(strQueue);
    QList<stCupsJob> listJobs;
    // Jobs that come and go before the watcher has read the scheduler again are seen here,
    // and a job seen printing stays marked in the watcher's memory.
    if (!m_pWatch->IsInSync() && IppRequest::QueryJobs(strQueue, listJobs)) {
        m_pWatch->Wake();
        return m_pWatch->NoteJobs(strQueue, listJobs);
    }
    return m_pWatch->QueueJobs(strQueue);
}

void CupsAccessWatched::CancelCurrentJob(const QString& strQueue) {
    m_direct.CancelCurrentJob(strQueue);
}

enCupsResult CupsAccessWatched::ChangeQueueShown(const QString& strQueue,
                                                 const std::function<void(stQueueShown&)>& fnChange,
                                                 double dTimeoutS) {
    return m_direct.ChangeQueueShown(strQueue, fnChange, dTimeoutS);
}
