// The tool's language follows the desktop's first user-interface language: English forms of
// the window's own texts and the English text tables on an English desktop, Chinese on every
// other. The environment of the test run (LANG, LANGUAGE) decides; QUORIN_TEST_LANGUAGE names
// the language expected ("en" or "zh").
#include "appsetting.h"
#include "paths.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"
#include "toollanguage.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace ToolTest;

// Checks that the tool picks English or Chinese from the desktop's language list, and that the
// main window, tray, table and settings dialog all show texts in that language. initTestCase fixes
// the program as the tool and installs the translator once. It records in m_bEnglish which
// language the run expects, and every test compares against that flag. init gives each test a
// fresh temporary install root with a private home, and cleanup drops it, so printer list files
// never carry over between tests.
class TestToolLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool);
        // Any value other than "en", including an unset variable, means Chinese is expected.
        m_bEnglish = qgetenv("QUORIN_TEST_LANGUAGE") == "en";
        // InstallTranslator must report true exactly when English is expected; it runs once,
        // before any window is built.
        QCOMPARE(ToolLanguage::InstallTranslator(qApp), m_bEnglish);
    }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
    }
    void cleanup() { m_pRoot.reset(); }

    void firstLanguageDecides_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("english");
        // Only the first entry decides: "de-DE" before "en-US" gives Chinese. Both "en-US" and
        // "en_GB" count, but "enx" shows that a matching start is not enough. An empty list and
        // "C" fall to Chinese.
        QTest::newRow("en-US") << QStringList{"en-US", "en"} << true;
        QTest::newRow("en") << QStringList{"en"} << true;
        QTest::newRow("en_GB") << QStringList{"en_GB"} << true;
        QTest::newRow("zh-CN") << QStringList{"zh-CN", "zh"} << false;
        QTest::newRow("German first, English second") << QStringList{"de-DE", "en-US"} << false;
        QTest::newRow("C") << QStringList{"C"} << false;
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("not English though it starts so") << QStringList{"enx"} << false;
    }
    void firstLanguageDecides() {
        QFETCH(QStringList, languages);
        QFETCH(bool, english);
        QCOMPARE(ToolLanguage::IsEnglish(languages), english);
    }

    void windowSpeaksTheDesktopLanguage() {
        QCOMPARE(ToolLanguage::DesktopIsEnglish(), m_bEnglish);
        // One network printer with no status file, so its row should read as off-line in the
        // expected language.
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"L", "Quorin KP3300", 2, "127.0.26.20", "socket://127.0.26.20"}});
        TamoPrinterToolWidget w;
        // The list is loaded asynchronously, so the test waits for the row before reading any
        // text.
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 1, 10000);
        // Language() reports 0 for English and 1 for Chinese.
        QCOMPARE(w.Language(), m_bEnglish ? 0 : 1);

        QStringList menu;
        for (QAction* action : w.TrayMenu()->actions())
            menu << action->text();
        QStringList header;
        for (int c = 0; c < 4; ++c)
            header << w.Table()->horizontalHeaderItem(c)->text();
        AppSetting* setting = w.Setting();
        const QStringList settings{setting->windowTitle(),
                                   setting->findChild<QCheckBox*>("checkBoxAutoStart")->text(),
                                   setting->findChild<QPushButton*>("pushButtonOK")->text(),
                                   setting->findChild<QPushButton*>("pushButtonCancel")->text()};
        // Column 1 is the connection text and column 3 the status, so translation is checked in
        // the cells too, not only in the header.
        const QStringList row{w.Table()->item(0, 1)->text(), w.Table()->item(0, 3)->text()};

        if (m_bEnglish) {
            QCOMPARE(w.windowTitle(), QStringLiteral("Quorin Laser Printer Assistant"));
            // The tray's tool tip: the title, then one line per printer.
            QTRY_COMPARE(w.TrayIcon()->toolTip(), w.windowTitle() + "\nL: Off-line");
            QCOMPARE(menu, (QStringList{"Show main window", "Printer update assistant", "Settings",
                                        "Exit"}));
            QCOMPARE(header, (QStringList{"Printer name", "Connection", "Toner left", "Status"}));
            QCOMPARE(settings, (QStringList{"Settings", "Start at log-in", "OK", "Cancel"}));
            QCOMPARE(row, (QStringList{"Network(127.0.26.20)", "Off-line"}));
        } else {
            QCOMPARE(w.windowTitle(), QStringLiteral("Quorin激光打印机助手"));
            QTRY_COMPARE(w.TrayIcon()->toolTip(), w.windowTitle() + "\nL: 脱机");
            QCOMPARE(menu, (QStringList{"显示主界面", "打印机更新助手", "设置", "退出"}));
            QCOMPARE(header, (QStringList{"打印机名称", "连接方式", "剩余碳粉量", "状态"}));
            QCOMPARE(settings, (QStringList{"设置", "开机启动", "确定", "取消"}));
            QCOMPARE(row, (QStringList{"网络(127.0.26.20)", "脱机"}));
        }
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
    bool m_bEnglish = false;
};

QTEST_MAIN(TestToolLanguage)
#include "test_toollanguage.moc"
