/*
 * Ties a temporary install root, a private scheduler, the service and tool processes and printer
 * simulators together, with Fail() keeping the reason of the latest failure for Error(). The order
 * is Start() (scheduler, then each printer's simulator and queue), then StartService() and
 * StartTool() as needed. Both programs get Environment(), so a root set with SetRoot() before they
 * start is the one they use. The reading helpers only read logs, status files and output files.
 */
#include "servicerig.h"

#include "childprocess.h"
#include "fixtures.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// Returns the text from up to 200 characters before the first match, at most 4000 characters, so a
// match at character 50 starts at 0; empty when nothing matched.
QString Sanitized(const QByteArray& out) {
    static const QRegularExpression re(
        QStringLiteral("ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|"
                       "WARNING: ThreadSanitizer|Segmentation fault|Aborted"));
    const QString text = QString::fromUtf8(out);
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? text.mid(qMax(0, m.capturedStart() - 200), 4000) : QString();
}

// Entries of a program's working directory other than its link and its output.
QStringList Strays(const ServiceProcess& process, const QString& label) {
    QStringList stray;
    const QStringList entries =
        QDir(process.WorkDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Hidden entries count too; the link is recognised only by its prefix, so any entry starting
    // with that prefix is left out.
    for (const QString& f : entries)
        if (!f.startsWith(process.LinkPrefix()) && f != process.OutputName())
            stray << label + f;
    return stray;
}

} // namespace

// Initialising m_strRoot from m_root relies on m_root being declared before it in the class.
ServiceRig::ServiceRig() : m_strRoot(m_root.Path()) {
    m_tool.SetTool({QStringLiteral("-hide")});
}

ServiceRig::~ServiceRig() {
    StopTool();
    m_service.Stop();
}

bool ServiceRig::Fail(const QString& error) {
    m_strError = error;
    return false;
}

bool ServiceRig::Start(const QList<stRigPrinter>& printers) {
    if (!m_root.IsValid())
        return Fail(QStringLiteral("no temporary install root"));
    // The scheduler must run before queues are added; the loop stops at the first failing printer,
    // and printers started before it keep running.
    if (!m_cups.Start())
        return Fail(m_cups.LastError());
    for (const stRigPrinter& printer : printers)
        if (!AddPrinter(printer))
            return false;
    return true;
}

bool ServiceRig::AddQueue(const QString& name, const QString& address, bool bFrame) {
    const QString ppd = Fixtures::Ppd(
        QString::fromLatin1(bFrame ? Fixtures::c_szPpdKP4410 : Fixtures::c_szPpdLowerCaseQuoted));
    if (!m_cups.AddQueue(name, QStringLiteral("socket://%1:9100").arg(address), ppd))
        return Fail(m_cups.LastError());
    return true;
}

bool ServiceRig::AddPrinter(const stRigPrinter& printer) {
    if (!printer.pSim->Start(printer.commands))
        return Fail(QStringLiteral("the simulator did not start: ") + Why(*printer.pSim));
    return AddQueue(printer.strQueue, printer.pSim->Address(), printer.bFrame);
}

