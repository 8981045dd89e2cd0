// The history part of a printer's details view: the toner forecast, the plot (historyplot.h),
// the list of errors, warnings and off-line times with their start, end and duration, and the
// button that saves the printer's whole history as a CSV file. Made only when the details view
// is opened; it reads the history file once then and keeps only what it shows.
#pragma once

#include "historydata.h"
#include "printerinfo.h"

#include <QString>
#include <QWidget>

class HistoryPlot;
class QLabel;
class QPushButton;
class QTreeWidget;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    // At most this many entries in the list (all of them go into the CSV file).
    static constexpr int c_iMaxListed = 500;

    // iLanguage: column of the text tables (0 English, 1 Chinese).
    HistoryView(const stPrinterInfo& info, int iLanguage, QWidget* parent = nullptr);

    bool HasHistory() const { return m_bHistory; }
    QString ForecastLine() const;
    HistoryPlot* Plot() const { return m_pPlot; }
    QTreeWidget* EventList() const { return m_pList; }
    QPushButton* SaveButton() const { return m_pSave; }

    // The printer's whole history as the CSV file holds it: UTF-8 with a byte order mark (so
    // that spreadsheets take it as UTF-8), a header row, one row per sample and per event in
    // time order, fields quoted where needed, lines ended with CR LF.
    static QByteArray Csv(const stQueueHistory& history, int iLanguage);
    // Saves it to strPath; false (and nothing left half written) on failure.
    bool SaveCsv(const QString& strPath);
    // How long an event lasted, as the list shows it.
    static QString DurationText(qint64 iSeconds);

public slots:
    // Asks where to save (a save dialog), then saves.
    void SlotSaveCsv();

private:
    QString m_strQueue;
    int m_iLanguage = 1;
    bool m_bHistory = false;
    QLabel* m_pForecast = nullptr;
    HistoryPlot* m_pPlot = nullptr;
    QTreeWidget* m_pList = nullptr;
    QPushButton* m_pSave = nullptr;
};
