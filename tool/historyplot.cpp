/*
 * SetData turns a printer's samples and events into three lists kept for painting: toner points,
 * pages per local day, and marks for errors, warnings and off-line times. It also fixes the time
 * window m_tFrom..m_tTo. paintEvent only reads what SetData kept. It maps times and percentages
 * into a plot rectangle whose margins come from the font, then draws the grid, bars, toner steps,
 * forecast line, the line for now, mark lanes, date labels and legend. Until SetData fills a list,
 * the widget shows the no-history text.
 */
#include "historyplot.h"

#include "historydata.h"
#include "printercodes.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Above this many points the toner line keeps the lowest and highest reading of each of
// c_iBuckets slices of the time shown.
constexpr int c_iMaxPoints = 2000;
// In the reduced toner line, each run of samples that fall in the same slice adds at most two
// points.
constexpr int c_iBuckets = 800;

const QColor c_colorToner(0x1e, 0x88, 0xe5);
const QColor c_colorForecast(0x0d, 0x47, 0xa1);
const QColor c_colorPages(0xb0, 0xbe, 0xc5);
const QColor c_colorError(0xd3, 0x2f, 0x2f);
const QColor c_colorWarning(0xff, 0xa0, 0x00);
const QColor c_colorOffLine(0x8e, 0x8e, 0x8e);

// Off-line and any value not listed get the grey color.
QColor MarkColor(HistoryPlot::enMark enKind) {
    switch (enKind) {
    case HistoryPlot::enMark::Error:
        return c_colorError;
    case HistoryPlot::enMark::Warning:
        return c_colorWarning;
    case HistoryPlot::enMark::OffLine:
        break;
    }
    return c_colorOffLine;
}

// Returns midnight, local time, of the day that holds t; pages are grouped by this value.
qint64 LocalDayStart(qint64 t) {
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(t);
    return QDateTime(dt.date(), QTime(0, 0)).toSecsSinceEpoch();
}

} // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("historyPlot"));
    // paintEvent fills the whole rectangle first, so Qt need not clear the background before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize HistoryPlot::sizeHint() const {
    return QSize(560, 240);
}

QSize HistoryPlot::minimumSizeHint() const {
    return QSize(320, 160);
}