QProcessEnvironment ServiceRig::Environment() const {
    QProcessEnvironment env = m_cups.Environment();
    env.insert(QStringLiteral("QUORIN_Q381_ROOT"), m_strRoot);
    env.insert(QStringLiteral("QUORIN_Q381_LOG"), QStringLiteral("1"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Removing LANGUAGE leaves LANG and LC_ALL as the only locale settings passed.
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

// The launcher is read only when the scheduler and service start, so this must come first; the
// tool is not affected.
void ServiceRig::SetLauncher(const QStringList& launcher, const QString& systemBus) {
    m_cups.SetLauncher(launcher);
    m_service.SetLauncher(launcher);
    m_service.SetSystemBus(systemBus);
}

bool ServiceRig::StartService() {
    if (!m_service.Start(Environment()))
        return Fail(QStringLiteral("the service did not start"));
    return true;
}

bool ServiceRig::StartTool() {
    if (!m_tool.Start(Environment()))
        return Fail(QStringLiteral("the tool did not start"));
    return true;
}

QByteArray ServiceRig::ServiceLog() const {
    return TestFiles::ReadAllIn(m_strRoot + QStringLiteral("log"), QStringLiteral("log_srv"));
}

QByteArray ServiceRig::ToolLog() const {
    return TestFiles::ReadAllIn(m_strRoot + QStringLiteral("tool"), QStringLiteral("log_tool"));
}

QByteArray ServiceRig::ReadStatus(const QString& name) const {
    return TestFiles::Read(StatusPath(name));
}

ino_t ServiceRig::StatusInode(const QString& name) const {
    struct stat st;
    // 0 when stat() fails, such as before the first write; a new inode shows the file was
    // replaced, not rewritten in place.
    return ::stat(QFile::encodeName(StatusPath(name)).constData(), &st) == 0 ? st.st_ino : 0;
}

// Searches the tool log backwards for the key with its leading space, so queue "A" does not match
// "BA: toner=". A hit counts only on a line with " row " before it and " status=" after it;
// otherwise the search goes on before that hit. "... row 1 A: toner=40 status=Ready" gives toner
// "40" and status "Ready".
stToolRow ServiceRig::LastRow(const QString& name) const {
    stToolRow row;
    const QString log = QString::fromUtf8(ToolLog());
    const QString key = QLatin1Char(' ') + name + QStringLiteral(": toner=");
    int at = log.lastIndexOf(key);
    while (at >= 0) {
        // "row N NAME: toner=T status=S" up to the line end.
        const int lineStart = log.lastIndexOf(QLatin1Char('\n'), at) + 1;
        const int lineEnd = log.indexOf(QLatin1Char('\n'), at);
        // A last line without a newline runs to the end of the log.
        const QString line = log.mid(lineStart, lineEnd < 0 ? -1 : lineEnd - lineStart);
        const int rowAt = line.indexOf(QStringLiteral(" row "));
        const int tonerAt = line.indexOf(key);
        const int statusAt = line.indexOf(QStringLiteral(" status="), tonerAt);
        if (rowAt >= 0 && tonerAt > rowAt && statusAt > tonerAt) {
            row.bFound = true;
            row.strToner = line.mid(tonerAt + key.size(), statusAt - tonerAt - key.size());
            // 8 is the length of " status=".
            row.strStatus = line.mid(statusAt + 8).trimmed();
            return row;
        }
        at = at > 0 ? log.lastIndexOf(key, at - 1) : -1;
    }
    return row;
}

bool ServiceRig::WaitForRow(const QString& name, const QString& status, const QString& toner,
                            int timeoutMs) const {
    // Each check re-reads the whole tool log; an empty toner compares only the status.
    return WaitUntil(
        [&] {
            const stToolRow row = LastRow(name);
            return row.bFound && row.strStatus == status &&
                   (toner.isEmpty() || row.strToner == toner);
        },
        timeoutMs, 200);
}

QString ServiceRig::Reports() const {
    // The tool's output is searched only when the service's has no match, so at most one excerpt
    // is returned.
    QString r = Sanitized(m_service.Output());
    if (r.isEmpty())
        r = Sanitized(m_tool.Output());
    return r;
}

QStringList ServiceRig::StrayFiles() const {
    return Strays(m_service, QStringLiteral("service:")) + Strays(m_tool, QStringLiteral("tool:"));
}

// Each part is its last 3000 bytes, so the message stays bounded.
QString ServiceRig::Why() const {
    return QStringLiteral("service output:\n") + QString::fromUtf8(m_service.Output().right(3000)) +
           QStringLiteral("\nservice log tail:\n") + QString::fromUtf8(ServiceLog().right(3000)) +
           QStringLiteral("\ntool log tail:\n") + QString::fromUtf8(ToolLog().right(3000)) +
           QStringLiteral("\ntool output:\n") + QString::fromUtf8(m_tool.Output().right(3000));
}

QString ServiceRig::Why(const SimPrinter& sim) const {
    return sim.Diagnostics() + QStringLiteral("\nservice output:\n") +
           QString::fromUtf8(m_service.Output().right(6000));
}

QByteArray ServiceRig::ReadFile(const QString& path) const {
    return TestFiles::Read(path);
}

bool ServiceRig::WriteFile(const QString& path, const QByteArray& data) {
    return TestFiles::Write(path, data);
}
