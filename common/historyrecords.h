// What the printer history holds, as both programs see it: a printer's samples (its counters,
// each row only when one of them changed) and its events (a status, an error or a warning code
// with its start and end). The service writes them into the history database, the tool reads
// them back (historydb.h).
#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// One reading of a printer's counters.
struct stHistorySample {
    qint64 tTime = 0;         // seconds since the epoch (UTC)
    quint64 dwToner = 0;      // remaining toner, hundredths of a percent (10000 = full)
    quint64 dwWasteToner = 0; // the printer's own units
    quint64 dwOPCRotation = 0;
    quint64 dwPages = 0;  // the printer's total pages
    quint64 dwPrints = 0; // the printer's total prints
    QString strSupplySerial;
};

bool SameCounters(const stHistorySample& a, const stHistorySample& b);

enum class enHistoryEventKind { Status = 0, Error = 1, Warning = 2 };

// A printer status code (Status), or a condition code reported as an error or a warning, from
// tStart to tEnd; tEnd is 0 while it lasts.
struct stHistoryEvent {
    enHistoryEventKind enKind = enHistoryEventKind::Status;
    int iCode = 0;
    qint64 tStart = 0;
    qint64 tEnd = 0;
};

constexpr qint64 c_iSecondsPerDay = 86400;
