/*
 * Sets up one fault case from a private CUPS scheduler, a temporary install root, the service
 * process and, when asked, the tool process, then reads back what those programs logged and
 * printed. Start has to succeed before AddQueue. Environment gives StartService and StartTool the
 * same root and logging settings, so both programs work in one install root. The tool writes its
 * output to tool.out in its own temporary directory, and Reports, StrayFiles and Why read that
 * file together with the log directories under the root. A failing step stores its reason through
 * Fail, and Error returns it.
 */
#include "faultrig.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>

namespace {

QString ToolProgram() {
    return QStringLiteral(QUORIN_BINARY_DIR "/tool/printer-tool");
}

// Joins every file named prefix* in name order. Files that cannot be opened are skipped, and a
// missing directory gives an empty result.
QByteArray ReadAllIn(const QString& dir, const QString& prefix) {
    QByteArray all;
    const QStringList files =
        QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        QFile file(dir + QLatin1Char('/') + f);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

QString Sanitized(const QByteArray& out) {
    static const QRegularExpression re(
        QStringLiteral("ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|"
                       "WARNING: ThreadSanitizer|Segmentation fault|Aborted"));
    const QString text = QString::fromUtf8(out);
    const QRegularExpressionMatch m = re.match(text);
    // The excerpt begins 200 characters before the first match, clamped at 0, and is at most 4000
    // long. For a match at offset 50 it begins at 0.
    return m.hasMatch() ? text.mid(qMax(0, m.capturedStart() - 200), 4000) : QString();
}

} // namespace

// The root path is copied once here. SetRoot can replace it, and Environment and the log readers
// then use the new value.
FaultRig::FaultRig() : m_strRoot(m_root.Path()) {}

FaultRig::~FaultRig() {
    // The tool is stopped first, and only then the service.
    StopTool();
    m_service.Stop();
}

bool FaultRig::Fail(const QString& error) {
    m_strError = error;
    return false;
}

bool FaultRig::Start() {
    if (!m_root.IsValid() || !m_toolDir.isValid())
        return Fail(QStringLiteral("no temporary directory"));
    if (!m_cups.Start())
        return Fail(m_cups.LastError());
    return true;
}

bool FaultRig::AddQueue(const QString& name, const QString& address, bool bFrame) {
    const QString ppd = Fixtures::Ppd(
        QString::fromLatin1(bFrame ? Fixtures::c_szPpdKP4410 : Fixtures::c_szPpdLowerCaseQuoted));
    if (!m_cups.AddQueue(name, QStringLiteral("socket://%1:9100").arg(address), ppd))
        return Fail(m_cups.LastError());
    return true;
}

QProcessEnvironment FaultRig::Environment() const {
    QProcessEnvironment env = m_cups.Environment();
    // Both programs get the current m_strRoot, so SetRoot has to come before either one starts.
    env.insert(QStringLiteral("QUORIN_Q381_ROOT"), m_strRoot);
    env.insert(QStringLiteral("QUORIN_Q381_LOG"), QStringLiteral("1"));
    // The locale is fixed and LANGUAGE removed, so logged text does not depend on the caller's
    // locale settings.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

bool FaultRig::StartService() {
    if (!m_service.Start(Environment()))
        return Fail(QStringLiteral("the service did not start"));
    return true;
}

bool FaultRig::StartTool() {
    // Ends any earlier tool before m_pTool is replaced.
    StopTool();
    // A name of its own, so tools of tests running in parallel never meet the single-copy guard.
    static int s_iCount = 0;
    const QString link =
        m_toolDir.path() +
        QStringLiteral("/qtool%1_%2").arg(QCoreApplication::applicationPid()).arg(++s_iCount);
    // QFile::link fails when the link name already exists, so a leftover link of the same name is
    // removed first.
    QFile::remove(link);
    if (!QFile::link(QFileInfo(ToolProgram()).absoluteFilePath(), link))
        return Fail(QStringLiteral("cannot link the tool"));
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), m_toolDir.path());
    m_pTool.reset(new ChildProcess());
    m_pTool->setProgram(link);
    m_pTool->setArguments({QStringLiteral("-hide")});
    m_pTool->setProcessEnvironment(env);
    m_pTool->setWorkingDirectory(m_toolDir.path());
    m_pTool->setStandardInputFile(QProcess::nullDevice());
    // Output and errors share one file opened for append, so output from every tool start builds
    // up in tool.out.
    m_pTool->setStandardOutputFile(m_toolDir.path() + QStringLiteral("/tool.out"),
                                   QIODevice::Append);
    m_pTool->setStandardErrorFile(m_toolDir.path() + QStringLiteral("/tool.out"),
                                  QIODevice::Append);
    m_pTool->start();
    if (!m_pTool->waitForStarted(10000))
        return Fail(QStringLiteral("the tool did not start"));
    return true;
}

