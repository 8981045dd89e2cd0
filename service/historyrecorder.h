// The service's printer history: an observer of every published printer state that records it
// in the history database (historywriter.h) on a thread of its own, so that no status request
// ever waits for the disk. A change is in the file within a second; while the file cannot be
// written (full disk, read-only directory) the changes wait in memory and are written when it
// can be again, and the outage is logged once. On a stop request the events still open are
// ended. Each printer's toner forecast is worked out here from its samples and handed to a
// listener (the export for the office's monitoring).
#pragma once

#include "historywriter.h"
#include "observerthread.h"
#include "printerobserver.h"
#include "tonerforecast.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <mutex>

class ForecastListener {
public:
    virtual ~ForecastListener() = default;
    // The forecast of the printer with this history key (HistoryWriter::PrinterKey) is new or
    // changed (the history's thread).
    virtual void ForecastChanged(const QString& strKey, const stTonerForecast& forecast) = 0;
};

class HistoryRecorder : public PrinterObserver {
public:
    // Changes kept in memory at most while the file cannot be written; older ones are dropped.
    static constexpr int c_iMaxPending = 20000;
    // A printer's forecast is worked out again at most this often while its samples change.
    static constexpr int c_iForecastEverySeconds = 60;

    explicit HistoryRecorder(const QString& strPath);
    ~HistoryRecorder() override;

    // Before Start.
    void SetForecastListener(ForecastListener* pListener) { m_pListener = pListener; }
    // Opens the file on the history's thread and starts taking changes.
    void Start();

    void QueuesChanged(const QList<stPrinterInfo>& listQueue) override;
    void PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) override;
    void ServiceStopping() override;

private:
    ObserverThread::Clock::time_point Round(bool bStopping);
    void Forecasts(qint64 tNow);

    QString m_strPath;
    HistoryWriter m_writer; // the history's thread only
    ObserverThread m_thread;
    ForecastListener* m_pListener = nullptr;
    qint64 m_tLastAlive = 0;

    std::mutex m_mutex; // guards the three below
    QVector<stHistoryChange> m_listPending;
    qint64 m_iFirstPending = 0; // the running number of m_listPending's first change
    bool m_bDropped = false;

    // The history's thread only.
    bool m_bOutage = false;
    int m_iRetrySeconds = 0;
    qint64 m_tRetry = 0;
    qint64 m_tCleanUp = 0;
    QHash<qint64, qint64> m_hashForecastDue;  // printer id -> when its forecast is due
    QHash<qint64, qint64> m_hashForecastDone; // printer id -> when it was last worked out
};
