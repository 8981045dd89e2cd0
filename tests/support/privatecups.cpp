/*
 * Builds and runs a throwaway CUPS scheduler for one test. Prepare makes a temporary directory
 * under /tmp with spool, log and ppd subdirectories, a ServerBin link farm with an extra backend,
 * and the configuration filled in from the source tree's templates. StartScheduler checks that
 * configuration with cupsd -t, starts cupsd in the foreground and polls lpstat -r until it
 * answers. The queue helpers run lpadmin through RunAdmin and then wait until printers.conf shows
 * the change. Every failing step stores its reason through Fail and returns false.
 */
#include "privatecups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

namespace {

const char c_szCupsLib[] = "/usr/lib/cups";

// Writes the whole content, truncating any earlier file, and sets the permissions afterwards so
// they hold whatever the umask; a short write or a failed permission change both give false.
bool WriteText(const QString& path, const QByteArray& content,
               QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool bOk = file.write(content) == content.size();
    file.close();
    return bOk && file.setPermissions(perms);
}

// A configuration file of tools/private-cups/ with its root and ServerBin filled in; empty when
// it cannot be read.
QByteArray FromTemplate(const QString& name, const QByteArray& root) {
    // A missing template gives an empty array, which Prepare treats as a failure.
    QFile file(QStringLiteral(QUORIN_SOURCE_DIR "/tools/private-cups/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray text = file.readAll();
    text.replace("@SERVERBIN@", root + "/bin");
    text.replace("@ROOT@", root);
    return text;
}

// Whether printers.conf holds a block for `name`, and (when `uri` is not empty) whether that
// block's device URI is `uri`.
bool ConfHasQueue(const QByteArray& conf, const QString& name, const QString& uri) {
    const QByteArray open1 = "<Printer " + name.toUtf8() + ">";
    const QByteArray open2 = "<DefaultPrinter " + name.toUtf8() + ">";
    bool bInBlock = false;
    for (const QByteArray& raw : conf.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == open1 || line == open2) {
            if (uri.isEmpty())
                return true;
            bInBlock = true;
        } else if (line.startsWith("</")) {
            bInBlock = false;
        } else if (bInBlock && line == "DeviceURI " + uri.toUtf8()) {
            return true;
        }
    }
    return false;
}

} // namespace

PrivateCups::PrivateCups() = default;

// The scheduler is stopped before m_pDir's destructor removes the directory it runs in.
PrivateCups::~PrivateCups() {
    Stop();
}

// Empty before the first successful Prepare, so until then the paths below are rooted at "/", for
// example "/cups.sock".
QString PrivateCups::ServerRoot() const {
    return m_pDir ? m_pDir->path() : QString();
}
QString PrivateCups::Socket() const {
    return ServerRoot() + QStringLiteral("/cups.sock");
}
QString PrivateCups::PrintersConf() const {
    return ServerRoot() + QStringLiteral("/printers.conf");
}
QString PrivateCups::PpdDir() const {
    return ServerRoot() + QStringLiteral("/ppd/");
}
QString PrivateCups::ErrorLog() const {
    return ServerRoot() + QStringLiteral("/log/error_log");
}
QString PrivateCups::BackendDir() const {
    return ServerRoot() + QStringLiteral("/bin/backend/");
}

bool PrivateCups::Fail(const QString& error) {
    m_strError = error;
    return false;
}

// Starts from the system environment, so anything else the test set is passed on to cupsd and the
// clients.
QProcessEnvironment PrivateCups::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), Socket());
    env.insert(QStringLiteral("CUPS_SERVERROOT"), ServerRoot());
    return env;
}

qint64 PrivateCups::SchedulerPid() const {
    if (!m_pCupsd || m_pCupsd->state() != QProcess::Running)
        return 0;
    return m_pCupsd->processId();
}

// Affects only this process and the children it starts afterwards; the paths are encoded as file
// names.
void PrivateCups::ApplyToThisProcess() const {
    qputenv("CUPS_SERVER", QFile::encodeName(Socket()));
    qputenv("CUPS_SERVERROOT", QFile::encodeName(ServerRoot()));
}

stChildRun PrivateCups::RunClient(const QString& program, const QStringList& args,
                                  int timeoutMs) const {
    QProcessEnvironment env = Environment();
    // lp's "request id is" and lpstat's "scheduler is running" are matched as English text. The C
    // locale is therefore forced, and LANGUAGE is removed because it could still select a
    // translation.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("LANGUAGE"));
    // When FindSystemProgram finds nothing, the bare name is handed to RunChild as it stands.
    QString path = FindSystemProgram(program);
    if (path.isEmpty())
        path = program;
    return RunChild(path, args, env, timeoutMs);
}

