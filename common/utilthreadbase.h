// Base of every worker that runs a long task loop on a thread of its own, the one place where
// both programs start such a worker's thread and stop it, and the single-instance guard of both
// programs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QDeadlineTimer;
class QThread;

class UtilThreadBase : public QObject {
    Q_OBJECT
public:
    explicit UtilThreadBase(QObject* parent = nullptr);

    // Sleeps about t ms in 500 ms slices; true as soon as a stop request is seen.
    bool WaitForSleep(int t);

    enum class enWaitResult { Quit, Woken, TimedOut };
    // Sleeps at most t ms, less when Wake() is called during the sleep or was called since the
    // last such sleep returned. A stop request through SlotThreadQuit ends the sleep at once and
    // wins over a wake. No slices: the thread does not run while it sleeps.
    enWaitResult WaitForWake(int t);
    // Ends the worker's current or next WaitForWake early. Safe from any thread.
    void Wake();
    // Makes sure a directory exists; true when it exists afterwards.
    static bool MakePathExist(const QString& strPath);

    bool IsQuitRequested() const { return m_bQuit.load(); }

public slots:
    // The stop request: the loop leaves at its next wait. Its owner connects this directly
    // (Qt::DirectConnection), as the loop never returns to its event loop while it runs.
    void SlotThreadQuit();

protected:
    // The loop of a worker that repeats one pass: fnPass, then a wait of iIntervalMs, until a
    // stop request is seen in a wait. A second start while the loop runs or after it ended
    // returns at once.
    void RunPassesEvery(int iIntervalMs, const std::function<void()>& fnPass);

    bool m_bTaskRunning = false;      // touched only by the worker's own thread
    std::atomic<bool> m_bQuit{false}; // set from any thread, never reset

private:
    std::mutex m_mutexWait;
    std::condition_variable m_cvWait;
    bool m_bWakePending = false; // guarded by m_mutexWait
};

// A worker running on a thread of its own.
struct stWorkerThread {
    UtilThreadBase* pWorker = nullptr;
    QThread* pThread = nullptr;
    // Set by the thread itself as its last act, once its event loop (and with it the worker's
    // loop) has returned; the release store hands everything the thread wrote to the reader of
    // the flag.
    std::shared_ptr<std::atomic<bool>> pEnded;
};

// Moves pWorker (made without a parent, set up and connected) to a new thread of its own and
// starts that thread. The start orders everything done to the worker before it ahead of the
// worker's first slot (also for the race detector, which cannot see Qt's own locking).
stWorkerThread StartWorkerThread(UtilThreadBase* pWorker);
// Ends the thread's event loop once the worker's loop has returned to it.
void QuitWorkerThread(const stWorkerThread& worker);
// Waits for the thread to end, at most until the deadline. When it has ended, the worker and
// the thread are deleted, the holder cleared and true returned. A thread still running then is
// left with its worker to the process exit rather than destroyed under its loop: false, and the
// holder keeps both pointers.
bool FinishWorkerThread(stWorkerThread& worker, const QDeadlineTimer& deadline);

// True when at least one other process with this program's name runs.
bool CheckIsRunning();

// The counting rule of the guard, applied to `ps -A` output: lines whose fourth column equals
// `appName` (already cut to 15 characters) without regard to case.
int CountProcessLines(const QByteArray& psOutput, const QString& appName);
