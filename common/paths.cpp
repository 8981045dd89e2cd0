/*
 * Builds the product's fixed paths on each call from environment variables or built-in defaults,
 * and records which program this process runs as for the log-location helpers. Nothing is cached,
 * so a changed variable is seen by the next call.
 */
#include "paths.h"

#include <QByteArray>
#include <atomic>

namespace QuorinPaths {

namespace {
// Service until SetProgram says otherwise; atomic so any thread can read it without a lock.
std::atomic<enProgram> s_enProgram{enProgram::Service};

const char c_szDefaultRoot[] = "/opt/quorin/quorin-printer-q381/";
const char c_szDefaultCups[] = "/etc/cups";
const char c_szDefaultNodeExporter[] = "/var/lib/prometheus/node-exporter/";

QString EnvDir(const char* name, const char* fallback, bool trailingSlash) {
    // An unset and an empty variable both fall back to the default.
    QString dir = QString::fromLocal8Bit(qgetenv(name));
    if (dir.isEmpty())
        dir = QString::fromLatin1(fallback);
    // With trailingSlash, one slash is added only when missing, so /x becomes /x/; doubled slashes
    // already there are kept.
    if (trailingSlash && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    if (!trailingSlash) {
        // Without it, every trailing slash goes, so /x// becomes /x, but a lone / is kept as the
        // root.
        while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
    }
    return dir;
}
} // namespace

void SetProgram(enProgram program) {
    s_enProgram.store(program);
}
enProgram Program() {
    return s_enProgram.load();
}

QString InstallRoot() {
    return EnvDir("QUORIN_Q381_ROOT", c_szDefaultRoot, true);
}
QString CfgDir() {
    return InstallRoot() + QStringLiteral("cfg/");
}
QString LogDir() {
    return InstallRoot() + QStringLiteral("log/");
}
QString TempDir() {
    return InstallRoot() + QStringLiteral("temp/");
}
QString ToolDir() {
    return InstallRoot() + QStringLiteral("tool/");
}
QString BinDir() {
    return InstallRoot() + QStringLiteral("bin/");
}

QString CupsDir() {
    return EnvDir("CUPS_SERVERROOT", c_szDefaultCups, false);
}
QString CupsPrintersConf() {
    return CupsDir() + QStringLiteral("/printers.conf");
}
QString CupsPpdDir() {
    return CupsDir() + QStringLiteral("/ppd/");
}

QString HeartbeatFile() {
    return CfgDir() + QStringLiteral("service.hb");
}
QString PrinterListFile() {
    return CfgDir() + QStringLiteral("printerlist.ini");
}
QString StatusFile(const QString& name) {
    return CfgDir() + name + QStringLiteral(".dat");
}
QString FirmwareProgram() {
    return BinDir() + QStringLiteral("quorinQ381FW");
}

QString HistoryFile() {
    return CfgDir() + QStringLiteral("history.db");
}

QString NodeExporterDir() {
    return EnvDir("QUORIN_Q381_NODE_EXPORTER_DIR", c_szDefaultNodeExporter, true);
}

QString ProgramLogDir() {
    // Anything but Tool, including the default Service, logs under LogDir.
    return Program() == enProgram::Tool ? ToolDir() : LogDir();
}
QString ProgramLogPrefix() {
    return Program() == enProgram::Tool ? QStringLiteral("log_tool") : QStringLiteral("log_srv");
}

} // namespace QuorinPaths
