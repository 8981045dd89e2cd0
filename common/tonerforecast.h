// How long the current toner cartridge will last, from a printer's samples: the same figures
// in the service (its export for the office's monitoring) and in the tool (tool tip, details).
//
// The current cartridge is the run of samples since the supply serial number last changed or
// the toner last rose clearly (a new cartridge). Its pages per percent of toner (a straight
// line fitted through its readings, so that readings which go up and down a little do not
// count) times the toner left gives the pages left; the pages printed per day over the last 30
// days give the days left. A printer that reports no page counts gets the days alone, from the
// toner used per day.
#pragma once

#include "historyrecords.h"

#include <QVector>

enum class enForecastGap {
    None = 0,           // both figures there (or the days are missing for a printer without
                        // page counts: bPages false with None means it counts no pages)
    NoHistory = 1,      // no samples at all
    LittleToner = 2,    // less than 3 % of toner used on this cartridge
    FewDays = 3,        // less than 3 days of samples of this cartridge
    NothingPrinted = 4, // pages left known, but nothing printed in the last 30 days
};

struct stTonerForecast {
    bool bPages = false; // iPagesLeft holds a figure
    qint64 iPagesLeft = 0;
    bool bDays = false; // iDaysLeft holds a figure
    qint64 iDaysLeft = 0;
    enForecastGap enGap = enForecastGap::NoHistory; // why a figure is missing
    // For the plot: the toner now (percent, as fitted) and when it is expected to be empty
    // (0 when unknown); when the current cartridge began.
    double dTonerNow = 0.0;
    qint64 tEmpty = 0;
    qint64 tCartridgeStart = 0;
};

namespace TonerForecast {
// Less than this share of the cartridge used (percent) or days of its samples: no figure.
constexpr double c_dMinUsedPercent = 3.0;
constexpr qint64 c_iMinDays = 3;
// The pages per day are taken over this many days.
constexpr qint64 c_iRateDays = 30;
// A rise of the toner by at least this many percent from one reading to the next is a new
// cartridge (readings that go up and down by a percent are not).
constexpr double c_dNewCartridgeRise = 10.0;

// samples in time order; tNow the moment of the forecast (at or after the last sample).
stTonerForecast Compute(const QVector<stHistorySample>& samples, qint64 tNow);

// Index of the first sample of the current cartridge (0 for an empty list).
int CartridgeStart(const QVector<stHistorySample>& samples);
} // namespace TonerForecast
