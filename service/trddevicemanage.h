// The service's queue manager: finds the supported CUPS queues every 5 s, keeps the shared list
// of printer bundles, starts one status worker per printer index and publishes the list file.
#pragma once

#include "printerinfo.h"
#include "utilthreadbase.h"

#include <QList>
#include <QString>

class QTextCodec;
class TrdGetPrinterStatus;

class TrdDeviceManage : public UtilThreadBase {
    Q_OBJECT
public:
    explicit TrdDeviceManage(QObject* parent = nullptr);
    // The service never ends its manager; an owner that does (tests) gets its workers stopped.
    ~TrdDeviceManage() override;

    void Init(QList<stPrinterManager>* pList);

    void WriteHeartbeat();
    bool CheckNeedStatus() const { return true; }

    // CUPS queue discovery.
    QList<stPrinterInfo> GetPrinterInfo(bool bCheckDriver);
    bool CheckDriverMatch(const QString& strName, QString& strModel);

    static void InitStPrinterInfo(stPrinterInfo& info) { ::InitStPrinterInfo(info); }
    static void InitStPrinterState(stPrinterState& state) { ::InitStPrinterState(state); }
    static QList<stPrinterManager> GetInitPrinterList(const QList<stPrinterInfo>& list) {
        return BuildInitPrinterList(list);
    }

    // One pass of the loop (steps 2.1 to 2.8); exposed for tests.
    void RunPass(bool bFirstPass);
    // Creates, connects and starts on a thread of its own one status worker for every index
    // from iFrom to iTo - 1, then emits SgnStatusThreadStart once.
    void CreateStatusWorkers(int iFrom, int iTo);
    // Number of status workers created so far.
    int StatusWorkerCount() const { return m_listStatusWorker.size(); }
    // Whether passes start status workers (the default); a manager whose list alone is examined
    // (tests) starts none, so no worker writes into the list meanwhile.
    void SetWorkersEnabled(bool bEnabled) { m_bWorkersEnabled = bEnabled; }

signals:
    void SgnStatusThreadStart();
    void SgnThreadQuit();

public slots:
    void SlotTaskStart();

private:
    QList<stWorkerThread> m_listStatusWorker;
    bool m_bWorkersEnabled = true;
    QList<stPrinterManager>* m_pListPrinterManager = nullptr;
    QTextCodec* m_pCodec = nullptr;
};
