// The service's CupsAccess: whether a queue prints and which jobs it has are answered from the
// memory of the CUPS watcher, without a request; everything else as by default. While the
// watcher is out of step with the scheduler (before its first read, or after it lost the
// scheduler's events and has not read it again yet) those two questions go to the scheduler
// directly, as long as it answers; when it does not, the watcher's last known state answers.
#pragma once

#include "cupsaccess.h"
#include "cupsaccess_ipp.h"

class TrdCupsWatch;

class CupsAccessWatched : public CupsAccess {
public:
    // pWatch must outlive this object.
    explicit CupsAccessWatched(TrdCupsWatch* pWatch) : m_pWatch(pWatch) {}

    QList<stPrinterInfo> ReadQueueConfig(bool bCheckDriver) override;
    bool QueueDriverModel(const QString& strQueue, QString& strModel) override;
    bool QueuePrinting(const QString& strQueue) override;
    QList<stCupsJob> QueueJobs(const QString& strQueue) override;
    void CancelCurrentJob(const QString& strQueue) override;
    enCupsResult ChangeQueueShown(const QString& strQueue,
                                  const std::function<void(stQueueShown&)>& fnChange,
                                  double dTimeoutS) override;
    // The watcher wakes the waiters after every batch of events and after every full read (also
    // the one that ends a time out of step with the scheduler).
    bool ReportsChanges() const override { return true; }

private:
    TrdCupsWatch* m_pWatch;
    CupsAccessIpp m_direct;
};