void HistoryPlot::SetData(const QVector<stHistorySample>& samples,
                          const QVector<stHistoryEvent>& events, const stTonerForecast& forecast,
                          qint64 tNow) {
    m_tNow = tNow;
    m_forecast = forecast;
    m_listPoint.clear();
    m_listPages.clear();
    m_listMark.clear();

    // tFirst is the earliest sample or event start, and never later than now.
    qint64 tFirst = tNow;
    if (!samples.isEmpty())
        tFirst = qMin(tFirst, samples.first().tTime);
    for (const stHistoryEvent& e : events)
        tFirst = qMin(tFirst, e.tStart);
    // The window starts at the earliest data, but no more than 90 days back. With data from 10
    // days ago, it starts 10 days ago.
    m_tFrom = qMax(tFirst, tNow - c_iShownDays * c_iSecondsPerDay);
    m_tTo = tNow;
    // The window reaches past now only when the forecast puts empty in the future, and then at
    // most 90 days ahead.
    if (forecast.tEmpty > tNow)
        m_tTo = qMin(forecast.tEmpty, tNow + c_iShownDays * c_iSecondsPerDay);
    // The window is at least one day wide. With data only from an hour ago and no forecast,
    // m_tFrom moves back to tTo minus 86400.
    if (m_tTo - m_tFrom < c_iSecondsPerDay)
        m_tFrom = m_tTo - c_iSecondsPerDay;

    // The toner line: the last reading before the window opens it.
    int iFirst = 0;
    // This skips samples while the next one is still at or before m_tFrom, and it relies on
    // samples in time order. For samples at from-5, from-2 and from+3, iFirst stops at from-2.
    // That reading is then clamped to m_tFrom, so the line starts at the left edge with the level
    // in force there.
    while (iFirst + 1 < samples.size() && samples[iFirst + 1].tTime <= m_tFrom)
        ++iFirst;
    const int iCount = samples.size() - iFirst;
    if (iCount > c_iMaxPoints) {
        // Over a 90-day window, one slice is 7776000 / 800 = 9720 s.
        const double dSlice = static_cast<double>(m_tTo - m_tFrom) / c_iBuckets;
        int iBucket = -1;
        QPair<qint64, float> low;
        QPair<qint64, float> high;
        // flush writes a slice's lowest and highest reading in time order, and writes only one
        // point when both are the same pair of time and value.
        auto flush = [this, &low, &high]() {
            if (low.first <= high.first) {
                m_listPoint.append(low);
                if (high != low)
                    m_listPoint.append(high);
            } else {
                m_listPoint.append(high);
                m_listPoint.append(low);
            }
        };
        for (int i = iFirst; i < samples.size(); ++i) {
            // Clamping puts the first kept sample, which may lie before the window, into slice 0.
            const qint64 t = qMax(samples[i].tTime, m_tFrom);
            // The stored toner value is divided by 100 to give a percentage; 4250 becomes 42.5.
            const float f = static_cast<float>(samples[i].dwToner) / 100.0f;
            const int b = static_cast<int>((t - m_tFrom) / dSlice);
            // A new slice index closes the previous slice. Since iBucket starts at -1, nothing is
            // flushed before the first sample.
            if (b != iBucket) {
                if (iBucket >= 0)
                    flush();
                iBucket = b;
                low = high = qMakePair(t, f);
            } else {
                // The strict comparisons keep the earliest of several equal lows or highs.
                if (f < low.second)
                    low = qMakePair(t, f);
                if (f > high.second)
                    high = qMakePair(t, f);
            }
        }
        if (iBucket >= 0)
            flush();
    } else {
        for (int i = iFirst; i < samples.size(); ++i)
            m_listPoint.append(qMakePair(qMax(samples[i].tTime, m_tFrom),
                                         static_cast<float>(samples[i].dwToner) / 100.0f));
    }

    // Pages per day; a counter that goes back counts from zero again.
    for (int i = qMax(1, iFirst); i < samples.size(); ++i) {
        const quint64 now = samples[i].dwPages;
        const quint64 before = samples[i - 1].dwPages;
        // A counter lower than the previous reading is taken as restarted from zero, so for 1200
        // followed by 30, printed is 30.
        const quint64 printed = now >= before ? now - before : now;
        // Days with nothing printed get no bar, and readings before the window add nothing.
        if (printed == 0 || samples[i].tTime < m_tFrom)
            continue;
        const qint64 tDay = LocalDayStart(samples[i].tTime);
        // A reading joins the last entry only when it falls on the same day, which assumes the
        // samples are in time order.
        if (!m_listPages.isEmpty() && m_listPages.last().first == tDay)
            m_listPages.last().second += printed;
        else
            m_listPages.append(qMakePair(tDay, printed));
    }

    for (const stHistoryEvent& e : events) {
        // Events that ended before the window are dropped; an event still open (tEnd 0) is always
        // kept.
        if (e.tEnd != 0 && e.tEnd < m_tFrom)
            continue;
        stMark mark;
        if (e.enKind == enHistoryEventKind::Error)
            mark.enKind = enMark::Error;
        else if (e.enKind == enHistoryEventKind::Warning)
            mark.enKind = enMark::Warning;
        else if (e.iCode == PRINTER_STATUS_OFFLINE)
            mark.enKind = enMark::OffLine;
        else
            continue;
        mark.tStart = qMax(e.tStart, m_tFrom);
        mark.tEnd = e.tEnd;
        m_listMark.append(mark);
    }
    update();
}

