/*
 * Reads the service's history file for the tool. Load and Forecast each open the file for reading
 * and map the queue to its printer id; they give up with empty or false results when either step
 * fails. ForecastText and GapText turn a forecast into translated text. ForecastCache keeps one
 * such text per queue, so the tool tip does not reopen the file each time it is shown.
 */
#include "historydata.h"

#include "historydb.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {
// Translations are looked up under the "ToolHistory" context.
QString Tr(const char* szText) {
    return QCoreApplication::translate("ToolHistory", szText);
}
} // namespace

namespace ToolHistory {

stQueueHistory Load(const QString& strQueue, qint64 tFrom) {
    stQueueHistory h;
    HistoryDb::Connection db;
    // Any open result other than Ok returns h with bOk false and no data.
    if (HistoryDb::OpenForReading(db, QuorinPaths::HistoryFile()) != HistoryDb::enReadOpen::Ok)
        return h;
    const qint64 iPrinter = HistoryDb::PrinterOfQueue(db, strQueue);
    // An id of 0 means the queue maps to no printer in the file.
    if (iPrinter == 0)
        return h;
    // Events are read only when the samples were read. If either read fails, both lists are
    // cleared, so a caller never gets half a history.
    h.bOk = HistoryDb::ReadSamples(db, iPrinter, tFrom, h.samples) &&
            HistoryDb::ReadEvents(db, iPrinter, tFrom, h.events);
    if (!h.bOk) {
        h.samples.clear();
        h.events.clear();
    }
    return h;
}

bool Forecast(const QString& strQueue, qint64 tNow, stTonerForecast& forecast) {
    HistoryDb::Connection db;
    if (HistoryDb::OpenForReading(db, QuorinPaths::HistoryFile()) != HistoryDb::enReadOpen::Ok)
        return false;
    const qint64 iPrinter = HistoryDb::PrinterOfQueue(db, strQueue);
    QVector<stHistorySample> samples;
    if (iPrinter == 0 || !HistoryDb::ReadForecastSamples(db, iPrinter, tNow, c_iReadDays, samples))
        return false;
    forecast = TonerForecast::Compute(samples, tNow);
    return true;
}

QString ForecastText(const stTonerForecast& f) {
    // The form with both figures is checked first, so the forms with one figure are used only when
    // the other figure is missing.
    if (f.bPages && f.bDays)
        return Tr("约 %1 页，约 %2 天").arg(f.iPagesLeft).arg(f.iDaysLeft);
    if (f.bPages)
        return Tr("约 %1 页").arg(f.iPagesLeft);
    if (f.bDays)
        return Tr("约 %1 天").arg(f.iDaysLeft);
    return QString();
}

QString GapText(const stTonerForecast& f) {
    switch (f.enGap) {
    case enForecastGap::None:
        return QString();
    case enForecastGap::NoHistory:
        return Tr("暂无碳粉记录");
    case enForecastGap::LittleToner:
        return Tr("此碳粉盒用量不足 3%，暂无预测");
    case enForecastGap::FewDays:
        return Tr("此碳粉盒的记录不足 3 天，暂无预测");
    case enForecastGap::NothingPrinted:
        return Tr("近 30 天未打印");
    }
    return QString();
}

QString NoHistoryText() {
    return Tr("无历史记录");
}

} // namespace ToolHistory

QString ForecastCache::Text(const QString& strQueue, quint64 dwToner, quint64 dwPages,
                            qint64 tNow) {
    auto it = m_hash.find(strQueue);
    // A cached text is reused only while both counts match and it is under 600 s old. For example,
    // a text computed at t=1000 is returned until t=1599 and worked out again at t=1600.
    if (it != m_hash.end() && it->dwToner == dwToner && it->dwPages == dwPages &&
        tNow - it->tWhen < c_iMaxAgeSeconds)
        return it->strText;
    stEntry entry;
    entry.dwToner = dwToner;
    entry.dwPages = dwPages;
    entry.tWhen = tNow;
    stTonerForecast forecast;
    // When Forecast fails, an empty text is still cached, so a queue without history is not reread
    // until its counts change or the entry ages out.
    if (ToolHistory::Forecast(strQueue, tNow, forecast))
        entry.strText = ToolHistory::ForecastText(forecast);
    m_hash.insert(strQueue, entry);
    return entry.strText;
}
