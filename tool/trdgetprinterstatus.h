// The tool's status reader: one per printer index. Woken when the printer's status file changed
// (or once a second where the configuration directory cannot be watched) it looks at the file,
// decodes it when its modification time changed (or while the printer shows off-line),
// publishes the result into the shared list and signals the window when the status,
// the toner or the error or warning lists changed. A printer that starts cancelling a job has
// its CUPS queue cancelled too.
#pragma once

#include "printerinfo.h"
#include "statusfile.h"
#include "utilthreadbase.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>

// The reader's working copy of one printer: its queue and its decoded status.
struct stCurrentPrinter {
    stPrinterInfo stInfo;
    stPrinterState stState;
};

class TrdGetPrinterStatus : public UtilThreadBase {
    Q_OBJECT
public:
    explicit TrdGetPrinterStatus(QObject* parent = nullptr);

    void Init(int iIndex, QList<stPrinterManager>* pList);
    // Makes the reader stop touching the shared list; used when its loop could not be waited
    // for before the list goes away.
    void Detach();

    // Reads and decodes the status file of queue strName: 0 decoded into the working copy,
    // 1 unchanged and not read, -1 missing, unreadable or not decodable.
    int GetPrinterStatusFile(const QString& strName, bool bForce);

    // True when the status code, the remaining toner or the error or warning lists differ.
    static bool CheckStatusChange(const stPrinterState& a, const stPrinterState& b);

    // One cycle of the loop without its wait: read, decode, publish, signal.
    void RunCycle();

    // The pace of checking without a wake: the fallback where no change notification comes.
    static constexpr int c_iFallbackCheckMs = 1000;
    // Sets the longest sleep between two cycles; Wake() ends a sleep early. Any thread.
    void SetCheckInterval(int iMs) { m_iCheckIntervalMs.store(iMs); }

    int Index() const { return m_iIndex; }
    const stCurrentPrinter& CurrentPrinter() const { return m_stCurrentPrinter; }

signals:
    void SgnUpdatePrinterStatus(int iIndex);

public slots:
    void SlotTaskStart();

private:
    int m_iIndex = -1;
    QList<stPrinterManager>* m_pListPrinterManager = nullptr; // guarded by SharedListMutex()
    stCurrentPrinter m_stCurrentPrinter;
    StatusFileBuffer m_szRecvBuf{};
    QDateTime m_dtLastModified;
    std::atomic<int> m_iCheckIntervalMs{c_iFallbackCheckMs};
};
