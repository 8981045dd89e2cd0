// The real printer-service (or, with SetTool(), the real printer-tool) as a child process of a
// test.
//
// Both programs refuse to run while another process of their name runs on the machine, so by
// default a program is started through a symbolic link with a name of its own ("qsvc<pid>_<n>",
// "qtool<pid>_<n>"): tests that run in parallel then never see each other's programs. Its working
// directory is a private temporary directory (WorkDir()), where a test can look for files nobody
// should have made; what it prints goes to WorkDir()/service.out (tool.out for the tool).
#pragma once

#include "childprocess.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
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
    // The tool binary of this build tree.
    static QString ToolProgram();
    // Runs the tool instead: ToolProgram() through a "qtool" link, with `args`, the offscreen
    // platform and HOME set to WorkDir(); its output goes to WorkDir()/tool.out.
    void SetTool(const QStringList& args);
    void SetProgram(const QString& program) { m_strProgram = program; }
    // false: run the binary under its own name (for tests of the single-copy guard).
    void SetPrivateName(bool bPrivate) { m_bPrivateName = bPrivate; }
    // Runs the program through a launcher: launcher + {program, args...} (MdnsLan::Launcher).
    void SetLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // The system bus the program reaches (DBUS_SYSTEM_BUS_ADDRESS). By default a socket in its
    // working directory where no bus listens: a test never reaches the machine's own bus.
    void SetSystemBus(const QString& address) { m_strSystemBus = address; }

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
    // What the program wrote to standard output and error so far.
    QByteArray Output() const;
    // The file name (in WorkDir()) of that output, and the prefix of the link's name.
    QString OutputName() const { return m_strOutput; }
    QString LinkPrefix() const { return m_strLinkPrefix; }

    // Waits until `path` exists.
    static bool WaitForFile(const QString& path, int timeoutMs);

private:
    QString m_strProgram;
    QStringList m_args;
    QStringList m_launcher;
    QString m_strSystemBus;
    QString m_strLinkPrefix = QStringLiteral("qsvc");
    QString m_strOutput = QStringLiteral("service.out");
    bool m_bTool = false;
    bool m_bPrivateName = true;
    QTemporaryDir m_workDir;
    std::unique_ptr<ChildProcess> m_pProcess;
};
