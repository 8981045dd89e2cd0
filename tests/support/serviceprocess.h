// The real printer-service as a child process of a test.
//
// The service refuses to run while another process of its name runs on the machine, so by
// default it is started through a symbolic link with a name of its own ("qsvc<pid>_<n>"): tests
// that run in parallel then never see each other's services. Its working directory is a private
// temporary directory (WorkDir()), where a test can look for files nobody should have made.
#pragma once

#include "childprocess.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ServiceProcess {
public:
    ServiceProcess();
    ~ServiceProcess(); // Stop()
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The service binary of this build tree.
    static QString DefaultProgram();
    void SetProgram(const QString& program) { m_strProgram = program; }
    // false: run the binary under its own name (for tests of the single-copy guard).
    void SetPrivateName(bool bPrivate) { m_bPrivateName = bPrivate; }

    // Starts the service with `env` (which should carry QUORIN_Q381_ROOT, CUPS_SERVER and
    // CUPS_SERVERROOT) plus QUORIN_Q381_LOG=1. True when the process started.
    bool Start(const QProcessEnvironment& env);
    // SIGTERM, then SIGKILL after `graceMs`.
    void Stop(int graceMs = 3000);
    bool IsRunning() const;
    // True once the process ended by itself within `timeoutMs`; its exit code goes to *exitCode.
    bool WaitForExit(int timeoutMs, int* exitCode = nullptr);
    qint64 Pid() const;
    QString WorkDir() const;
    // What the service wrote to standard output and error so far.
    QByteArray Output() const;

    // Waits until `path` exists.
    static bool WaitForFile(const QString& path, int timeoutMs);

private:
    QString m_strProgram;
    bool m_bPrivateName = true;
    QTemporaryDir m_workDir;
    std::unique_ptr<ChildProcess> m_pProcess;
};
