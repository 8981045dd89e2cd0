// The tool as assistive technology sees it through Qt's accessibility interfaces (what the AT-SPI
// bridge passes on), and worked with the keyboard: the table, its rows and headers, the windows'
// roles, the tray menu, and a printer's details opened with Enter, walked with Tab and closed with
// Escape. Offscreen, fed from status files through the tool's readers.
#include "appsetting.h"
#include "paths.h"
#include "historyview.h"
#include "printerdetails.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"
#include "toolaccess.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace ToolTest;

namespace {
QString Cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

QAccessibleInterface* Access(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The names of the table's children of a role, in order (the header cells, as the bridge hands
// them to assistive technology).
QStringList ChildNames(QAccessibleInterface* table, QAccessible::Role role) {
    QStringList names;
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface* child = table->child(i);
        if (child != nullptr && child->role() == role)
            names << child->text(QAccessible::Name);
    }
    return names;
}

// The widgets Tab reaches from `start`, in order, until it comes back.
QList<QWidget*> TabChain(QWidget* start) {
    QList<QWidget*> chain{start};
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(start->window()) && w->isEnabled())
            chain << w;
    }
    return chain;
}
} // namespace

class TestToolAccess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"A", "Quorin KP3300", 2, "127.0.24.40", "socket://127.0.24.40"},
                          {"B", "Quorin KP3300", 2, "127.0.24.41", "socket://127.0.24.41"}});
        QVERIFY(WriteFile(QuorinPaths::StatusFile("A"), StandardRecord(0, {}, {}, 8537)));
        QVERIFY(WriteFile(QuorinPaths::StatusFile("B"), StandardRecord(0, {}, {0x110D}, 1200)));
    }
    void cleanup() { m_pRoot.reset(); }

    // The window is a window, the table is named, its column headers read as their labels, each
    // row header as the whole row, each cell as its text; a row's header follows its cells.
    void tableReadsRowByRow() {
        TamoPrinterToolWidget w;
        QTableWidget* table = w.Table();
        QTRY_COMPARE_WITH_TIMEOUT(Cell(table, 1, 3), QStringLiteral("就绪"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Cell(table, 0, 2), QStringLiteral("85.37%"), 10000);
        QCOMPARE(Access(&w)->role(), QAccessible::Window);
        QCOMPARE(Access(w.Setting())->role(), QAccessible::Dialog);
        QAccessibleInterface* access = Access(table);
        QCOMPARE(access->role(), QAccessible::Table);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("打印机列表"));
        QAccessibleTableInterface* t = access->tableInterface();
        QVERIFY(t != nullptr);
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->columnCount(), 4);
        QCOMPARE(ChildNames(access, QAccessible::ColumnHeader),
                 (QStringList{"打印机名称", "连接方式", "剩余碳粉量", "状态"}));
        const QStringList rows{"A, 网络(127.0.24.40), 85.37%, 就绪",
                               "B, 网络(127.0.24.41), 12.00%, 就绪"};
        QCOMPARE(ChildNames(access, QAccessible::RowHeader), rows);
        for (int r = 0; r < 2; ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c) {
                QCOMPARE(t->cellAt(r, c)->role(), QAccessible::Cell);
                cells << t->cellAt(r, c)->text(QAccessible::Name);
            }
            QCOMPARE(cells.join(QStringLiteral(", ")), rows.at(r));
        }
        // The row numbers still show.
        QCOMPARE(table->model()->headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));

        QVERIFY(WriteFile(QuorinPaths::StatusFile("A"), StandardRecord(16, {0x1106}, {}, 8000)));
        QTRY_COMPARE_WITH_TIMEOUT(
            ChildNames(access, QAccessible::RowHeader).value(0),
            QStringLiteral("A, 网络(127.0.24.40), 80.00%, ") + Cell(table, 0, 3), 10000);
        QVERIFY(Cell(table, 0, 3) != QStringLiteral("就绪"));
    }

    // Row texts for the reader, also of a row with empty cells and of rows that do not exist.
    void rowText() {
        QTableWidget table(2, 4);
        table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Q")));
        table.setItem(0, 2, new QTableWidgetItem(QStringLiteral("10.00%")));
        table.setItem(0, 3, new QTableWidgetItem(QString()));
        QCOMPARE(ToolAccess::RowText(&table, 0), QStringLiteral("Q, 10.00%"));
        QCOMPARE(ToolAccess::RowText(&table, 1), QString());
        QCOMPARE(ToolAccess::RowText(&table, 2), QString());
        QCOMPARE(ToolAccess::RowText(&table, -1), QString());
        QCOMPARE(ToolAccess::RowText(nullptr, 0), QString());
        ToolAccess::UpdateRowHeader(&table, 2);
        QVERIFY(table.verticalHeaderItem(1) == nullptr);
    }

    // The tray menu's entries are menu items named by their texts.
    void trayMenuEntries() {
        TamoPrinterToolWidget w;
        QAccessibleInterface* menu = Access(w.TrayMenu());
        QCOMPARE(menu->role(), QAccessible::PopupMenu);
        QStringList names;
        for (int i = 0; i < menu->childCount(); ++i) {
            QCOMPARE(menu->child(i)->role(), QAccessible::MenuItem);
            names << menu->child(i)->text(QAccessible::Name);
        }
        QCOMPARE(names, (QStringList{"显示主界面", "打印机更新助手", "设置", "退出"}));
    }

    // Arrows choose a row, Enter opens its details, which take the focus; Tab walks their fields,
    // then the two named lists and the button; Escape closes them.
    void enterOpensDetailsEscapeCloses() {
        TamoPrinterToolWidget w;
        QTableWidget* table = w.Table();
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(table, 1, 2), QStringLiteral("12.00%"), 10000);
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Home);
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(table->currentRow(), 1);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QVERIFY(w.findChildren<PrinterDetails*>().isEmpty());
        QTest::keyClick(table, Qt::Key_Return);
        QTRY_COMPARE(w.findChildren<PrinterDetails*>().size(), 1);
        QPointer<PrinterDetails> details = w.findChildren<PrinterDetails*>().first();
        QVERIFY(details->windowTitle().endsWith(QStringLiteral(" - B")));
        QCOMPARE(Access(details)->role(), QAccessible::Dialog);
        QTRY_VERIFY(details->isActiveWindow());

        QWidget* first = QApplication::focusWidget();
        QVERIFY(first != nullptr && first->window() == details);
        QCOMPARE(qobject_cast<QLabel*>(first)->text(), QStringLiteral("B"));
        const QList<QWidget*> chain = TabChain(first);
        const int fields = PrinterDetails::Fields(stPrinterManager(), 1).size();
        // The fields, the two lists and Close, then the history's own parts.
        QVERIFY(chain.size() >= fields + 3);
        for (int i = fields + 3; i < chain.size(); ++i)
            QVERIFY(details->findChild<HistoryView*>()->isAncestorOf(chain.at(i)));
        for (int i = 0; i < fields; ++i)
            QVERIFY(qobject_cast<QLabel*>(chain.at(i)) != nullptr);
        QCOMPARE(chain.at(fields), details->ErrorList());
        QCOMPARE(chain.at(fields + 1), details->WarningList());
        QCOMPARE(Access(details->ErrorList())->text(QAccessible::Name), QStringLiteral("错误"));
        QCOMPARE(Access(details->WarningList())->text(QAccessible::Name), QStringLiteral("警告"));
        auto* close = qobject_cast<QPushButton*>(chain.at(fields + 2));
        QVERIFY(close != nullptr);
        QCOMPARE(Access(close)->role(), QAccessible::Button);
        QCOMPARE(Access(close)->text(QAccessible::Name), QStringLiteral("关闭"));
        // Tab really moves there.
        QTest::keyClick(first, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), chain.at(1));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(details.isNull());
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

QTEST_MAIN(TestToolAccess)
#include "test_toolaccess.moc"