void FaultRig::StopTool() {
    if (!m_pTool)
        return;
    if (m_pTool->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_pTool->processId()), SIGTERM);
        if (!m_pTool->waitForFinished(5000)) {
            m_pTool->kill();
            m_pTool->waitForFinished(5000);
        }
    }
    // The process object is dropped even when the last wait timed out.
    m_pTool.reset();
}

bool FaultRig::ToolRunning() const {
    return m_pTool && m_pTool->state() == QProcess::Running;
}

qint64 FaultRig::ToolPid() const {
    // Returns 0 when no tool was started.
    return m_pTool ? m_pTool->processId() : 0;
}

QByteArray FaultRig::ServiceLog() const {
    return ReadAllIn(m_strRoot + QStringLiteral("log"), QStringLiteral("log_srv"));
}

QByteArray FaultRig::ToolLog() const {
    return ReadAllIn(m_strRoot + QStringLiteral("tool"), QStringLiteral("log_tool"));
}

stToolRow FaultRig::LastRow(const QString& name) const {
    stToolRow row;
    const QString log = QString::fromUtf8(ToolLog());
    const QString key = QLatin1Char(' ') + name + QStringLiteral(": toner=");
    // Searches from the last occurrence of " NAME: toner=" back toward the start. An occurrence
    // whose line lacks " row " before it or " status=" after it is skipped in favour of the one
    // before.
    int at = log.lastIndexOf(key);
    while (at >= 0) {
        // "row N NAME: toner=T status=S" up to the line end.
        const int lineStart = log.lastIndexOf(QLatin1Char('\n'), at) + 1;
        const int lineEnd = log.indexOf(QLatin1Char('\n'), at);
        const QString line = log.mid(lineStart, lineEnd < 0 ? -1 : lineEnd - lineStart);
        const int rowAt = line.indexOf(QStringLiteral(" row "));
        const int tonerAt = line.indexOf(key);
        const int statusAt = line.indexOf(QStringLiteral(" status="), tonerAt);
        if (rowAt >= 0 && tonerAt > rowAt && statusAt > tonerAt) {
            row.bFound = true;
            row.strToner = line.mid(tonerAt + key.size(), statusAt - tonerAt - key.size());
            // 8 is the length of " status=". The status runs to the line end, trimmed.
            row.strStatus = line.mid(statusAt + 8).trimmed();
            return row;
        }
        // At offset 0 there is nothing earlier to search, so the loop ends.
        at = at > 0 ? log.lastIndexOf(key, at - 1) : -1;
    }
    return row;
}

bool FaultRig::WaitForRow(const QString& name, const QString& status, const QString& toner,
                          int timeoutMs) const {
    return WaitUntil(
        [&] {
            const stToolRow row = LastRow(name);
            // An empty toner accepts any toner text.
            return row.bFound && row.strStatus == status &&
                   (toner.isEmpty() || row.strToner == toner);
        },
        timeoutMs, 200);
}

QString FaultRig::Reports() const {
    QString r = Sanitized(m_service.Output());
    // tool.out is read only when the service output has no match, so at most one report comes
    // back.
    if (r.isEmpty())
        r = Sanitized(ReadFile(m_toolDir.path() + QStringLiteral("/tool.out")));
    return r;
}

QStringList FaultRig::StrayFiles() const {
    QStringList stray;
    const QStringList svc =
        QDir(m_service.WorkDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& f : svc)
        if (!f.startsWith(QStringLiteral("qsvc")) && f != QStringLiteral("service.out"))
            stray << QStringLiteral("service:") + f;
    const QStringList tool =
        QDir(m_toolDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& f : tool)
        if (!f.startsWith(QStringLiteral("qtool")) && f != QStringLiteral("tool.out"))
            stray << QStringLiteral("tool:") + f;
    return stray;
}

QString FaultRig::Why() const {
    // Each section holds only the last 3000 bytes of its source.
    return QStringLiteral("service output:\n") + QString::fromUtf8(m_service.Output().right(3000)) +
           QStringLiteral("\nservice log tail:\n") + QString::fromUtf8(ServiceLog().right(3000)) +
           QStringLiteral("\ntool log tail:\n") + QString::fromUtf8(ToolLog().right(3000)) +
           QStringLiteral("\ntool output:\n") +
           QString::fromUtf8(ReadFile(m_toolDir.path() + QStringLiteral("/tool.out")).right(3000));
}

QByteArray FaultRig::ReadFile(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool FaultRig::WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Fails on an open error and on a short write.
    return file.write(data) == data.size();
}
