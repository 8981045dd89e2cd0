// The settings window against a temporary home directory. Built twice: once with the
// autostart template next to the test executable and once without it.
#include "appsetting.h"
#include "tempinstallroot.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <memory>

#ifndef QUORIN_TEMPLATE_PRESENT
#error "QUORIN_TEMPLATE_PRESENT must be 0 or 1"
#endif

namespace {
// A file that is missing or cannot be opened reads as an empty array, so a comparison here cannot
// tell a missing file from an empty one.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestAppSetting : public QObject {
    Q_OBJECT
private slots:
    // Checks that the build's setting matches the disk before any case runs: the template next to
    // the executable must exist exactly when QUORIN_TEMPLATE_PRESENT is 1, otherwise every later
    // expectation that branches on it would be wrong.
    void initTestCase() {
        QCOMPARE(QFile::exists(AppSetting::AutoStartTemplatePath()), bool(QUORIN_TEMPLATE_PRESENT));
    }
    // Runs before each test function and each data row, so every case starts from a new, empty
    // home with no autostart entry. The directory path ends in a slash so that the entry's file
    // name can be appended to it.
    void init() {
        m_pHome.reset(new TempHome);
        QVERIFY(m_pHome->IsValid());
        m_strAutoStartDir = m_pHome->Path() + QStringLiteral("/.config/autostart/");
        m_strEntry = m_strAutoStartDir + QStringLiteral("quorin-q381-tool-autostart.desktop");
    }
    // Dropping the TempHome after each case removes everything the dialog wrote there.
    void cleanup() { m_pHome.reset(); }

