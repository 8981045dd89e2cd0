// Everything either program asks of CUPS goes through one CupsAccess object: the scheduler's
// queue configuration, whether a queue prints, a queue's jobs, and cancelling a queue's job.
// The process-wide default reads the scheduler's files under the CUPS server root and asks the
// scheduler in-process over IPP (libcups); a test installs another object that gives canned
// answers.
#pragma once

#include "printerinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class UtilThreadBase;

// One job of a queue as CUPS shows it.
struct stCupsJob {
    QString strId;            // "QUEUE-7"
    QString strUser;          // owner as listed; every user's jobs are listed
    bool bProcessing = false; // the job's state is "processing"
    bool bFinished = false;   // the job has ended: cancelled, aborted or completed
    QString strReasons;       // its state reasons (alerts) as shown, e.g. "job-printing"
    // The job was seen printing (state processing, or reasons job-printing or
    // processing-to-stop-point while it had not ended) at some moment since it was first seen,
    // though perhaps no longer. Set only by a source that follows every change of the job (the
    // service's watcher of scheduler events); a plain query leaves it false.
    bool bSeenPrinting = false;
};

// What a queue shows of its printer's state to every CUPS client.
struct stQueueShown {
    QStringList listReasons; // printer-state-reasons, without "none"
    QString strMessage;      // printer-state-message
};

// How a change asked of the scheduler went.
enum class enCupsResult {
    Done,        // made, or nothing needed changing
    Unreachable, // no scheduler answered
    Refused,     // the scheduler refused the request
    NoQueue,     // the scheduler has no such queue
};

class CupsAccess {
public:
    virtual ~CupsAccess() = default;

    // The queues of the scheduler's configuration with a usable name and a USB or network
    // device URI; with bCheckDriver only those whose driver names a supported model.
    virtual QList<stPrinterInfo> ReadQueueConfig(bool bCheckDriver) = 0;
    // Whether the queue's driver names a supported model; strModel receives the name as the
    // driver writes it.
    virtual bool QueueDriverModel(const QString& strQueue, QString& strModel) = 0;
    // Whether the queue prints now. A scheduler that does not answer counts as not printing.
    virtual bool QueuePrinting(const QString& strQueue) = 0;
    // The queue's jobs of every user, finished ones included, in the scheduler's order. None when
    // the scheduler does not answer.
    virtual QList<stCupsJob> QueueJobs(const QString& strQueue) = 0;
    // Cancels the queue's current job (the one printing, else the first waiting), as the cancel
    // program does when given the queue's name.
    virtual void CancelCurrentJob(const QString& strQueue) = 0;
    // Reads what the queue shows of its printer's state, lets fnChange make what it shall show,
    // and writes that back (CUPS-Add-Modify-Printer: the scheduler's administrator only) unless
    // it is what the queue shows already. The read comes right before the write, over one
    // connection; each step gives up after dTimeoutS seconds. Nothing is logged.
    virtual enCupsResult ChangeQueueShown(const QString& strQueue,
                                          const std::function<void(stQueueShown&)>& fnChange,
                                          double dTimeoutS) {
        (void)strQueue;
        (void)fnChange;
        (void)dTimeoutS;
        return enCupsResult::Unreachable;
    }
    // Whether this access calls NotifyCupsChanged whenever a queue's printing state or jobs may
    // have changed, so that its callers need not look again until then.
    virtual bool ReportsChanges() const { return false; }
};

// The object in use. Safe to call from any thread; the reference stays valid until the process
// ends, even after another object was installed.
CupsAccess& Cups();

// Installs another object for the rest of the process (the service's watcher, or a test's canned
// answers); nullptr restores the default.
void SetCupsAccess(std::unique_ptr<CupsAccess> pAccess);

// Workers that want to learn at once when the scheduler's queues or jobs changed register here;
// each registered worker's WaitForWake ends whenever NotifyCupsChanged is called. A worker
// removes itself before it is destroyed.
void AddCupsWaiter(UtilThreadBase* pWorker);
void RemoveCupsWaiter(UtilThreadBase* pWorker);
// Wakes every registered worker (called by whoever learns of a change).
void NotifyCupsChanged();
// The same for those that want to learn at once when the scheduler tells of a queue added,
// deleted or modified (the service's manager, which then reads the queues without waiting for
// its next pass).
void AddCupsQueueWaiter(UtilThreadBase* pWorker);
void RemoveCupsQueueWaiter(UtilThreadBase* pWorker);
void NotifyCupsQueuesChanged();
