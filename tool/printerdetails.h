// A printer's details: everything its last status reply told, in a small window of its own:
// vendor, product, serial number, firmware, every error and every warning with its text,
// toner and drum figures and the page and print counts.
#pragma once

#include "printerinfo.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QListWidget;

class PrinterDetails : public QDialog {
    Q_OBJECT
public:
    // iLanguage: column of the text tables (0 English, 1 Chinese).
    PrinterDetails(const stPrinterManager& record, int iLanguage, QWidget* parent = nullptr);

    // The label and value of every line above the two lists, in order.
    static QList<QPair<QString, QString>> Fields(const stPrinterManager& record, int iLanguage);
    // One line per code: the code and its text.
    static QStringList CodeLines(const QList<int>& listCode, int iLanguage);

    QListWidget* ErrorList() const { return m_pListError; }
    QListWidget* WarningList() const { return m_pListWarning; }

private:
    QListWidget* m_pListError = nullptr;
    QListWidget* m_pListWarning = nullptr;
};
