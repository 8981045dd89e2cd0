/*
 * A worker loop that reads the printer list file on each pass, replaces the shared list under
 * SharedListMutex only when the printers differ, and signals after the lock is released.
 */
#include "trddevicemanage.h"

#include "printerlistfile.h"

#include <QMutexLocker>
#include <QTextCodec>

TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent), m_pCodec(QTextCodec::codecForName("utf-8")) {}

void TrdDeviceManage::Init(QList<stPrinterManager>* pList) {
    m_pListPrinterManager = pList;
}

bool TrdDeviceManage::RunPass() {
    if (m_pListPrinterManager == nullptr)
        return false;
    // The file is read before the lock is taken, so only the comparison and the replacement hold
    // it.
    const QList<stPrinterInfo> listNew = ReadPrinterListFile();
    bool bEqual = true;
    {
        QMutexLocker lock(&SharedListMutex());
        bEqual = !ToolListChanged(*m_pListPrinterManager, listNew);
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
        // The interval is reloaded for each sleep, so SetCheckInterval takes effect from the next
        // one; Quit ends the loop.
        if (WaitForWake(m_iCheckIntervalMs.load()) == enWaitResult::Quit)
            break;
    }
}