stChildRun PrivateCups::RunAdmin(const QStringList& args) const {
    // Every lpadmin change here can be made twice with the same result. Now and then, in a loaded
    // sanitizer run, lpadmin has never finished: it is killed after 30 s, what it and the
    // scheduler were doing is reported, and it runs once more.
    stChildRun run = RunClient(QStringLiteral("lpadmin"), args);
    // Only a run that started and hung is repeated, and only once; a run that finished with an
    // error, or never started, is returned as it is.
    if (run.bStarted && !run.bFinished) {
        qWarning("lpadmin %s did not finish (%s); scheduler: %s; running it again",
                 qPrintable(args.join(QLatin1Char(' '))), qPrintable(run.strStuck),
                 qPrintable(ProcessState(SchedulerPid())));
        run = RunClient(QStringLiteral("lpadmin"), args);
    }
    return run;
}

bool PrivateCups::Prepare() {
    // Runs once per object. A later Start, Restart included, reuses the directory, its
    // printers.conf and the cupsd.conf written the first time, so AddDirectives after that has no
    // effect.
    if (m_pDir)
        return true;
    m_strCupsd = FindSystemProgram(QStringLiteral("cupsd"));
    if (m_strCupsd.isEmpty())
        return Fail(QStringLiteral("cupsd not found (package cups-daemon)"));

    // A short path: the socket path must stay below 108 bytes.
    auto pDir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qc-XXXXXX"));
    if (!pDir->isValid())
        return Fail(QStringLiteral("cannot create a temporary directory: ") + pDir->errorString());
    const QString r = pDir->path();
    // cupsd runs filters and backends as user lp: they must reach the directory.
    QFile::setPermissions(r, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                 QFileDevice::ExeOther);
    QDir dir(r);
    for (const char* sub : {"spool", "cache", "state", "tmp", "ppd", "log", "bin/backend"}) {
        if (!dir.mkpath(QString::fromLatin1(sub)))
            return Fail(QStringLiteral("cannot create ") + r + QLatin1Char('/') + sub);
    }
    // Whatever the test's umask: user lp runs the backends in there.
    for (const char* sub : {"bin", "bin/backend"})
        QFile::setPermissions(dir.filePath(QString::fromLatin1(sub)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                  QFileDevice::ExeOther);

    // ServerBin: a farm of links to the system's CUPS programs plus our own backend.
    const QDir lib(QString::fromLatin1(c_szCupsLib));
    // backend is skipped here because the farm's backend directory is a real one that also holds
    // quorinsocket; its entries are linked one by one below.
    for (const QString& entry : lib.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry == QLatin1String("backend"))
            continue;
        QFile::link(lib.filePath(entry), r + QStringLiteral("/bin/") + entry);
    }
    const QDir backends(lib.filePath(QStringLiteral("backend")));
    for (const QString& entry : backends.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QFile::link(backends.filePath(entry), r + QStringLiteral("/bin/backend/") + entry);
    // The vendor's network scheme: CUPS accepts "quorinsocket://" only when a backend of that
    // name exists. It prints exactly like the socket backend (which reads the URI from
    // DEVICE_URI), and lists no devices.
    const QByteArray backend = "#!/bin/sh\n"
                               "[ $# -eq 0 ] && exit 0\n"
                               "exec " +
                               QByteArray(c_szCupsLib) + "/backend/socket \"$@\"\n";
    // The script gets execute permission for group and others as well, since user lp runs it; exec
    // hands every argument on to the system's socket backend.
    if (!WriteText(r + QStringLiteral("/bin/backend/quorinsocket"), backend,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                       QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                       QFileDevice::ExeOther))
        return Fail(QStringLiteral("cannot write the quorinsocket backend"));

    // The configuration every private scheduler of this tree uses (the demo's and the
    // end-to-end scripts' too): tools/private-cups/*.conf.in, with this directory as the root
    // and the link farm above as ServerBin.
    const QByteArray rootBytes = QFile::encodeName(r);
    // Both placeholders are replaced textually; an unreadable or empty template fails the
    // preparation.
    const QByteArray cupsdConf = FromTemplate(QStringLiteral("cupsd.conf.in"), rootBytes);
    const QByteArray filesConf = FromTemplate(QStringLiteral("cups-files.conf.in"), rootBytes);
    if (cupsdConf.isEmpty() || filesConf.isEmpty())
        return Fail(QStringLiteral("cannot read the scheduler configuration templates in ") +
                    QStringLiteral(QUORIN_SOURCE_DIR "/tools/private-cups/"));
    // Directives from AddDirectives go at the end of cupsd.conf, after the template's own lines.
    if (!WriteText(r + QStringLiteral("/cupsd.conf"), cupsdConf + m_baExtraConf) ||
        !WriteText(r + QStringLiteral("/cups-files.conf"), filesConf))
        return Fail(QStringLiteral("cannot write the scheduler configuration"));
    // The directory is kept only when every step succeeded. On an earlier return, pDir's
    // destructor removes it and the next Start prepares from scratch.
    m_pDir = std::move(pDir);
    return true;
}

bool PrivateCups::Start() {
    // A stale error from an earlier call is cleared first; an already running scheduler counts as
    // success without touching the directory.
    m_strError.clear();
    if (IsRunning())
        return true;
    if (!Prepare())
        return false;
    return StartScheduler();
}

bool PrivateCups::StartScheduler() {
    const QString r = ServerRoot();
    const QStringList confArgs = {QStringLiteral("-c"), r + QStringLiteral("/cupsd.conf"),
                                  QStringLiteral("-s"), r + QStringLiteral("/cups-files.conf")};
    // The configuration check takes well under a second, but now and then it never finishes:
    // it is killed after 30 s and run once more before the start counts as failed.
    stChildRun check;
    // At most two runs. A run that finished, with any result, ends the loop, and only a success
    // lets the start go on.
    for (int iTry = 0; iTry < 2; ++iTry) {
        check = RunChild(m_strCupsd, QStringList{QStringLiteral("-t")} + confArgs, Environment(),
                         30000);
        if (check.bFinished)
            break;
    }
    if (!check.Ok())
        return Fail(QStringLiteral("cupsd -t: ") + check.Describe());

    m_pCupsd = std::make_unique<ChildProcess>();
    // With a launcher {L, a}, the command becomes "L a cupsd -f -c R/cupsd.conf -s
    // R/cups-files.conf"; without one, cupsd is started directly.
    if (m_launcher.isEmpty()) {
        m_pCupsd->setProgram(m_strCupsd);
        m_pCupsd->setArguments(QStringList{QStringLiteral("-f")} + confArgs);
    } else {
        m_pCupsd->setProgram(m_launcher.first());
        m_pCupsd->setArguments(m_launcher.mid(1) + QStringList{m_strCupsd, QStringLiteral("-f")} +
                               confArgs);
    }
    m_pCupsd->setProcessEnvironment(Environment());
    m_pCupsd->setStandardInputFile(QProcess::nullDevice());
    // stdout and stderr both append to log/cupsd.out, which keeps the output of earlier starts in
    // the same directory.
    m_pCupsd->setStandardOutputFile(r + QStringLiteral("/log/cupsd.out"), QIODevice::Append);
    m_pCupsd->setStandardErrorFile(r + QStringLiteral("/log/cupsd.out"), QIODevice::Append);
    m_pCupsd->start();
    if (!m_pCupsd->waitForStarted(10000)) {
        m_pCupsd.reset();
        return Fail(QStringLiteral("cupsd did not start"));
    }

    // Up to 200 rounds of an lpstat probe and a 100 ms sleep. The failure message's 20 s counts
    // only the sleeps; each lpstat may take up to 5 s more.
    for (int i = 0; i < 200; ++i) {
        // waitForFinished(0) lets a pending exit be noticed. A scheduler that died is reported
        // together with whatever error_log holds.
        if (m_pCupsd->state() != QProcess::Running || m_pCupsd->waitForFinished(0)) {
            QFile log(ErrorLog());
            log.open(QIODevice::ReadOnly);
            const QString text = QString::fromLocal8Bit(log.readAll());
            m_pCupsd.reset();
            return Fail(QStringLiteral("cupsd ended at start: ") + text);
        }
        const stChildRun status = RunClient(QStringLiteral("lpstat"), {QStringLiteral("-r")}, 5000);
        // Only this text counts; an lpstat that fails or reports the scheduler down just leads to
        // another round.
        if (status.baOut.contains("scheduler is running"))
            return true;
        QThread::msleep(100);
    }
    // Stop ends the scheduler that never answered, so no process is left behind with the error.
    Stop();
    return Fail(QStringLiteral("scheduler not running after 20 s"));
}

void PrivateCups::Stop() {
    if (!m_pCupsd)
        return;
    // terminate sends SIGTERM and kill sends SIGKILL; a process that already ended is just
    // released.
    if (m_pCupsd->state() != QProcess::NotRunning) {
        m_pCupsd->terminate();
        if (!m_pCupsd->waitForFinished(10000)) {
            m_pCupsd->kill();
            m_pCupsd->waitForFinished(5000);
        }
    }
    m_pCupsd.reset();
}

bool PrivateCups::Restart() {
    Stop();
    return Start();
}

bool PrivateCups::IsRunning() const {
    return m_pCupsd && m_pCupsd->state() == QProcess::Running;
}

// The file is read afresh on each call, which the WaitUntil polls below rely on.
QByteArray PrivateCups::ReadPrintersConf() const {
    QFile file(PrintersConf());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool PrivateCups::AddQueue(const QString& name, const QString& deviceUri, const QString& ppdPath) {
    // -E placed after -p enables the queue and lets it accept jobs.
    const stChildRun run =
        RunAdmin({QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"), deviceUri,
                  QStringLiteral("-P"), ppdPath});
    if (!run.Ok())
        return Fail(QStringLiteral("lpadmin -p ") + name + QStringLiteral(": ") + run.Describe());
    // The file itself is polled until it holds a block for name whose DeviceURI equals deviceUri,
    // or until WaitUntil gives up.
    if (!WaitUntil([&] { return ConfHasQueue(ReadPrintersConf(), name, deviceUri); }, 10000))
        return Fail(QStringLiteral("printers.conf does not list ") + name);
    return true;
}

bool PrivateCups::SetDeviceUri(const QString& name, const QString& deviceUri) {
    const stChildRun run = RunAdmin({QStringLiteral("-p"), name, QStringLiteral("-v"), deviceUri});
    if (!run.Ok())
        return Fail(QStringLiteral("lpadmin -v ") + deviceUri + QStringLiteral(": ") +
                    run.Describe());
    if (!WaitUntil([&] { return ConfHasQueue(ReadPrintersConf(), name, deviceUri); }, 10000))
        return Fail(QStringLiteral("printers.conf does not hold the new URI of ") + name);
    return true;
}

bool PrivateCups::SetDefault(const QString& name) {
    const stChildRun run = RunAdmin({QStringLiteral("-d"), name});
    if (!run.Ok())
        return Fail(QStringLiteral("lpadmin -d ") + name + QStringLiteral(": ") + run.Describe());
    // The default block is found by plain substring search, not through ConfHasQueue.
    const QByteArray tag = "<DefaultPrinter " + name.toUtf8() + ">";
    if (!WaitUntil([&] { return ReadPrintersConf().contains(tag); }, 10000))
        return Fail(QStringLiteral("printers.conf has no default block for ") + name);
    return true;
}

bool PrivateCups::RemoveQueue(const QString& name) {
    const stChildRun run = RunAdmin({QStringLiteral("-x"), name});
    if (!run.Ok())
        return Fail(QStringLiteral("lpadmin -x ") + name + QStringLiteral(": ") + run.Describe());
    // An empty URI makes any block of that name count, so the wait ends only when none is left.
    if (!WaitUntil([&] { return !ConfHasQueue(ReadPrintersConf(), name, QString()); }, 10000))
        return Fail(QStringLiteral("printers.conf still lists ") + name);
    return true;
}

bool PrivateCups::SubmitRawJob(const QString& queue, const QByteArray& data, QString* jobId) {
    // The job file lies in the scheduler's own tmp directory and is removed when file goes out of
    // scope, after lp has returned.
    QTemporaryFile file(ServerRoot() + QStringLiteral("/tmp/job-XXXXXX"));
    if (!file.open())
        return Fail(QStringLiteral("cannot write the job file"));
    file.write(data);
    // Flushed so that lp reads all the data from the file.
    file.flush();
    const stChildRun run =
        RunClient(QStringLiteral("lp"), {QStringLiteral("-o"), QStringLiteral("raw"),
                                         QStringLiteral("-d"), queue, file.fileName()});
    if (!run.Ok())
        return Fail(QStringLiteral("lp -d ") + queue + QStringLiteral(": ") + run.Describe());
    // "request id is QUEUE-7 (1 file(s))"
    const QString out = QString::fromUtf8(run.baOut);
    const QString marker = QStringLiteral("request id is ");
    // For "request id is KP4410-7 (1 file(s))", the marker starts at 0, the id at 14 and the next
    // space is at 22, so mid(14, 8) gives "KP4410-7". With no space after the id, the rest of the
    // output is taken.
    const int iStart = out.indexOf(marker);
    if (iStart < 0)
        return Fail(QStringLiteral("unexpected lp output: ") + out);
    const int iEnd = out.indexOf(QLatin1Char(' '), iStart + marker.size());
    if (jobId != nullptr)
        *jobId = out.mid(iStart + marker.size(), iEnd < 0 ? -1 : iEnd - (iStart + marker.size()));
    return true;
}

bool PrivateCups::Cancel(const QString& jobId) {
    const stChildRun run = RunClient(QStringLiteral("cancel"), {jobId});
    if (!run.Ok())
        return Fail(QStringLiteral("cancel ") + jobId + QStringLiteral(": ") + run.Describe());
    return true;
}
