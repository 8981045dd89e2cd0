// What the tray icon tells at a glance: the worst state of all printers as a small badge drawn
// on the tool's icon, and a tool tip with one line per printer.
#pragma once

#include "printerinfo.h"

#include <QIcon>
#include <QList>
#include <QString>

// A printer's state as the tray shows it, ordered from good to bad: the worst of all printers
// is the largest value.
enum class enTrayState {
    None = 0,    // no printer at all: no badge
    AllWell = 1, // green dot
    OffLine = 2, // grey dot
    Warning = 3, // amber dot
    Error = 4    // red dot
};

// One table row as the tray sums it up.
struct stTrayRow {
    QString strName;
    QString strStatusText; // the status cell's text
    double dToner = -1.0;  // remaining toner in percent; below 0 before the first status
    QString strForecast;   // how long the toner lasts ("约 N 页，约 N 天"); empty when unknown
    enTrayState enState = enTrayState::OffLine;
};

// The state of one printer from its record: errors (or the error status) first, then off-line
// (also the unknown status, before the first reply), then warnings (also a firmware that does
// not match), else all well.
enTrayState PrinterTrayState(const stPrinterState& state);

// The worst state of the rows; None for no rows.
enTrayState WorstTrayState(const QList<stTrayRow>& listRow);

// The colour of a state's badge (invalid for None).
QColor TrayBadgeColor(enTrayState enState);

// The base icon with the state's badge in its lower right corner, at the usual tray sizes.
QIcon BadgedTrayIcon(const QIcon& iconBase, enTrayState enState);

// The tool tip: the title, then "NAME: status text, toner NN%" for each row, and the toner's
// forecast where there is one.
QString TrayToolTipText(const QString& strTitle, const QList<stTrayRow>& listRow);
