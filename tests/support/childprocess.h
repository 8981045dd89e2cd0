// Child processes of the test support: started from argument lists (never through a shell) and
// ended together with the test process, even when the test crashes.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// A QProcess whose child receives SIGTERM when the thread that started it ends, so a crashed or
// aborted test never leaves a scheduler or a service behind.
class ChildProcess : public QProcess {
public:
    explicit ChildProcess(QObject* parent = nullptr) : QProcess(parent) {}

protected:
    void setupChildProcess() override;
};

struct stChildRun {
    bool bStarted = false;  // the program could be started
    bool bFinished = false; // it ended by itself within the time-out
    int iExitCode = -1;
    QByteArray baOut;
    QByteArray baErr;
    QString strStuck; // for a program killed at its time-out: what it was doing then

    bool Ok() const { return bStarted && bFinished && iExitCode == 0; }
    // "exit N: <stderr>" for failure messages.
    QString Describe() const;
};

// Runs a program to its end with the given environment; standard input is empty unless `stdinData`
// is given. A program still running after `timeoutMs` is killed.
stChildRun RunChild(const QString& program, const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                    int timeoutMs = 30000, const QByteArray& stdinData = QByteArray());

// What a running process is doing: its state line, the kernel function it sleeps in and its
// system call, so a failure message tells a hung program from a missed exit.
QString ProcessState(qint64 pid);

// Full path of a system program, looked up in PATH and in the sbin directories (which a
// non-root PATH often lacks); empty when not found.
QString FindSystemProgram(const QString& name);

// Polls `condition` every `stepMs` until it holds or `timeoutMs` passed; events of the calling
// thread are processed between polls. Returns the last value of the condition.
template <typename F> bool WaitUntil(F condition, int timeoutMs, int stepMs = 50);

bool WaitUntilImpl(const std::function<bool()>& condition, int timeoutMs, int stepMs);

template <typename F> bool WaitUntil(F condition, int timeoutMs, int stepMs) {
    return WaitUntilImpl(std::function<bool()>(condition), timeoutMs, stepMs);
}