    // The layout is only unscaled up to 1920 pixels wide, hence the width check. The window is
    // centred: on a 1920×1080 desktop it sits at ((1920-400)/2, (1080-300)/2) = (760, 390).
    // Minimum and maximum size equal to the size make it fixed. The box starts unchecked because
    // the new home has no entry.
    void formAtDefaultDesktop() {
        const QRect desktop = QApplication::desktop()->geometry();
        QVERIFY(desktop.width() <= 1920);
        AppSetting s;
        QVERIFY(s.isHidden());
        QCOMPARE(s.size(), QSize(400, 300));
        QCOMPARE(s.minimumSize(), s.size());
        QCOMPARE(s.maximumSize(), s.size());
        QVERIFY(!(s.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(s.pos(), QPoint((desktop.width() - 400) / 2, (desktop.height() - 300) / 2));
        QCOMPARE(s.windowTitle(), QStringLiteral("设置"));
        auto* box = s.findChild<QCheckBox*>("checkBoxAutoStart");
        auto* ok = s.findChild<QPushButton*>("pushButtonOK");
        auto* cancel = s.findChild<QPushButton*>("pushButtonCancel");
        QVERIFY(box && ok && cancel);
        QCOMPARE(box->geometry(), QRect(70, 60, 200, 25));
        QCOMPARE(ok->geometry(), QRect(70, 250, 80, 25));
        QCOMPARE(cancel->geometry(), QRect(250, 250, 80, 25));
        QCOMPARE(box->text(), QStringLiteral("开机启动"));
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QVERIFY(!box->isChecked());
    }

    // Scaling of the form's widgets for wider desktops.
    void scaling_data() {
        // The factor is width/1920: 1.5 at 2880, 2 at 3840, 1 at 1920. At 1.5 the height of 25
        // becomes 37.5, and the expected 37 shows that the fraction is dropped rather than rounded
        // up.
        QTest::addColumn<int>("desktop");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("box");
        QTest::addColumn<QRect>("ok");
        QTest::addColumn<QRect>("cancel");
        QTest::newRow("2880") << 2880 << QSize(600, 450) << QRect(105, 90, 300, 37)
                              << QRect(105, 375, 120, 37) << QRect(375, 375, 120, 37);
        QTest::newRow("3840") << 3840 << QSize(800, 600) << QRect(140, 120, 400, 50)
                              << QRect(140, 500, 160, 50) << QRect(500, 500, 160, 50);
        QTest::newRow("1920") << 1920 << QSize(400, 300) << QRect(70, 60, 200, 25)
                              << QRect(70, 250, 80, 25) << QRect(250, 250, 80, 25);
    }
    void scaling() {
        QFETCH(int, desktop);
        QFETCH(QSize, window);
        QFETCH(QRect, box);
        QFETCH(QRect, ok);
        QFETCH(QRect, cancel);
        // A plain form with the dialog's 1920 geometries lets the scaling run for any desktop
        // width, independent of the screen the test runs on.
        QWidget form;
        form.resize(400, 300);
        QWidget b(&form), o(&form), c(&form);
        b.setGeometry(70, 60, 200, 25);
        o.setGeometry(70, 250, 80, 25);
        c.setGeometry(250, 250, 80, 25);
        const float f = AppSetting::ScaleFactor(desktop);
        for (QWidget* w : {&form, &b, &o, &c})
            AppSetting::ScaleControl(w, f);
        QCOMPARE(form.size(), window);
        QCOMPARE(b.geometry(), box);
        QCOMPARE(o.geometry(), ok);
        QCOMPARE(c.geometry(), cancel);
    }

    // Confirming hides the window and creates the autostart directory in both builds. With the
    // template the entry is a byte-for-byte copy of it. Without the template no entry is written,
    // and the box ends unchecked, so the box follows what is actually on disk.
    void checkAndConfirm() {
        AppSetting s;
        auto* box = s.findChild<QCheckBox*>("checkBoxAutoStart");
        auto* ok = s.findChild<QPushButton*>("pushButtonOK");
        s.show();
        box->setChecked(true);
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(s.isHidden());
        QVERIFY(QDir(m_strAutoStartDir).exists());
        if (QUORIN_TEMPLATE_PRESENT) {
            QCOMPARE(ReadAll(m_strEntry), ReadAll(AppSetting::AutoStartTemplatePath()));
            QVERIFY(box->isChecked());
        } else {
            QVERIFY(!QFile::exists(m_strEntry));
            QVERIFY(QDir(m_strAutoStartDir).isEmpty());
            QVERIFY(!box->isChecked());
        }
    }

    // An entry that already exists opens the dialog checked. Saving "on" again reports false, and
    // confirming leaves the user's own content in place instead of replacing it with the template;
    // this holds in both builds.
    void existingEntryIsKept() {
        QVERIFY(QDir().mkpath(m_strAutoStartDir));
        QFile f(m_strEntry);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nExec=mine\n");
        f.close();
        AppSetting s;
        auto* box = s.findChild<QCheckBox*>("checkBoxAutoStart");
        QVERIFY(box->isChecked());
        QVERIFY(!s.SaveAutoStartOption(true));
        QTest::mouseClick(s.findChild<QPushButton*>("pushButtonOK"), Qt::LeftButton);
        QCOMPARE(ReadAll(m_strEntry), QByteArray("[Desktop Entry]\nExec=mine\n"));
        QVERIFY(box->isChecked());
    }

    // An empty entry file still counts as enabled, so the box opens checked.
    void uncheckAndConfirmDeletes() {
        QVERIFY(QDir().mkpath(m_strAutoStartDir));
        QFile f(m_strEntry);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        AppSetting s;
        auto* box = s.findChild<QCheckBox*>("checkBoxAutoStart");
        QVERIFY(box->isChecked());
        box->setChecked(false);
        QTest::mouseClick(s.findChild<QPushButton*>("pushButtonOK"), Qt::LeftButton);
        QVERIFY(!QFile::exists(m_strEntry));
        QVERIFY(!box->isChecked());
        QVERIFY(!s.SaveAutoStartOption(false)); // nothing left to delete
    }

    // Cancel and the close button drop an unconfirmed change.
    void unconfirmedChangeIsDropped_data() {
        // Each row gives whether an entry existed at the start, and whether the dialog is
        // dismissed with the window's close or with the Cancel button.
        QTest::addColumn<bool>("entryBefore");
        QTest::addColumn<bool>("viaClose");
        QTest::newRow("check, cancel") << false << false;
        QTest::newRow("check, close") << false << true;
        QTest::newRow("uncheck, cancel") << true << false;
        QTest::newRow("uncheck, close") << true << true;
    }
    void unconfirmedChangeIsDropped() {
        QFETCH(bool, entryBefore);
        QFETCH(bool, viaClose);
        if (entryBefore) {
            QVERIFY(QDir().mkpath(m_strAutoStartDir));
            QFile f(m_strEntry);
            // The QFile is closed when this block ends, which leaves an empty entry behind.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        AppSetting s;
        auto* box = s.findChild<QCheckBox*>("checkBoxAutoStart");
        s.show();
        QCOMPARE(box->isChecked(), entryBefore);
        box->setChecked(!entryBefore);
        if (viaClose)
            QVERIFY(!s.close());
        else
            QTest::mouseClick(s.findChild<QPushButton*>("pushButtonCancel"), Qt::LeftButton);
        QVERIFY(s.isHidden());
        // Nothing on disk changes. Checking the box without confirming does not even create the
        // directory, and the box returns to the state found on disk.
        QCOMPARE(QFile::exists(m_strEntry), entryBefore);
        QCOMPARE(QDir(m_strAutoStartDir).exists(), entryBefore);
        QCOMPARE(box->isChecked(), entryBefore);
    }

    // The keyboard: Tab from the check box to OK to Cancel and round; Escape cancels; Enter
    // confirms, except on Cancel, which it presses.
    void keyboard_data() {
        // The keys are sent in order, each to whichever widget holds the focus at that moment, so
        // Tab steps decide where the final key lands.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Space, Escape") << QList<int>{Qt::Key_Space, Qt::Key_Escape} << false;
        QTest::newRow("Space, Enter on the box")
            << QList<int>{Qt::Key_Space, Qt::Key_Return} << true;
        QTest::newRow("Space, keypad Enter on the box")
            << QList<int>{Qt::Key_Space, Qt::Key_Enter} << true;
        QTest::newRow("Space, Tab, Enter on OK")
            << QList<int>{Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return} << true;
        QTest::newRow("Space, Tab, Tab, Enter on Cancel")
            << QList<int>{Qt::Key_Space, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return} << false;
        QTest::newRow("Space, Tab, Tab, Tab, Enter on the box again")
            << QList<int>{Qt::Key_Space, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}
            << true;
        QTest::newRow("Space, Tab, Escape on OK")
            << QList<int>{Qt::Key_Space, Qt::Key_Tab, Qt::Key_Escape} << false;
    }
    void keyboard() {
        QFETCH(QList<int>, keys);
        QFETCH(bool, confirmed);
        AppSetting s;
        auto* box = s.findChild<QCheckBox*>("checkBoxAutoStart");
        s.show();
        s.activateWindow();
        // Without an active window there is no focus widget to send keys to, so the test waits
        // until the window is actually active.
        QVERIFY(QTest::qWaitForWindowActive(&s));
        box->setFocus();
        QCOMPARE(QApplication::focusWidget(), box);
        for (int key : keys) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus != nullptr);
            // Qt::Key_Enter is the keypad key, so it goes with KeypadModifier as a real keypad
            // press would.
            QTest::keyClick(focus, Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        }
        QVERIFY(s.isHidden());
        // Confirming makes the autostart directory, and with the template the entry.
        QCOMPARE(QDir(m_strAutoStartDir).exists(), confirmed);
        // Without the template, confirming makes only the directory, and the box ends unchecked.
        QCOMPARE(QFile::exists(m_strEntry), confirmed && QUORIN_TEMPLATE_PRESENT);
        QCOMPARE(box->isChecked(), confirmed && QUORIN_TEMPLATE_PRESENT);
    }

private:
    // Owns the temporary home; init replaces it and cleanup deletes it.
    std::unique_ptr<TempHome> m_pHome;
    QString m_strAutoStartDir;
    QString m_strEntry;
};

// QTEST_MAIN creates a full QApplication, which the widgets and the desktop geometry need.
QTEST_MAIN(TestAppSetting)
#include "test_appsetting.moc"
