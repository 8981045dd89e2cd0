#include "cupsaccesswatched.h"

#include "trdcupswatch.h"

QList<stPrinterInfo> CupsAccessWatched::ReadQueueConfig(bool bCheckDriver) {
    return m_direct.ReadQueueConfig(bCheckDriver);
}

bool CupsAccessWatched::QueueDriverModel(const QString& strQueue, QString& strModel) {
    return m_direct.QueueDriverModel(strQueue, strModel);
}

bool CupsAccessWatched::QueuePrinting(const QString& strQueue) {
    if (m_pWatch == nullptr || !m_pWatch->HasSynced())
        return m_direct.QueuePrinting(strQueue);
    return m_pWatch->QueuePrinting(strQueue);
}

QList<stCupsJob> CupsAccessWatched::QueueJobs(const QString& strQueue) {
    if (m_pWatch == nullptr || !m_pWatch->HasSynced())
        return m_direct.QueueJobs(strQueue);
    return m_pWatch->QueueJobs(strQueue);
}

void CupsAccessWatched::CancelCurrentJob(const QString& strQueue) {
    m_direct.CancelCurrentJob(strQueue);
}
