// The plot of a printer's history in its details view: the toner over time with the forecast
// line down to empty, the pages printed each day as bars, and the errors, warnings and
// off-line times as marks along the time axis. Drawn with QPainter from the few points it keeps
// (no image is kept, nothing is drawn before it is shown).
#pragma once

#include "historyrecords.h"
#include "tonerforecast.h"

#include <QPair>
#include <QVector>
#include <QWidget>

class HistoryPlot : public QWidget {
    Q_OBJECT
public:
    // The plot shows at most this many days before now (fewer when the history is shorter),
    // and the forecast up to as many days ahead.
    static constexpr qint64 c_iShownDays = 90;

    enum class enMark { Error = 0, Warning = 1, OffLine = 2 };
    struct stMark {
        enMark enKind = enMark::Error;
        qint64 tStart = 0;
        qint64 tEnd = 0; // 0 while it lasts
    };

    explicit HistoryPlot(QWidget* parent = nullptr);

    void SetData(const QVector<stHistorySample>& samples, const QVector<stHistoryEvent>& events,
                 const stTonerForecast& forecast, qint64 tNow);

    // What it shows, for the tests.
    qint64 From() const { return m_tFrom; }
    qint64 To() const { return m_tTo; }
    int PointCount() const { return m_listPoint.size(); }
    const QVector<stMark>& Marks() const { return m_listMark; }
    // Pages printed per day, by the day's start (local midnight).
    const QVector<QPair<qint64, quint64>>& PagesPerDay() const { return m_listPages; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_tFrom = 0;
    qint64 m_tTo = 0;
    qint64 m_tNow = 0;
    QVector<QPair<qint64, float>> m_listPoint; // toner in percent
    QVector<QPair<qint64, quint64>> m_listPages;
    QVector<stMark> m_listMark;
    stTonerForecast m_forecast;
};
