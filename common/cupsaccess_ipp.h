// The default CupsAccess: the scheduler's configuration files under the CUPS server root, and
// the scheduler itself asked in-process over IPP through libcups (the scheduler and the client
// configuration chosen as the CUPS programs choose them: CUPS_SERVER, client.conf).
#pragma once

#include "cupsaccess.h"

class CupsAccessIpp : public CupsAccess {
public:
    QList<stPrinterInfo> ReadQueueConfig(bool bCheckDriver) override;
    bool QueueDriverModel(const QString& strQueue, QString& strModel) override;
    bool QueuePrinting(const QString& strQueue) override;
    QList<stCupsJob> QueueJobs(const QString& strQueue) override;
    void CancelCurrentJob(const QString& strQueue) override;
    enCupsResult ChangeQueueShown(const QString& strQueue,
                                  const std::function<void(stQueueShown&)>& fnChange,
                                  double dTimeoutS) override;
};
