// Job watch: passes a cancel made in CUPS on to the printer. Each look reads the queue's jobs
// through the process's CUPS access; the decision what to send is a function of the last look's
// printing jobs and the jobs now shown.
#pragma once

#include "cupsaccess.h"
#include "printerinfo.h"

#include <QList>
#include <QStringList>

namespace JobWatch {

// Values of stJobState::iJobStatus.
enum : int {
    JobAlertNone = 0,
    JobPrinting = 1,
    JobOtherAlert = 2,
    JobCanceledByUser = 3,
    JobHeaderRead = 4,
};

struct stDecision {
    QList<stJobState> listPrinting; // the jobs seen printing at this look (JobPrinting)
    QStringList listCancel;         // the jobs to cancel on the printer, one entry per cancel
};

// Reads each shown job by its reasons, in this order: "none" means nothing; "job-printing" or
// "processing-to-stop-point" means printing (for a job that has ended, only when the last look
// saw it printing); "job-canceled-by-user" cancels the job on the printer when the last look saw
// it printing or the job carries its seen-printing mark, once per job: listCancelled holds the
// ids cancelled before (in) and, on return, those of them still shown plus the new cancels; any
// other reason counts as printing while the job is processing. Every user's jobs count alike; a
// job cancelled while queued sends nothing.
stDecision Decide(const QList<stJobState>& listPrevious, const QList<stCupsJob>& listJobs,
                  QStringList& listCancelled);
// The same decision for one look on its own, with no job cancelled before.
inline stDecision Decide(const QList<stJobState>& listPrevious, const QList<stCupsJob>& listJobs) {
    QStringList listCancelled;
    return Decide(listPrevious, listJobs, listCancelled);
}

} // namespace JobWatch
