// The tool's list worker: re-reads the printer list file when it changed (every 3 s where the
// configuration directory cannot be watched) and rebuilds the tool's
// shared list of printer bundles when the printers changed.
#pragma once

#include "printerinfo.h"
#include "utilthreadbase.h"

#include <QList>

#include <atomic>

class QTextCodec;

class TrdDeviceManage : public UtilThreadBase {
    Q_OBJECT
public:
    explicit TrdDeviceManage(QObject* parent = nullptr);

    void Init(QList<stPrinterManager>* pList);
    static QList<stPrinterManager> GetInitPrinterList(const QList<stPrinterInfo>& list) {
        return BuildInitPrinterList(list);
    }

    // One pass of the loop: read, compare, replace and signal. True when the list changed.
    bool RunPass();

    // The pace of reading without a wake: the fallback where no change notification comes.
    static constexpr int c_iFallbackCheckMs = 3000;
    // Sets the longest sleep between two passes; Wake() ends a sleep early. Any thread.
    void SetCheckInterval(int iMs) { m_iCheckIntervalMs.store(iMs); }

signals:
    void SgnUpdatePrinterList();

public slots:
    void SlotTaskStart();

private:
    QList<stPrinterManager>* m_pListPrinterManager = nullptr;
    QTextCodec* m_pCodec = nullptr;
    std::atomic<int> m_iCheckIntervalMs{c_iFallbackCheckMs};
};
