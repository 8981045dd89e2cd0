// The configuration side of the default CupsAccess: the supported CUPS queues read from the
// scheduler's files (printers.conf and the queues' PPDs under the CUPS server root).
#include "cupsaccess_ipp.h"

#include "deviceuri.h"
#include "paths.h"

#include <QFile>
#include <QTextCodec>

namespace {

// Case-insensitive prefix test, so "<printer", "<Printer" and "<PRINTER" all match, as do keyword
// lines such as "*modelname".
bool StartsWithCI(const QString& text, const char* prefix) {
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// A queue name becomes part of file paths (status files); names that could leave the
// configuration directory are not taken.
bool IsUsableQueueName(const QString& name) {
    // Only the empty name, a name holding a slash or a NUL, and the exact names "." and ".." are
    // refused; "..x" or "a.b" pass.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

// Reads printers.conf as a small state machine. An opening Printer or DefaultPrinter tag starts a
// fresh record, and a DeviceURI line fills its connection fields. The closing tag emits the record
// only when it has a name, a URI that DeviceUri::Parse accepted, and a name that passes
// IsUsableQueueName. With bCheckDriver the queue also needs a PPD whose model is listed. If
// neither file can be opened, the list is empty.
QList<stPrinterInfo> CupsAccessIpp::ReadQueueConfig(bool bCheckDriver) {
    QList<stPrinterInfo> listResult;
    stPrinterInfo stCurrent;
    InitStPrinterInfo(stCurrent);

    QFile file(QuorinPaths::CupsPrintersConf());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // When printers.conf cannot be opened, the same path with ".O" appended is tried; only
        // when both fail is the result empty.
        file.setFileName(QuorinPaths::CupsPrintersConf() + QStringLiteral(".O"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return listResult;
    }

    QTextCodec* pCodec = QTextCodec::codecForName("utf-8");
    while (!file.atEnd()) {
        // Trimming lets indented lines match the prefix tests and removes the line end, so the
        // closing '>' is the last character when the name is cut out below.
        const QByteArray baLine = file.readLine().trimmed();
        const QString strLine = pCodec->toUnicode(baLine);

        if (StartsWithCI(strLine, "<Printer") || StartsWithCI(strLine, "<DefaultPrinter")) {
            // Each opening tag resets the record, so fields of an earlier printer that had no
            // closing tag do not carry over into this one.
            InitStPrinterInfo(stCurrent);
            const int iSpace = strLine.indexOf(QLatin1Char(' '));
            if (iSpace >= 0) {
                // The name is the text between the first space and the last character. Example:
                // "<Printer Office 2>" has size 18 and its space at 8, so iLen = 18 - 1 - 9 = 8,
                // giving "Office 2". "<Printer >" gives 0, leaving the name empty, so the record
                // is dropped at its closing tag.
                const int iLen = strLine.size() - 1 - (iSpace + 1);
                if (iLen > 0)
                    stCurrent.strName = strLine.mid(iSpace + 1, iLen);
            }
        } else if (StartsWithCI(strLine, "</Printer>") ||
                   StartsWithCI(strLine, "</DefaultPrinter>")) {
            // The closing tag does not clear the record; only the next opening tag does.
            if (!stCurrent.strName.isEmpty() && !stCurrent.strURI.isEmpty() &&
                IsUsableQueueName(stCurrent.strName)) {
                if (!bCheckDriver) {
                    listResult.append(stCurrent);
                } else if (QueueDriverModel(stCurrent.strName, stCurrent.enType)) {
                    listResult.append(stCurrent);
                }
            }
        } else if (StartsWithCI(strLine, "DeviceURI")) {
            const int iSpace = strLine.indexOf(QLatin1Char(' '));
            if (iSpace < 0)
                continue;
            // Everything after the first space is the URI, further spaces included. A URI that
            // Parse rejects leaves strURI unset, so the queue is left out at its closing tag.
            const QString strURI = strLine.mid(iSpace + 1);
            DeviceUri::stTarget target;
            if (DeviceUri::Parse(strURI, target)) {
                stCurrent.iConnectType = target.iConnectType;
                stCurrent.strPort = target.strPort;
                stCurrent.strURI = strURI;
            }
        }
    }
    file.close();
    return listResult;
}

// Reads the queue's PPD and succeeds at the first *ModelName line whose unquoted value matches a
// c_stModelInfoList entry, ignoring case. strModel is written only on that success. A missing,
// unreadable or unmatched PPD gives false.
bool CupsAccessIpp::QueueDriverModel(const QString& strName, QString& strModel) {
    QFile file(QuorinPaths::CupsPpdDir() + strName + QStringLiteral(".ppd"));
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        QByteArray baLine = file.readLine();
        // Text after a NUL byte is dropped. Latin-1 decoding maps every remaining byte to one
        // character, so no line fails to decode.
        const int iNul = baLine.indexOf('\0');
        if (iNul >= 0)
            baLine.truncate(iNul);
        const QString strLine = QString::fromLatin1(baLine);
        if (!StartsWithCI(strLine, "*ModelName"))
            continue;
        // Example: *ModelName: "Model X" gives the parts "*ModelName" and the quoted value. Only
        // part 1 is used, so a value that itself holds a colon is cut at that colon.
        const QStringList parts = strLine.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        QString strValue = parts.at(1).trimmed();
        if (strValue.startsWith(QLatin1Char('"')))
            strValue.remove(0, 1);
        if (strValue.endsWith(QLatin1Char('"')))
            strValue.chop(1);
        for (int i = 0; i < c_iModelInfoCount; ++i) {
            if (strValue.compare(c_stModelInfoList[i].strModelName, Qt::CaseInsensitive) == 0) {
                strModel = strValue;
                file.close();
                return true;
            }
        }
    }
    file.close();
    return false;
}
