#include "printerlistfile.h"

#include "paths.h"
#include "utilthreadbase.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace {

template <typename SameRecord>
bool ListChanged(const QList<stPrinterManager>& listHeld, const QList<stPrinterInfo>& listNew,
                 SameRecord sameRecord) {
    if (listHeld.size() != listNew.size())
        return true;
    for (int i = 0; i < listNew.size(); ++i) {
        if (!sameRecord(listHeld.at(i).stInfo, listNew.at(i)))
            return true;
    }
    return false;
}

} // namespace

void WritePrinterListFile(const QList<stPrinterInfo>& list, bool bForce) {
    UtilThreadBase::MakePathExist(QuorinPaths::CfgDir());
    const QString strPath = QuorinPaths::PrinterListFile();
    // A link in the list file's place is removed rather than followed by the mode change and
    // the write: the service writes nothing outside its own directory.
    if (QFileInfo(strPath).isSymLink())
        QFile::remove(strPath);
    // Readable by every user's tool, writable by the service only. Set in-process, and only when
    // it differs: the manager comes here every few seconds, and an idle service starts no
    // program.
    const QByteArray baPath = QFile::encodeName(strPath);
    struct stat stFile;
    if (::lstat(baPath.constData(), &stFile) == 0 && S_ISREG(stFile.st_mode) &&
        (stFile.st_mode & 07777) != 0644)
        ::chmod(baPath.constData(), 0644);
    if (!bForce && QFile::exists(strPath))
        return;

    QSettings settings(strPath, QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    settings.beginGroup(QStringLiteral("Main"));
    settings.setValue(QStringLiteral("Count"), list.size());
    settings.endGroup();
    for (int i = 0; i < list.size(); ++i) {
        const stPrinterInfo& info = list.at(i);
        settings.beginGroup(QStringLiteral("printer_%1").arg(i));
        settings.setValue(QStringLiteral("Name"), info.strName);
        settings.setValue(QStringLiteral("Model"), info.enType);
        settings.setValue(QStringLiteral("ConnectType"), info.iConnectType);
        settings.setValue(QStringLiteral("Port"), info.strPort);
        settings.setValue(QStringLiteral("URI"), info.strURI);
        settings.endGroup();
    }
    settings.sync();
    // A file made by this write gets its mode from the process's umask; it must not be left
    // writable by other users until the next pass.
    QFile::setPermissions(strPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

QList<stPrinterInfo> ReadPrinterListFile() {
    QList<stPrinterInfo> list;
    const QString strPath = QuorinPaths::PrinterListFile();
    if (!QFile::exists(strPath))
        return list;
    QSettings settings(strPath, QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    bool bOk = false;
    int iCount = settings.value(QStringLiteral("Main/Count")).toInt(&bOk);
    if (!bOk || iCount < 0)
        iCount = 0;
    // A hand-edited count far beyond the groups present must not exhaust memory: every group
    // beyond the last one present reads as an empty record, so stop after a sane bound.
    if (iCount > c_iMaxListedPrinters)
        iCount = c_iMaxListedPrinters;
    for (int i = 0; i < iCount; ++i) {
        stPrinterInfo info;
        InitStPrinterInfo(info);
        settings.beginGroup(QStringLiteral("printer_%1").arg(i));
        info.strName = settings.value(QStringLiteral("Name")).toString();
        info.enType = settings.value(QStringLiteral("Model")).toString();
        info.iConnectType = settings.value(QStringLiteral("ConnectType")).toInt();
        info.strPort = settings.value(QStringLiteral("Port")).toString();
        info.strURI = settings.value(QStringLiteral("URI")).toString();
        settings.endGroup();
        list.append(info);
    }
    return list;
}

bool ServiceListChanged(const QList<stPrinterManager>& listHeld,
                        const QList<stPrinterInfo>& listNew) {
    return ListChanged(listHeld, listNew, [](const stPrinterInfo& a, const stPrinterInfo& b) {
        return a.strName == b.strName && a.strPort == b.strPort && a.strURI == b.strURI;
    });
}

bool ToolListChanged(const QList<stPrinterManager>& listHeld, const QList<stPrinterInfo>& listNew) {
    return ListChanged(listHeld, listNew, [](const stPrinterInfo& a, const stPrinterInfo& b) {
        return a.strName == b.strName && a.strPort == b.strPort;
    });
}
