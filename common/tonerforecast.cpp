#include "tonerforecast.h"

#include <cmath>

namespace TonerForecast {

namespace {

double Percent(const stHistorySample& s) {
    return static_cast<double>(s.dwToner) / 100.0;
}

// Least-squares line y = a + b x through the points; false when x does not vary.
struct stLine {
    double a = 0.0;
    double b = 0.0;
    double At(double x) const { return a + b * x; }
};

bool FitLine(const QVector<double>& x, const QVector<double>& y, stLine& line) {
    const int n = x.size();
    if (n < 2)
        return false;
    double dMeanX = 0.0;
    double dMeanY = 0.0;
    for (int i = 0; i < n; ++i) {
        dMeanX += x[i];
        dMeanY += y[i];
    }
    dMeanX /= n;
    dMeanY /= n;
    double dSxx = 0.0;
    double dSxy = 0.0;
    for (int i = 0; i < n; ++i) {
        dSxx += (x[i] - dMeanX) * (x[i] - dMeanX);
        dSxy += (x[i] - dMeanX) * (y[i] - dMeanY);
    }
    if (dSxx <= 0.0)
        return false;
    line.b = dSxy / dSxx;
    line.a = dMeanY - line.b * dMeanX;
    return true;
}

// Pages printed up to each sample, counted from the first: a counter that goes back (a reset)
// counts from zero again.
QVector<double> PrintedPages(const QVector<stHistorySample>& samples) {
    QVector<double> printed(samples.size(), 0.0);
    double dTotal = 0.0;
    for (int i = 1; i < samples.size(); ++i) {
        const quint64 now = samples[i].dwPages;
        const quint64 before = samples[i - 1].dwPages;
        dTotal += static_cast<double>(now >= before ? now - before : now);
        printed[i] = dTotal;
    }
    return printed;
}

// Index of the last sample at or before t, or -1.
int LastAtOrBefore(const QVector<stHistorySample>& samples, qint64 t) {
    int iFound = -1;
    for (int i = 0; i < samples.size() && samples[i].tTime <= t; ++i)
        iFound = i;
    return iFound;
}

qint64 Round(double d) {
    return static_cast<qint64>(std::llround(d));
}

} // namespace

int CartridgeStart(const QVector<stHistorySample>& samples) {
    int iStart = 0;
    QString strSerial;
    for (int i = 0; i < samples.size(); ++i) {
        const QString& strNow = samples[i].strSupplySerial;
        const bool bOtherSerial = !strNow.isEmpty() && !strSerial.isEmpty() && strNow != strSerial;
        const bool bRise =
            i > 0 && Percent(samples[i]) >= Percent(samples[i - 1]) + c_dNewCartridgeRise;
        if (bOtherSerial || bRise)
            iStart = i;
        if (!strNow.isEmpty())
            strSerial = strNow;
    }
    return iStart;
}

stTonerForecast Compute(const QVector<stHistorySample>& samples, qint64 tNow) {
    stTonerForecast f;
    if (samples.isEmpty())
        return f;
    if (tNow < samples.last().tTime)
        tNow = samples.last().tTime;

    const int iStart = CartridgeStart(samples);
    const QVector<stHistorySample> cartridge = samples.mid(iStart);
    f.tCartridgeStart = cartridge.first().tTime;
    f.dTonerNow = Percent(cartridge.last());

    bool bCountsPages = false;
    for (const stHistorySample& s : cartridge)
        bCountsPages = bCountsPages || s.dwPages > 0;

    // The toner against the pages printed (or, without page counts, against the days): the
    // line's fall over the cartridge is the toner used, its value at the end the toner left.
    const QVector<double> printedAll = PrintedPages(samples);
    QVector<double> x;
    QVector<double> y;
    for (int i = iStart; i < samples.size(); ++i) {
        x.append(bCountsPages ? printedAll[i]
                              : static_cast<double>(samples[i].tTime - f.tCartridgeStart) /
                                    c_iSecondsPerDay);
        y.append(Percent(samples[i]));
    }
    if (!bCountsPages) {
        // Nothing changed since the last reading: the toner stood still until now.
        x.append(static_cast<double>(tNow - f.tCartridgeStart) / c_iSecondsPerDay);
        y.append(y.last());
    }
    stLine line;
    const bool bLine = FitLine(x, y, line);
    const double dUsed = bLine ? line.At(x.first()) - line.At(x.last()) : 0.0;
    if (dUsed < c_dMinUsedPercent) {
        f.enGap = enForecastGap::LittleToner;
        return f;
    }
    if (tNow - f.tCartridgeStart < c_iMinDays * c_iSecondsPerDay) {
        f.enGap = enForecastGap::FewDays;
        return f;
    }
    f.dTonerNow = qBound(0.0, line.At(x.last()), 100.0);
    f.enGap = enForecastGap::None;

    // The last 30 days, or as much of them as the samples cover.
    const qint64 tWindow = qMax(tNow - c_iRateDays * c_iSecondsPerDay, samples.first().tTime);
    const double dWindowDays = static_cast<double>(tNow - tWindow) / c_iSecondsPerDay;
    double dPerDay = 0.0;
    if (bCountsPages) {
        const double dPagesPerPercent = (x.last() - x.first()) / dUsed;
        f.bPages = true;
        f.iPagesLeft = Round(f.dTonerNow * dPagesPerPercent);
        const int iAtWindow = qMax(0, LastAtOrBefore(samples, tWindow));
        const double dPages = printedAll.last() - printedAll[iAtWindow];
        if (dWindowDays > 0.0 && dPages > 0.0)
            dPerDay = dPages / dWindowDays;
        if (dPerDay <= 0.0) {
            f.enGap = enForecastGap::NothingPrinted;
            return f;
        }
        f.bDays = true;
        f.iDaysLeft = Round(static_cast<double>(f.iPagesLeft) / dPerDay);
    } else {
        // Toner used per day over the window, from the cartridge's readings in it (and the one
        // before it), up to now.
        const qint64 tFrom = qMax(tWindow, f.tCartridgeStart);
        QVector<double> xw;
        QVector<double> yw;
        const int iFirst = qMax(iStart, LastAtOrBefore(samples, tFrom));
        for (int i = iFirst; i < samples.size(); ++i) {
            xw.append(static_cast<double>(qMax(samples[i].tTime, tFrom) - tFrom) /
                      c_iSecondsPerDay);
            yw.append(Percent(samples[i]));
        }
        xw.append(static_cast<double>(tNow - tFrom) / c_iSecondsPerDay);
        yw.append(yw.last());
        stLine lineWindow;
        if (FitLine(xw, yw, lineWindow))
            dPerDay = -lineWindow.b;
        if (dPerDay <= 0.0) {
            f.enGap = enForecastGap::NothingPrinted;
            return f;
        }
        f.bDays = true;
        f.iDaysLeft = Round(f.dTonerNow / dPerDay);
    }
    f.tEmpty = tNow + f.iDaysLeft * c_iSecondsPerDay;
    return f;
}

} // namespace TonerForecast
