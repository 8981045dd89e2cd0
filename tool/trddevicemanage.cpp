#include "trddevicemanage.h"

#include "paths.h"

#include <QFile>
#include <QMutexLocker>
#include <QSettings>
#include <QTextCodec>

TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent), m_pCodec(QTextCodec::codecForName("utf-8")) {}

void TrdDeviceManage::Init(QList<stPrinterManager>* pList) {
    m_pListPrinterManager = pList;
}

void TrdDeviceManage::SlotThreadQuit() {
    m_bQuit.store(true);
}

QList<stPrinterInfo> TrdDeviceManage::GetPrinterInfo(bool /*bUnused*/) {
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
    constexpr int c_iMaxPrinters = 4096;
    if (iCount > c_iMaxPrinters)
        iCount = c_iMaxPrinters;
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

bool TrdDeviceManage::RunPass() {
    if (m_pListPrinterManager == nullptr)
        return false;
    const QList<stPrinterInfo> listNew = GetPrinterInfo(true);
    bool bEqual = true;
    {
        QMutexLocker lock(&SharedListMutex());
        if (m_pListPrinterManager->size() != listNew.size()) {
            bEqual = false;
        } else {
            for (int i = 0; i < listNew.size(); ++i) {
                const stPrinterInfo& held = m_pListPrinterManager->at(i).stInfo;
                if (held.strName != listNew.at(i).strName ||
                    held.strPort != listNew.at(i).strPort) {
                    bEqual = false;
                    break;
                }
            }
        }
        if (!bEqual)
            *m_pListPrinterManager = GetInitPrinterList(listNew);
    }
    if (!bEqual)
        emit SgnUpdatePrinterList();
    return !bEqual;
}

void TrdDeviceManage::SlotTaskStart() {
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    for (;;) {
        RunPass();
        if (WaitForSleep(3000))
            break;
    }
}
