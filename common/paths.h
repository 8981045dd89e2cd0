// Every fixed path of the product lives here.
//
// The install root defaults to "/opt/quorin/quorin-printer-q381/"; the environment variable
// QUORIN_Q381_ROOT replaces it (tests, demos). The CUPS configuration directory defaults to
// "/etc/cups"; CUPS's own variable CUPS_SERVERROOT replaces it. The directory of the node
// exporter's text files defaults to Debian's "/var/lib/prometheus/node-exporter/";
// QUORIN_Q381_NODE_EXPORTER_DIR replaces it.
#pragma once

#include <QString>

namespace QuorinPaths {

// Which of the two programs this process is; selects the log directory, the log prefix and the
// process guard's variant.
enum class enProgram { Service, Tool };

void SetProgram(enProgram program);
enProgram Program();

// Directories end with a "/".
QString InstallRoot(); // "/opt/quorin/quorin-printer-q381/"
QString CfgDir();      // InstallRoot() + "cfg/"
QString LogDir();      // InstallRoot() + "log/"
QString TempDir();     // InstallRoot() + "temp/"
QString ToolDir();     // InstallRoot() + "tool/"
QString BinDir();      // InstallRoot() + "bin/"

QString CupsDir();          // "/etc/cups" (no trailing slash, as CUPS names it)
QString CupsPrintersConf(); // CupsDir() + "/printers.conf"
QString CupsPpdDir();       // CupsDir() + "/ppd/"

QString HeartbeatFile();                 // CfgDir() + "service.hb"
QString PrinterListFile();               // CfgDir() + "printerlist.ini"
QString StatusFile(const QString& name); // CfgDir() + name + ".dat"
QString FirmwareProgram();               // BinDir() + "quorinQ381FW"
QString HistoryFile();                   // CfgDir() + "history.db"

QString NodeExporterDir(); // "/var/lib/prometheus/node-exporter/"

// Log directory and file prefix of the current program.
QString ProgramLogDir();
QString ProgramLogPrefix();

} // namespace QuorinPaths
