// The tool's list worker: re-reads the printer list file every 3 s and rebuilds the tool's
// shared list of printer bundles when the printers changed.
#pragma once

#include "printerinfo.h"
#include "utilthreadbase.h"

#include <QList>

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

signals:
    void SgnUpdatePrinterList();

public slots:
    void SlotTaskStart();

private:
    QList<stPrinterManager>* m_pListPrinterManager = nullptr;
    QTextCodec* m_pCodec = nullptr;
};
