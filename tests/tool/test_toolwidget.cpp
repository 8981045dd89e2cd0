// The tool's main window on the offscreen platform: layout, table header, tray icon and menu,
// close and tray actions, the firmware entry, the "-hide" switch and the teardown.
#include "appsetting.h"
#include "paths.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"

#include <QAction>
#include <QApplication>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <vector>

// QTest::addColumn and QFETCH need the activation reason declared as a meta-type for the
// data-driven activation test.
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

using namespace ToolTest;

class TestToolWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool);
        // Registers the enum at run time as well as declaring it above.
        qRegisterMetaType<QSystemTrayIcon::ActivationReason>();
    }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        // The settings window looks at the home directory: a temporary one.
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
    }
    void cleanup() { m_pRoot.reset(); }

    // Only arguments after the program name count, matched case-insensitively against exactly
    // "-hide". So "-hid", "--hide" and "-hidden" fail, and "-hide" as argv[0] is ignored even when
    // more arguments follow.
    void checkIsHide_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hide");
        QTest::newRow("no argument") << QStringList{"printer-tool"} << false;
        QTest::newRow("lower case") << QStringList{"printer-tool", "-hide"} << true;
        QTest::newRow("upper case") << QStringList{"printer-tool", "-HIDE"} << true;
        QTest::newRow("mixed case, after others")
            << QStringList{"printer-tool", "x", "--y", "-HiDe"} << true;
        QTest::newRow("misspelt") << QStringList{"printer-tool", "-hid"} << false;
        QTest::newRow("double dash") << QStringList{"printer-tool", "--hide"} << false;
        QTest::newRow("longer") << QStringList{"printer-tool", "-hidden"} << false;
        QTest::newRow("program name itself") << QStringList{"-hide"} << false;
        QTest::newRow("program name and other") << QStringList{"-hide", "-show"} << false;
        // A non-ASCII byte in place of one letter must not match.
        QTest::newRow("latin-1 byte") << QStringList{"printer-tool", QString::fromLatin1("-h\xef"
                                                                                         "de")}
                                      << false;
    }
    void checkIsHide() {
        QFETCH(QStringList, args);
        QFETCH(bool, hide);
        // store owns the bytes that argv points into, so it must outlive the call below.
        std::vector<QByteArray> store;
        for (const QString& a : args)
            store.push_back(a.toLatin1());
        std::vector<char*> argv;
        for (QByteArray& b : store)
            argv.push_back(b.data());
        // The trailing null mirrors the argv a C main receives; the count passed excludes it.
        argv.push_back(nullptr);
        QCOMPARE(CheckIsHide(static_cast<int>(store.size()), argv.data()), hide);
    }

    void layoutForDesktopWidth_data() {
        QTest::addColumn<int>("desktop");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("table");
        QTest::addColumn<QList<int>>("columns");
        // Desktops up to 1920 wide keep the base layout. That is a 600x300 window and a table
        // inset 20 pixels on each side (560x260). The columns are 120, 150, 85 and 185.
        QTest::newRow("1366") << 1366 << QSize(600, 300) << QRect(20, 20, 560, 260)
                              << QList<int>{120, 150, 85, 185};
        QTest::newRow("1920") << 1920 << QSize(600, 300) << QRect(20, 20, 560, 260)
                              << QList<int>{120, 150, 85, 185};
        // Wider desktops scale by width/1920. For 2880 that is 1.5, so 600 becomes 900, while 85
        // and 185 become 127.5 and 277.5, both truncated. 3840 gives exactly 2.
        QTest::newRow("2880") << 2880 << QSize(900, 450) << QRect(30, 30, 840, 390)
                              << QList<int>{180, 225, 127, 277};
        QTest::newRow("3840") << 3840 << QSize(1200, 600) << QRect(40, 40, 1120, 520)
                              << QList<int>{240, 300, 170, 370};
        // 1921 / 1920 in single precision: 600 x f = 600.3125, truncated.
        QTest::newRow("1921") << 1921 << QSize(600, 300) << QRect(20, 20, 560, 260)
                              << QList<int>{120, 150, 85, 185};
    }
    void layoutForDesktopWidth() {
        QFETCH(int, desktop);
        QFETCH(QSize, window);
        QFETCH(QRect, table);
        QFETCH(QList<int>, columns);
        const stToolLayout layout = TamoPrinterToolWidget::ComputeLayout(desktop);
        QCOMPARE(layout.sizeWindow, window);
        QCOMPARE(layout.rectTable, table);
        QList<int> got;
        for (int w : layout.aiColumnWidth)
            got << w;
        QCOMPARE(got, columns);
    }

    // The real window on this platform's desktop (not wider than 1920 pixels).
    void windowAtDefaultDesktop() {
        // This guard keeps the fixed 600x300 centring check below valid, since wider desktops
        // would scale the window.
        const QRect desktop = QApplication::desktop()->geometry();
        QVERIFY(desktop.width() <= 1920);
        TamoPrinterToolWidget w;
        const stToolLayout layout = TamoPrinterToolWidget::ComputeLayout(desktop.width());
        QCOMPARE(w.size(), layout.sizeWindow);
        QCOMPARE(w.minimumSize(), w.size());
        QCOMPARE(w.maximumSize(), w.size());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        // The window is centred with integer division of the spare width and height.
        QCOMPARE(w.pos(), QPoint((desktop.width() - 600) / 2, (desktop.height() - 300) / 2));
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorin激光打印机助手"));
        QVERIFY(!w.windowIcon().isNull());

        QTableWidget* table = w.Table();
        QCOMPARE(table->geometry(), layout.rectTable);
        // The table uses a 9-point font.
        QCOMPARE(table->font().pointSize(), 9);
        QCOMPARE(table->columnCount(), 4);
        QStringList headers;
        for (int i = 0; i < table->columnCount(); ++i)
            headers << table->horizontalHeaderItem(i)->text();
        QCOMPARE(headers, (QStringList{"打印机名称", "连接方式", "剩余碳粉量", "状态"}));
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        // Only the first three widths are fixed; the last column stretches to the table's edge.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(table->columnWidth(i), layout.aiColumnWidth[i]);
        // The fresh root has no printer list, so the table starts empty.
        QCOMPARE(table->rowCount(), 0);
    }

    // Hidden in the tray, the table keeps its headers hidden (laying them out would load the
    // fonts); the first show brings them, and the rows lie below and beside them.
    void headersComeWithTheFirstShow() {
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"H1", "Quorin KP3300", 2, "127.0.24.20", "socket://127.0.24.20"},
                          {"H2", "Quorin KP3300", 2, "127.0.24.21", "socket://127.0.24.21"}});
        TamoPrinterToolWidget w;
        QTableWidget* table = w.Table();
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, 10000);
        // The window has not been shown yet, so both headers stay hidden even though rows exist.
        QVERIFY(table->horizontalHeader()->isHidden());
        QVERIFY(table->verticalHeader()->isHidden());

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(table->horizontalHeader()->isVisible());
        QVERIFY(table->verticalHeader()->isVisible());
        QVERIFY(table->horizontalHeader()->height() > 0);
        QVERIFY(table->verticalHeader()->width() > 0);
        // The viewport must start below the horizontal header and right of the vertical one, or
        // the first row and column would sit under them.
        QVERIFY(table->viewport()->geometry().top() >= table->horizontalHeader()->height());
        QVERIFY(table->viewport()->geometry().left() >= table->verticalHeader()->width());
        // Showing the header kept the column width set at construction.
        QCOMPARE(table->horizontalHeader()->sectionSize(0), table->columnWidth(0));
        // Hidden and shown again: nothing changes.
        w.hide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(table->horizontalHeader()->isVisible());
    }

    void iconResource() {
        QImage image(QStringLiteral(":/Icon/Resource/Quorin.png"));
        QCOMPARE(image.size(), QSize(256, 256));
    }

    void trayIconAndMenu() {
        TamoPrinterToolWidget w;
        QSystemTrayIcon* tray = w.TrayIcon();
        QVERIFY(tray != nullptr);
        // The tray icon is a child of the window and goes with it.
        QCOMPARE(tray->parent(), &w);
        QCOMPARE(tray->toolTip(), QStringLiteral("Quorin激光打印机助手"));
        QVERIFY(!tray->icon().isNull());
        QVERIFY(tray->isVisible());
        // The tray's context menu is the very menu object the window exposes.
        QCOMPARE(tray->contextMenu(), w.TrayMenu());
        QStringList entries;
        for (QAction* a : w.TrayMenu()->actions()) {
            QVERIFY(!a->isSeparator());
            QVERIFY(a->icon().isNull());
            entries << a->text();
        }
        QCOMPARE(entries, (QStringList{"显示主界面", "打印机更新助手", "设置", "退出"}));
    }

    void closeHidesWindow() {
        TamoPrinterToolWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.close());   // the close event is refused...
        QVERIFY(w.isHidden()); // ...and the window went into the tray
        QVERIFY(w.TrayIcon()->isVisible());
        // Trigger is the only activation reason that shows the window, as activationReasons
        // checks.
        w.SlotActivatedTrayIcon(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        // Minimising is left to the window system: the window stays shown.
        w.setWindowState(Qt::WindowMinimized);
        QVERIFY(w.isVisible());
    }

    void activationReasons_data() {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("shown");
        // Only a single click shows the window. Double and middle clicks, the context menu and
        // unknown reasons leave it hidden.
        QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
        QTest::newRow("context") << QSystemTrayIcon::Context << false;
        QTest::newRow("unknown") << QSystemTrayIcon::Unknown << false;
    }
    void activationReasons() {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, shown);
        TamoPrinterToolWidget w;
        // A new window starts hidden in the tray unless shown explicitly.
        QVERIFY(w.isHidden());
        // The signal is emitted directly, as the tray would on a click.
        emit w.TrayIcon()->activated(reason);
        QCOMPARE(w.isVisible(), shown);
    }

    void settingsEntryShowsDialog() {
        TamoPrinterToolWidget w;
        QVERIFY(w.Setting()->isHidden());
        // Index 2 is the settings entry in the fixed menu order that trayIconAndMenu checks.
        w.TrayMenu()->actions().at(2)->trigger();
        QVERIFY(w.Setting()->isVisible());
        QCOMPARE(w.Setting()->windowTitle(), QStringLiteral("设置"));
    }

    void exitClosesEverything() {
        TamoPrinterToolWidget w;
        w.show();
        w.Setting()->show();
        QSignalSpy quitSpy(&w, &TamoPrinterToolWidget::SgnThreadQuit);
        // Index 3 is the exit entry. It must hide the dialog, the window and the tray icon, and
        // emit SgnThreadQuit exactly once.
        w.TrayMenu()->actions().at(3)->trigger();
        QVERIFY(w.Setting()->isHidden());
        QVERIFY(w.isHidden());
        QVERIFY(!w.TrayIcon()->isVisible());
        QCOMPARE(quitSpy.count(), 1);
    }

    // Every click starts another copy of the firmware program at the install root.
    void firmwareEntryStartsProgramEachTime() {
        // The firmware program is looked up as bin/quorinQ381FW under the install root.
        const QString bin = m_pRoot->Path() + QStringLiteral("bin/");
        const QString marks = m_pRoot->Path() + QStringLiteral("fw-runs.txt");
        // The script appends its process ID and argument count to the marks file, one line per
        // run.
        QVERIFY(WriteFile(bin + QStringLiteral("quorinQ381FW"),
                          "#!/bin/sh\necho \"$$ $#\" >> \"" + marks.toUtf8() + "\"\n"));
        // Owner execute permission, without which the program could not be started.
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("quorinQ381FW"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        TamoPrinterToolWidget w;
        QAction* fw = w.TrayMenu()->actions().at(1);
        // Two triggers in a row, without waiting for the first run to end.
        fw->trigger();
        fw->trigger();
        // Returns no lines while the file does not exist yet, so the poll below just retries.
        // Empty entries left by the trailing newline are dropped.
        auto lines = [&marks]() {
            QFile f(marks);
            if (!f.open(QIODevice::ReadOnly))
                return QList<QByteArray>();
            QList<QByteArray> l = f.readAll().split('\n');
            l.removeAll(QByteArray());
            return l;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 10000);
        const QList<QByteArray> runs = lines();
        QVERIFY(runs.at(0) != runs.at(1));  // two processes
        QVERIFY(runs.at(0).endsWith(" 0")); // started without arguments
    }

    // A fresh root has no firmware program. Triggering the entry must leave the tool running with
    // its tray icon.
    void firmwareProgramMissingIsHarmless() {
        TamoPrinterToolWidget w;
        w.TrayMenu()->actions().at(1)->trigger();
        QVERIFY(w.TrayIcon()->isVisible());
    }

    // The teardown waits for every running loop (each sees the stop within half a second)
    // and ends well within a generous bound.
    void teardownWaitsForRunningWorkers() {
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"P1", "Quorin KP3300", 2, "127.0.0.42", "socket://127.0.0.42"},
                          {"P2", "Quorin KP4410", 1, "Quorin/KP4410?serial=1", "usb://x"}});
        // Held in a unique_ptr so the destructor runs at a chosen moment and can be timed.
        auto w = std::make_unique<TamoPrinterToolWidget>();
        // Two printers, so two status readers must be running before teardown.
        QTRY_COMPARE_WITH_TIMEOUT(w->StatusWorkerCount(), 2, 10000);
        QTest::qWait(300); // the readers are inside their loops now
        QElapsedTimer timer;
        timer.start();
        w.reset();
        // Destroying the widget waits for the readers yet must finish within five seconds.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

QTEST_MAIN(TestToolWidget)
#include "test_toolwidget.moc"
