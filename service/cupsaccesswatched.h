// The service's CupsAccess: whether a queue prints and which jobs it has are answered from the
// memory of the CUPS watcher, without a request; everything else as by default. Until the
// watcher has read the scheduler once, those two questions too go to the scheduler directly.
#pragma once

#include "cupsaccess.h"
#include "cupsaccess_ipp.h"

class TrdCupsWatch;

class CupsAccessWatched : public CupsAccess {
public:
    // pWatch must outlive this object.
    explicit CupsAccessWatched(const TrdCupsWatch* pWatch) : m_pWatch(pWatch) {}

    QList<stPrinterInfo> ReadQueueConfig(bool bCheckDriver) override;
    bool QueueDriverModel(const QString& strQueue, QString& strModel) override;
    bool QueuePrinting(const QString& strQueue) override;
    QList<stCupsJob> QueueJobs(const QString& strQueue) override;
    void CancelCurrentJob(const QString& strQueue) override;

private:
    const TrdCupsWatch* m_pWatch;
    CupsAccessIpp m_direct;
};
