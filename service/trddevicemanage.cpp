#include "trddevicemanage.h"

#include "cupsaccess.h"
#include "paths.h"
#include "printerobserver.h"
#include "printerlistfile.h"
#include "statusfile.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextCodec>

namespace {
// Bound of the wait for each status worker when the manager is destroyed.
constexpr int c_iWorkerStopBoundMs = 30000;
} // namespace

TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent), m_pCodec(QTextCodec::codecForName("utf-8")) {}

TrdDeviceManage::~TrdDeviceManage() {
    emit SgnThreadQuit();
    for (stWorkerThread& worker : m_listStatusWorker) {
        QuitWorkerThread(worker);
        // A worker sees the stop request within half a second; one that is still busy after a
        // generous bound is left to the process exit rather than destroyed under its loop.
        FinishWorkerThread(worker, QDeadlineTimer(c_iWorkerStopBoundMs));
    }
}

void TrdDeviceManage::Init(QList<stPrinterManager>* pList) {
    m_pListPrinterManager = pList;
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

void TrdDeviceManage::CreateStatusWorkers(int iFrom, int iTo) {
    if (iFrom >= iTo)
        return;
    for (int i = iFrom; i < iTo; ++i) {
        // Workers and threads live until the process ends.
        TrdGetPrinterStatus* pWorker = new TrdGetPrinterStatus(nullptr);
        pWorker->Init(i, m_pListPrinterManager);
        connect(this, &TrdDeviceManage::SgnStatusThreadStart, pWorker,
                &TrdGetPrinterStatus::SlotTaskStart, Qt::QueuedConnection);
        connect(this, &TrdDeviceManage::SgnThreadQuit, pWorker,
                &TrdGetPrinterStatus::SlotThreadQuit, Qt::DirectConnection);
        m_listStatusWorker.append(StartWorkerThread(pWorker));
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
        bChanged = ServiceListChanged(*m_pListPrinterManager, listNew);
    }

    if (bChanged) {
        // One worker per index, ever: an index that had a worker before the list shrank keeps
        // it, so growing again never gives an index a second one.
        if (m_bWorkersEnabled && listNew.size() > iOldSize)
            CreateStatusWorkers(qMax(iOldSize, m_listStatusWorker.size()), listNew.size());
        QList<stPrinterManager> listBundles = GetInitPrinterList(listNew);
        QMutexLocker lock(&SharedListMutex());
        // A queue that stays where it was, unchanged, keeps what its worker learned of its
        // printer: another queue coming or going does not make it off-line for a moment (to its
        // pacing, and to the observers that show and record its state). Only a queue that is
        // new at its index starts again from the default status.
        for (int i = 0; i < listBundles.size() && i < m_pListPrinterManager->size(); ++i) {
            const stPrinterManager& held = m_pListPrinterManager->at(i);
            if (held.stInfo == listBundles.at(i).stInfo) {
                listBundles[i].stState = held.stState;
                listBundles[i].listJob = held.listJob;
            }
        }
        *m_pListPrinterManager = listBundles;
        lock.unlock();
        // The files of queues gone from the list go once the workers can no longer take them for
        // their own; a reply being stored at this moment is removed by its worker.
        QStringList listNames;
        for (const stPrinterInfo& info : listNew)
            listNames.append(info.strName);
        RemoveStatusFilesExcept(listNames);
    }

    WritePrinterListFile(listNew, bFirstPass || bChanged);
    if (bFirstPass || bChanged)
        NotifyQueuesChanged(listNew);

    const bool bNeed = CheckNeedStatus();
    bool bNeedChanged = false;
    {
        QMutexLocker lock(&SharedListMutex());
        for (stPrinterManager& bundle : *m_pListPrinterManager) {
            bNeedChanged = bNeedChanged || bundle.bNeedStatus != bNeed;
            bundle.bNeedStatus = bNeed;
        }
    }
    // A worker that began its step before this pass set up its bundle learns of it at once: a
    // printer that has just entered the list is asked without waiting for the worker's sleep.
    if (bChanged || bNeedChanged) {
        for (const stWorkerThread& worker : m_listStatusWorker) {
            if (auto* pWorker = qobject_cast<TrdGetPrinterStatus*>(worker.pWorker))
                pWorker->WakeForList();
        }
    }
}

void TrdDeviceManage::SlotTaskStart() {
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    if (m_pListPrinterManager == nullptr)
        return;
    // A queue added, deleted or modified in the scheduler is looked for at once, not at the next
    // pass; unregistered on every way out of the loop.
    AddCupsQueueWaiter(this);
    struct stWaiter {
        TrdDeviceManage* pManager;
        ~stWaiter() { RemoveCupsQueueWaiter(pManager); }
    } waiter{this};
    bool bFirstPass = true;
    for (;;) {
        RunPass(bFirstPass);
        bFirstPass = WaitForWake(5000) == enWaitResult::Quit;
        if (bFirstPass)
            break;
    }
}
