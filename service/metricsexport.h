// The printers in the office's monitoring: where the machine runs the Prometheus node
// exporter, whose text-file collector reads "*.prom" files of one directory (Debian's package:
// /var/lib/prometheus/node-exporter/), the service keeps one file there: per printer whether it
// answers, its status code, its active error and warning codes, the remaining toner, its total
// pages and the toner forecast's days, labelled with queue, model and serial number.
//
// An observer of the printers' states and of their forecasts that writes on a thread of its
// own, only when the text changed, atomically (a temporary file renamed over the old one), and
// never where the directory does not exist.
#pragma once

#include "historyrecorder.h"
#include "observerthread.h"
#include "printerobserver.h"

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

// One printer as the export shows it.
struct stExportRow {
    stPrinterInfo stInfo;
    stPrinterState stState;
    bool bDays = false; // the forecast's days are known
    qint64 iDaysLeft = 0;
};

class MetricsExport : public PrinterObserver, public ForecastListener {
public:
    explicit MetricsExport(const QString& strDir);
    ~MetricsExport() override;

    void Start();

    void QueuesChanged(const QList<stPrinterInfo>& listQueue) override;
    void PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) override;
    void ServiceStopping() override;
    void ForecastChanged(const QString& strKey, const stTonerForecast& forecast) override;

    // The file's text for these rows (Prometheus text exposition format).
    static QByteArray Format(const QList<stExportRow>& listRow);
    // The file's name in the directory.
    static QString FileName();

private:
    ObserverThread::Clock::time_point Round();

    QString m_strDir;
    ObserverThread m_thread;

    std::mutex m_mutex; // guards the three below
    QList<stPrinterInfo> m_listQueue;
    QHash<QString, stPrinterState> m_hashState;     // by queue name
    QHash<QString, stTonerForecast> m_hashForecast; // by history key

    QByteArray m_baWritten; // the export's thread only
    bool m_bFailed = false;
};
