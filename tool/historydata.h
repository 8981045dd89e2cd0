// The tool's reading of the printer history (cfg/history.db, written by the service): a queue's
// samples and events for the details view and the CSV file, and the toner forecast for the tool
// tip and the details. The file is opened read-only for each reading and closed again, so the
// tool holds nothing of it in between; whatever keeps it from being read (missing, being
// replaced, of a newer version, damaged) is "no history", never a failure of the tool.
#pragma once

#include "historyrecords.h"
#include "tonerforecast.h"

#include <QHash>
#include <QString>
#include <QVector>

struct stQueueHistory {
    bool bOk = false; // false: no history to show
    QVector<stHistorySample> samples;
    QVector<stHistoryEvent> events;
};

namespace ToolHistory {
// How far back the tool reads: as long as the service keeps it.
constexpr qint64 c_iReadDays = 400;

// The history of the printer the queue last served, from tFrom on.
stQueueHistory Load(const QString& strQueue, qint64 tFrom);
// The toner forecast of the printer the queue last served; false when there is no history.
bool Forecast(const QString& strQueue, qint64 tNow, stTonerForecast& forecast);

// "约 N 页，约 N 天" (and the forms with one figure); empty without a figure.
QString ForecastText(const stTonerForecast& forecast);
// Why a figure is missing; empty when none is.
QString GapText(const stTonerForecast& forecast);
// The text that says there is no history.
QString NoHistoryText();
} // namespace ToolHistory

// The forecast figures of the tool tip, one per queue, worked out again only when the queue's
// toner or page count moved or its figures are older than a few minutes.
class ForecastCache {
public:
    static constexpr qint64 c_iMaxAgeSeconds = 600;

    // The tool tip's text for the queue; empty without a figure.
    QString Text(const QString& strQueue, quint64 dwToner, quint64 dwPages, qint64 tNow);
    void Forget(const QString& strQueue) { m_hash.remove(strQueue); }

private:
    struct stEntry {
        quint64 dwToner = 0;
        quint64 dwPages = 0;
        qint64 tWhen = 0;
        QString strText;
    };
    QHash<QString, stEntry> m_hash;
};
