// Every watched printer's state shown on its CUPS queue, where every CUPS client (the desktop's
// printer settings, the print dialogs, lpstat, the scheduler's web page) reads it: the state
// reasons of the table in status/statereasons.h and the message beside them.
//
// The service adds and removes only its own keywords; the backend's (connecting-to-device), an
// administrator's (paused) and every other stay. A queue is asked only when what it shall show
// changed: the first state of each queue (which also clears what a service that ended
// unexpectedly left behind), every change of the reasons or the message, a queue that left the
// list (its own reasons go), and the service's stop (all of them go).
//
// The requests run on the publisher's own thread: a status worker only hands the new state over
// and never waits for the scheduler. A request that fails (scheduler down, request refused) is
// logged once until one succeeds again, and is tried again at the next change.
#pragma once

#include "cupsaccess.h"
#include "printerobserver.h"
#include "statereasons.h"
#include "utilthreadbase.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class TrdStatePublish : public UtilThreadBase, public PrinterObserver {
    Q_OBJECT
public:
    // iLanguage: the language column of the message texts (0 English, 1 Chinese).
    explicit TrdStatePublish(int iLanguage, QObject* parent = nullptr);

    void QueuesChanged(const QList<stPrinterInfo>& listQueue) override;
    void PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) override;
    // Takes the service's own reasons and message off every queue it knows, waiting at most
    // c_iStopBoundMs for the scheduler; takes no more states afterwards.
    void ServiceStopping() override;

    // Takes the service's own reasons and message off one queue, on the calling thread.
    static enCupsResult ClearQueue(const QString& strQueue, double dTimeoutS);

    // Requests made of the scheduler, and the ones that failed, since the start.
    quint64 RequestCount() const { return m_dwRequests.load(); }
    quint64 FailureCount() const { return m_dwFailures.load(); }
    // Whether every queue shows what it shall (nothing is left to send or to retry).
    bool IsSettled() const;

    static constexpr int c_iStopBoundMs = 3000;

public slots:
    // The publisher's loop; returns after SlotThreadQuit.
    void SlotTaskStart();

private:
    struct stQueueEntry {
        StateReasons::stQueueState stWanted; // from the printer's last state
        bool bWantedKnown = false;
        StateReasons::stQueueState stShown; // what the queue was last made to show
        bool bShownKnown = false;
        bool bDirty = false; // the queue shall be asked (again)
        bool bHeld = false;  // its request failed: tried again at the next change
    };

    // What the queue shall show now (mutex held).
    StateReasons::stQueueState TargetOf(const QString& strQueue, const stQueueEntry& entry) const;
    bool Watched(const QString& strQueue) const; // mutex held
    bool SettledLocked() const;                  // mutex held
    // Lets the queues whose request failed be tried again; true when any is due (mutex held).
    bool ReleaseHeldLocked();
    // Sends every queue that is due once; true when none failed.
    bool SendDue(double dTimeoutS);
    void NoteResult(const QString& strQueue, enCupsResult enResult);

    const int m_iLanguage;
    mutable std::mutex m_mutex;
    std::condition_variable m_cvSettled;
    QHash<QString, stQueueEntry> m_hashQueue; // by queue name; guarded by m_mutex
    QSet<QString> m_setWatched;               // guarded by m_mutex
    bool m_bListKnown = false;                // guarded by m_mutex
    bool m_bStopping = false;                 // guarded by m_mutex
    bool m_bSending = false;                  // guarded by m_mutex
    bool m_bFailing = false;                  // the publisher's thread only
    std::atomic<quint64> m_dwRequests{0};
    std::atomic<quint64> m_dwFailures{0};
};
