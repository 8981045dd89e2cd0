/*
 * Gives the tool's two top-level widget classes a window or dialog role through a factory
 * installed once, and joins each table row's cell texts into one line that becomes the accessible
 * text of the row's header, while the header keeps showing the row number.
 */
#include "toolaccess.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace ToolAccess {

namespace {

// Matched by class name; any other object gets nullptr, so Qt falls back to its own interfaces.
QAccessibleInterface* ToolWindowFactory(const QString& strClass, QObject* pObject) {
    if (pObject == nullptr || !pObject->isWidgetType())
        return nullptr;
    QWidget* pWidget = static_cast<QWidget*>(pObject);
    if (strClass == QLatin1String("TamoPrinterToolWidget"))
        return new QAccessibleWidget(pWidget, QAccessible::Window);
    if (strClass == QLatin1String("AppSetting"))
        return new QAccessibleWidget(pWidget, QAccessible::Dialog);
    return nullptr;
}

} // namespace

void InstallRoles() {
    // The static's initializer runs once per process, so repeated calls install no second factory.
    static const bool s_bInstalled = [] {
        QAccessible::installFactory(ToolWindowFactory);
        return true;
    }();
    Q_UNUSED(s_bInstalled);
}

QString RowText(const QTableWidget* pTable, int iRow) {
    QStringList listCell;
    if (pTable == nullptr || iRow < 0 || iRow >= pTable->rowCount())
        return QString();
    for (int iColumn = 0; iColumn < pTable->columnCount(); ++iColumn) {
        const QTableWidgetItem* pItem = pTable->item(iRow, iColumn);
        // Null and empty cells are skipped: cells "Q1", empty, "85.00%" give "Q1, 85.00%".
        if (pItem != nullptr && !pItem->text().isEmpty())
            listCell << pItem->text();
    }
    return listCell.join(QStringLiteral(", "));
}

void UpdateRowHeader(QTableWidget* pTable, int iRow) {
    if (pTable == nullptr || iRow < 0 || iRow >= pTable->rowCount())
        return;
    QTableWidgetItem* pHeader = pTable->verticalHeaderItem(iRow);
    if (pHeader == nullptr) {
        pHeader = new QTableWidgetItem(QString::number(iRow + 1));
        pTable->setVerticalHeaderItem(iRow, pHeader);
    }
    // Holds the text as of this call only; after the row's cells change, the header must be
    // updated again.
    pHeader->setData(Qt::AccessibleTextRole, RowText(pTable, iRow));
}

} // namespace ToolAccess
