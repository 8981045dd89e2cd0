// Writer of the printer list file that the tray tool reads.
#include "paths.h"
#include "runprocess.h"
#include "trddevicemanage.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

void TrdDeviceManage::SavePrinterInfo(const QList<stPrinterInfo>& list, bool bForce) {
    MakePathExist(QuorinPaths::CfgDir());
    const QString strPath = QuorinPaths::PrinterListFile();
    // A link in the list file's place is removed rather than followed by the mode change and
    // the write: the service writes nothing outside its own directory.
    if (QFileInfo(strPath).isSymLink())
        QFile::remove(strPath);
    // Readable by every user's tool, writable by the service only.
    RunProcess(QStringLiteral("chmod"), {QStringLiteral("644"), strPath}, 10000);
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
    // writable by other users until the next change runs the chmod above.
    QFile::setPermissions(strPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ReadOther);
}