void HistoryPlot::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const int iText = fm.height();

    // The left margin fits "100%" plus 10 px for the toner labels. The top leaves one text line
    // for the legend. The right margin leaves room for a four-digit page count, and the bottom
    // leaves three text lines for the lanes and dates.
    const QRect rectPlot(fm.horizontalAdvance(QStringLiteral("100%")) + 10, iText + 10,
                         width() - fm.horizontalAdvance(QStringLiteral("0000")) - 22 -
                             fm.horizontalAdvance(QStringLiteral("100%")),
                         height() - 3 * iText - 24);
    // With neither toner points nor marks, the text is centered on the whole widget and no grid is
    // drawn.
    if (m_listPoint.isEmpty() && m_listMark.isEmpty()) {
        p.setPen(palette().color(QPalette::Text));
        p.drawText(rect(), Qt::AlignCenter, ToolHistory::NoHistoryText());
        return;
    }
    // The span is at least 1 s, so x never divides by zero.
    const double dSpan = static_cast<double>(qMax<qint64>(1, m_tTo - m_tFrom));
    auto x = [&](qint64 t) {
        return rectPlot.left() + (static_cast<double>(t - m_tFrom) / dSpan) * rectPlot.width();
    };
    // y clamps to 0..100, so 100 % is the top edge and no reading leaves the plot vertically.
    auto y = [&](double dPercent) {
        return rectPlot.bottom() - qBound(0.0, dPercent, 100.0) / 100.0 * rectPlot.height();
    };

    // Grid and the toner axis.
    p.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
    // Dotted lines are drawn at 0, 25, 50, 75 and 100 %; only 0, 50 and 100 get labels below.
    for (int i = 0; i <= 4; ++i) {
        const double yy = y(i * 25.0);
        p.drawLine(QPointF(rectPlot.left(), yy), QPointF(rectPlot.right(), yy));
    }
    p.setPen(palette().color(QPalette::Text));
    for (int i = 0; i <= 2; ++i) {
        const QString str = QString::number(i * 50) + QLatin1Char('%');
        p.drawText(QRectF(0, y(i * 50.0) - iText / 2.0, rectPlot.left() - 4, iText),
                   Qt::AlignRight | Qt::AlignVCenter, str);
    }

    // Pages per day, as bars against the right axis.
    quint64 dwMaxPages = 0;
    for (const auto& day : m_listPages)
        dwMaxPages = qMax(dwMaxPages, day.second);
    if (dwMaxPages > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(c_colorPages);
        for (const auto& day : m_listPages) {
            // Bars are kept inside the plot and are at least 1 px wide, with a 1 px gap between
            // days.
            const double x0 = qMax<double>(rectPlot.left(), x(day.first));
            const double x1 = qMin<double>(rectPlot.right(), x(day.first + c_iSecondsPerDay));
            // The busiest day reaches 90 % of the plot height. With a maximum of 200 pages, a day
            // with 50 pages is 0.225 of the height.
            const double h = static_cast<double>(day.second) / dwMaxPages * rectPlot.height() * 0.9;
            p.drawRect(QRectF(x0, rectPlot.bottom() - h, qMax(1.0, x1 - x0 - 1.0), h));
        }
        p.setPen(palette().color(QPalette::Text));
        // The maximum label sits at 90 %, level with the tallest bar.
        p.drawText(QRectF(rectPlot.right() + 4, y(90.0) - iText / 2.0, width(), iText),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(dwMaxPages));
        p.drawText(QRectF(rectPlot.right() + 4, y(0.0) - iText / 2.0, width(), iText),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"));
    }

    // The toner, as steps from one reading to the next, up to now.
    if (!m_listPoint.isEmpty()) {
        QPainterPath path;
        path.moveTo(x(m_listPoint.first().first), y(m_listPoint.first().second));
        for (int i = 1; i < m_listPoint.size(); ++i) {
            // Each reading is drawn as a step: across at the previous level, then up or down to
            // the new one.
            path.lineTo(x(m_listPoint[i].first), y(m_listPoint[i - 1].second));
            path.lineTo(x(m_listPoint[i].first), y(m_listPoint[i].second));
        }
        // The last level is carried on to now.
        path.lineTo(x(m_tNow), y(m_listPoint.last().second));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c_colorToner, 2));
        p.drawPath(path);
    }
    // The forecast: from the toner now down to empty.
    if (m_forecast.bDays && m_forecast.tEmpty > m_tNow) {
        p.save();
        // Clipping to the plot, with 2 px to spare for the pen, stops the line where it would pass
        // the window's end, since the window is capped at 90 days.
        p.setClipRect(rectPlot.adjusted(0, -2, 0, 2));
        p.setPen(QPen(c_colorForecast, 2, Qt::DashLine));
        p.drawLine(QPointF(x(m_tNow), y(m_forecast.dTonerNow)),
                   QPointF(x(m_forecast.tEmpty), y(0)));
        p.restore();
    }
    // Now.
    p.setPen(QPen(palette().color(QPalette::Dark), 1, Qt::DashLine));
    p.drawLine(QPointF(x(m_tNow), rectPlot.top()), QPointF(x(m_tNow), rectPlot.bottom()));
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rectPlot);

    // The marks: one lane each for off-line, warnings and errors, below the plot.
    const double dLane = 4.0;
    for (const stMark& mark : m_listMark) {
        // Lane 0 (off-line) lies just under the plot; each following lane is 5 px lower.
        const int iLane = mark.enKind == enMark::OffLine   ? 0
                          : mark.enKind == enMark::Warning ? 1
                                                           : 2;
        const double x0 = x(mark.tStart);
        // An open mark runs to now, and an ended one stops at m_tTo. The width of at least 2 px
        // keeps short events visible.
        const double x1 = x(mark.tEnd == 0 ? m_tNow : qMin(mark.tEnd, m_tTo));
        p.fillRect(
            QRectF(x0, rectPlot.bottom() + 3 + iLane * (dLane + 1), qMax(2.0, x1 - x0), dLane),
            MarkColor(mark.enKind));
    }

    // The time axis: a few dates.
    p.setPen(palette().color(QPalette::Text));
    // The dates start below the three mark lanes.
    const double dTop = rectPlot.bottom() + 3 + 3 * (dLane + 1) + 2;
    // There is about one date every 90 px, with at least two intervals, so at least three dates
    // show.
    const int iTicks = qMax(2, rectPlot.width() / 90);
    for (int i = 0; i <= iTicks; ++i) {
        const qint64 t = m_tFrom + static_cast<qint64>(dSpan * i / iTicks);
        const QString str = QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("MM-dd"));
        const double xx = x(t);
        const int iWidth = fm.horizontalAdvance(str);
        // Each date is centered on its time and pushed back inside the widget at either edge.
        const double dLeft = qBound<double>(0, xx - iWidth / 2.0, width() - iWidth);
        p.drawText(QRectF(dLeft, dTop, iWidth + 2, iText), Qt::AlignLeft | Qt::AlignTop, str);
    }

    // The legend along the top.
    struct stKey {
        QColor color;
        QString strText;
        bool bLine;
    };
    const stKey keys[] = {
        {c_colorToner, tr("碳粉 %"), true},    {c_colorForecast, tr("预测"), true},
        {c_colorPages, tr("每天页数"), false}, {c_colorError, tr("错误"), false},
        {c_colorWarning, tr("警告"), false},   {c_colorOffLine, tr("脱机"), false}};
    double dX = rectPlot.left();
    for (const stKey& key : keys) {
        // The swatch is centered on the legend's text line. Line keys get a 3 px bar, and area
        // keys a 14 × 8 box.
        const QRectF rectSwatch(dX, 4 + iText / 2.0 - 4, 14, 8);
        if (key.bLine)
            p.fillRect(QRectF(rectSwatch.left(), rectSwatch.center().y() - 1, 14, 3), key.color);
        else
            p.fillRect(rectSwatch, key.color);
        dX += 18;
        p.setPen(palette().color(QPalette::Text));
        const int iWidth = fm.horizontalAdvance(key.strText);
        p.drawText(QRectF(dX, 4, iWidth + 2, iText), Qt::AlignLeft | Qt::AlignVCenter, key.strText);
        dX += iWidth + 12;
    }
}
