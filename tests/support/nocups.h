// A scheduler without queues or jobs, installed with SetCupsAccess where a test's code asks
// CUPS but the test needs no answer; a test derives from it to answer one question its own way.
// Header only.
#pragma once

#include "cupsaccess.h"

class NoCups : public CupsAccess {
public:
    QList<stPrinterInfo> ReadQueueConfig(bool) override { return {}; }
    bool QueueDriverModel(const QString&, QString&) override { return false; }
    bool QueuePrinting(const QString&) override { return false; }
    QList<stCupsJob> QueueJobs(const QString&) override { return {}; }
    void CancelCurrentJob(const QString&) override {}
};
