// What assistive technology (a screen reader, through Qt's accessibility bridge and AT-SPI) is
// told about the tool's windows beyond Qt's defaults: the main window and the settings window by
// the roles of a window and a dialog, and each row of the printer table as one line, its row
// header reading "queue name, connection, toner, status" while it shows its row number.
#pragma once

#include <QString>

class QTableWidget;

namespace ToolAccess {

// The roles of the tool's own top-level windows (Qt gives a plain top-level widget no window
// role). Once per process; later calls do nothing.
void InstallRoles();

// The row's cells as one line, in column order, empty cells left out.
QString RowText(const QTableWidget* pTable, int iRow);

// Sets the row's header to show its number and to read as RowText.
void UpdateRowHeader(QTableWidget* pTable, int iRow);

} // namespace ToolAccess
