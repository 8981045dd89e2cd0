// The default CupsAccess: the scheduler's configuration files under the CUPS server root, and
// the lpstat and cancel programs run from argument lists (queue names may hold shell
// metacharacters; no shell ever sees them).
#pragma once

#include "cupsaccess.h"

#include <QByteArray>

class CupsAccessLpstat : public CupsAccess {
public:
    QList<stPrinterInfo> ReadQueueConfig(bool bCheckDriver) override;
    bool QueueDriverModel(const QString& strQueue, QString& strModel) override;
    bool QueuePrinting(const QString& strQueue) override;
    QList<stCupsJob> QueueJobs(const QString& strQueue) override;
    void CancelCurrentJob(const QString& strQueue) override;
};

namespace CupsLpstat {

// Whether the first line of "lpstat -p QUEUE" shows the queue printing.
bool ReadsPrinting(const QByteArray& baOutput, const QString& strQueue);

// Reads the job listing of "lpstat ... -l -o": one record for every "Alerts:" detail line, with
// the job named by the header before it and whether a "Status: ...Processing" detail line of
// that job came before it.
QList<stCupsJob> ParseJobListing(const QByteArray& baOutput);

} // namespace CupsLpstat
