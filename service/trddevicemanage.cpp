#include "trddevicemanage.h"

#include "paths.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextCodec>
#include <QThread>

TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent), m_pCodec(QTextCodec::codecForName("utf-8")) {}

TrdDeviceManage::~TrdDeviceManage() {
    emit SgnThreadQuit();
    for (int i = 0; i < m_listStatusThread.size(); ++i) {
        QThread* pThread = m_listStatusThread.at(i);
        pThread->quit();
        // A worker sees the stop request within half a second; one that is still busy after a
        // generous bound is left to the process exit rather than destroyed under its loop.
        if (!pThread->wait(30000))
            continue;
        delete m_listStatusWorker.value(i);
        delete pThread;
    }
}

void TrdDeviceManage::Init(QList<stPrinterManager>* pList) {
    m_pListPrinterManager = pList;
}

void TrdDeviceManage::SlotThreadQuit() {
    m_bQuit.store(true);
}

void TrdDeviceManage::WriteHeartbeat() {
    MakePathExist(QuorinPaths::CfgDir());
    const QString strStamp =
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]"));
    // A link in the heartbeat's place is removed rather than written through: the service
    // writes nothing outside its own directory.
    if (QFileInfo(QuorinPaths::HeartbeatFile()).isSymLink())
        QFile::remove(QuorinPaths::HeartbeatFile());
    QFile file(QuorinPaths::HeartbeatFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    file.write(strStamp.toLocal8Bit());
    file.close();
}

void TrdDeviceManage::DeleteStaleStatusFiles(const QList<stPrinterInfo>& list) {
    QDir dir(QuorinPaths::CfgDir());
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(
        {QStringLiteral("*.dat")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
        QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        bool bKeep = false;
        for (const stPrinterInfo& info : list) {
            if (entry.fileName() == info.strName + QStringLiteral(".dat")) {
                bKeep = true;
                break;
            }
        }
        if (!bKeep)
            QFile::remove(entry.absoluteFilePath());
    }
}

void TrdDeviceManage::CreateStatusWorkers(int iFrom, int iTo) {
    if (iFrom >= iTo)
        return;
    for (int i = iFrom; i < iTo; ++i) {
        // Workers and threads live until the process ends.
        TrdGetPrinterStatus* pWorker = new TrdGetPrinterStatus(nullptr);
        QThread* pThread = new QThread(nullptr);
        pWorker->moveToThread(pThread);
        pWorker->Init(i, m_pListPrinterManager);
        connect(this, &TrdDeviceManage::SgnStatusThreadStart, pWorker,
                &TrdGetPrinterStatus::SlotTaskStart, Qt::QueuedConnection);
        connect(this, &TrdDeviceManage::SgnThreadQuit, pWorker,
                &TrdGetPrinterStatus::SlotThreadQuit, Qt::DirectConnection);
        // Started once the worker is set up, so that the thread's start orders everything
        // above before the worker runs (also for the race detector, which cannot see Qt's
        // own locking).
        pThread->start();
        m_listStatusWorker.append(pWorker);
        m_listStatusThread.append(pThread);
    }
    emit SgnStatusThreadStart();
}

void TrdDeviceManage::RunPass(bool bFirstPass) {
    WriteHeartbeat();
    const QList<stPrinterInfo> listNew = GetPrinterInfo(true);
    QLOG("printer num:%d", static_cast<int>(listNew.size()));

    bool bChanged = false;
    int iOldSize = 0;
    {
        QMutexLocker lock(&SharedListMutex());
        iOldSize = m_pListPrinterManager->size();
        if (iOldSize != listNew.size()) {
            bChanged = true;
        } else {
            for (int i = 0; i < listNew.size(); ++i) {
                const stPrinterInfo& held = m_pListPrinterManager->at(i).stInfo;
                if (held.strName != listNew.at(i).strName ||
                    held.strPort != listNew.at(i).strPort || held.strURI != listNew.at(i).strURI) {
                    bChanged = true;
                    break;
                }
            }
        }
    }

    if (bChanged) {
        // One worker per index, ever: an index that had a worker before the list shrank keeps
        // it, so growing again never gives an index a second one.
        if (listNew.size() > iOldSize)
            CreateStatusWorkers(qMax(iOldSize, m_listStatusWorker.size()), listNew.size());
        DeleteStaleStatusFiles(listNew);
        const QList<stPrinterManager> listBundles = GetInitPrinterList(listNew);
        QMutexLocker lock(&SharedListMutex());
        *m_pListPrinterManager = listBundles;
    }

    SavePrinterInfo(listNew, bFirstPass || bChanged);

    const bool bNeed = CheckNeedStatus();
    QMutexLocker lock(&SharedListMutex());
    for (stPrinterManager& bundle : *m_pListPrinterManager)
        bundle.bNeedStatus = bNeed;
}

void TrdDeviceManage::SlotTaskStart() {
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    if (m_pListPrinterManager == nullptr)
        return;
    bool bFirstPass = true;
    for (;;) {
        RunPass(bFirstPass);
        bFirstPass = WaitForSleep(5000);
        if (bFirstPass)
            break;
    }
}
