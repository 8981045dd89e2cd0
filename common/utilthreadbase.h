// Base of every worker that runs a long task loop on a thread of its own, and the
// single-instance guard of both programs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

class UtilThreadBase : public QObject {
    Q_OBJECT
public:
    explicit UtilThreadBase(QObject* parent = nullptr);

    // Sleeps about t ms in 500 ms slices; true as soon as a stop request is seen.
    bool WaitForSleep(int t);
    // Makes sure a directory exists; true when it exists afterwards.
    static bool MakePathExist(const QString& strPath);

    bool IsQuitRequested() const { return m_bQuit.load(); }

protected:
    bool m_bTaskRunning = false;      // touched only by the worker's own thread
    std::atomic<bool> m_bQuit{false}; // set from any thread, never reset
};

// True when at least one other process with this program's name runs.
bool CheckIsRunning();

// The counting rule of the guard, applied to `ps -A` output: lines whose fourth column equals
// `appName` (already cut to 15 characters) without regard to case.
int CountProcessLines(const QByteArray& psOutput, const QString& appName);
