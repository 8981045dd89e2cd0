/*
 * Runs one child program per object and keeps its handle after the program ends. Start() assembles
 * the command (a private symbolic link or the plain binary, optionally behind a launcher), the
 * environment and the output file. Stop(), WaitForExit(), Pid() and Output() then work on what
 * Start() left behind, and the setters only take effect at the next Start().
 */
#include "serviceprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {
// Shared by all objects in the test process, so two objects started from one test get different
// link names; Start() takes it modulo 100, so numbers repeat.
std::atomic<int> s_iLinkCounter{0};
}

ServiceProcess::ServiceProcess()
    : m_strProgram(DefaultProgram()), m_workDir(QStringLiteral("/tmp/qs-XXXXXX")) {}

ServiceProcess::~ServiceProcess() {
    Stop();
}

QString ServiceProcess::DefaultProgram() {
    return QStringLiteral(QUORIN_BINARY_DIR "/service/printer-service");
}

QString ServiceProcess::ToolProgram() {
    return QStringLiteral(QUORIN_BINARY_DIR "/tool/printer-tool");
}

void ServiceProcess::SetTool(const QStringList& args) {
    m_strProgram = ToolProgram();
    m_args = args;
    m_strLinkPrefix = QStringLiteral("qtool");
    m_strOutput = QStringLiteral("tool.out");
    m_bTool = true;
}

QString ServiceProcess::WorkDir() const {
    return m_workDir.path();
}

bool ServiceProcess::Start(const QProcessEnvironment& env) {
    Stop();
    QString program = m_strProgram;
    if (m_bPrivateName) {
        // At most 15 characters: the process table shows no more of a command name.
        const QString link = m_workDir.path() + QLatin1Char('/') + m_strLinkPrefix +
                             QStringLiteral("%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(s_iLinkCounter.fetch_add(1) % 100);
        // QFile::link does not replace an existing file, so a link left under the same name would
        // make it fail; with pid 4321, counter 107 gives "qsvc4321_7", the same name as counter 7.
        QFile::remove(link);
        if (!QFile::link(QFileInfo(m_strProgram).absoluteFilePath(), link))
            return false;
        program = link;
    }
    // Variables from env pass through, except QUORIN_Q381_LOG and DBUS_SYSTEM_BUS_ADDRESS, which
    // are replaced below.
    QProcessEnvironment processEnv = env;
    processEnv.insert(QStringLiteral("QUORIN_Q381_LOG"), QStringLiteral("1"));
    // The machine's own node exporter directory is never written: unless the test names one,
    // the export goes to a directory that does not exist (so nothing is written).
    if (!processEnv.contains(QStringLiteral("QUORIN_Q381_NODE_EXPORTER_DIR")))
        processEnv.insert(QStringLiteral("QUORIN_Q381_NODE_EXPORTER_DIR"),
                          m_workDir.path() + QStringLiteral("/no-node-exporter/"));
    processEnv.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                      m_strSystemBus.isEmpty() ? QStringLiteral("unix:path=") + m_workDir.path() +
                                                     QStringLiteral("/no-system-bus")
                                               : m_strSystemBus);
    if (m_bTool) {
        processEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // HOME points into the working directory, so what the tool writes under its home lands
        // where the stray-file check looks.
        processEnv.insert(QStringLiteral("HOME"), m_workDir.path());
    }
    const QString output = m_workDir.path() + QLatin1Char('/') + m_strOutput;
    m_pProcess = std::make_unique<ChildProcess>();
    if (m_launcher.isEmpty()) {
        m_pProcess->setProgram(program);
        m_pProcess->setArguments(m_args);
    } else {
        m_pProcess->setProgram(m_launcher.first());
        // With launcher {"L", "x"} the command becomes L x <program> <args...>.
        m_pProcess->setArguments(m_launcher.mid(1) + QStringList{program} + m_args);
    }
    m_pProcess->setProcessEnvironment(processEnv);
    m_pProcess->setWorkingDirectory(m_workDir.path());
    m_pProcess->setStandardInputFile(QProcess::nullDevice());
    // Both streams append to one file, so output from earlier starts of this object stays and
    // Output() returns it too.
    m_pProcess->setStandardOutputFile(output, QIODevice::Append);
    m_pProcess->setStandardErrorFile(output, QIODevice::Append);
    m_pProcess->start();
    return m_pProcess->waitForStarted(10000);
}

// Does nothing before the first Start(); m_pProcess is kept, so Pid() and WaitForExit() still see
// the ended child. After the kill it waits up to 5 more seconds.
void ServiceProcess::Stop(int graceMs) {
    if (!m_pProcess)
        return;
    if (m_pProcess->state() != QProcess::NotRunning) {
        m_pProcess->terminate();
        if (!m_pProcess->waitForFinished(graceMs)) {
            m_pProcess->kill();
            m_pProcess->waitForFinished(5000);
        }
    }
}

bool ServiceProcess::IsRunning() const {
    return m_pProcess && m_pProcess->state() == QProcess::Running;
}

bool ServiceProcess::WaitForExit(int timeoutMs, int* exitCode) {
    if (!m_pProcess)
        return false;
    // False when never started or still running after timeoutMs; a process that has already ended
    // returns at once.
    if (m_pProcess->state() != QProcess::NotRunning && !m_pProcess->waitForFinished(timeoutMs))
        return false;
    if (exitCode != nullptr)
        *exitCode = m_pProcess->exitStatus() == QProcess::NormalExit ? m_pProcess->exitCode() : -1;
    return true;
}

qint64 ServiceProcess::Pid() const {
    return m_pProcess ? m_pProcess->processId() : 0;
}

QByteArray ServiceProcess::Output() const {
    QFile file(m_workDir.path() + QLatin1Char('/') + m_strOutput);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool ServiceProcess::WaitForFile(const QString& path, int timeoutMs) {
    return WaitUntil([&] { return QFile::exists(path); }, timeoutMs);
}
