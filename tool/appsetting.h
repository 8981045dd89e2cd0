// The settings window: one check box that switches the tool's start at log-in. The setting is
// the presence of the tool's entry in the user's autostart directory.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

namespace Ui {
class AppSetting;
}

class QCloseEvent;
class QKeyEvent;

class AppSetting : public QWidget {
    Q_OBJECT
public:
    explicit AppSetting(QWidget* parent = nullptr);
    ~AppSetting() override;

    // True when the autostart entry exists (any file system object at its path counts).
    bool ReadAutoStartOption();
    // false: deletes the entry. true: creates the autostart directory and copies the template
    // next to the executable there, never overwriting an existing entry. Returns what happened.
    bool SaveAutoStartOption(bool bEnable);
    void InitOption();
    void SaveOption();

    // Scales one widget for a desktop wider than 1920 pixels.
    void ScaleControl(QWidget* w);

    // Layout arithmetic shared with the main window. The factor is 1 up to 1920 pixels and
    // desktop width / 1920 (kept in single precision) above; products are taken in single
    // precision and truncated toward zero.
    static float ScaleFactor(int iDesktopWidth);
    static int ScaleLength(int iLength, float f);
    static void ScaleControl(QWidget* w, float f);
    // Top-left corner that centres a window on the desktop (integer division toward zero).
    static QPoint CentredPosition(const QSize& sizeDesktop, const QSize& sizeWindow);

    static QString AutoStartEntryPath();    // home + "/.config/autostart/" + entry name
    static QString AutoStartTemplatePath(); // executable's directory + "/" + entry name

    static const char* const c_szAutoStartEntryName;

protected:
    void closeEvent(QCloseEvent* event) override;
    // As in a dialog: Escape cancels, Enter confirms (on a button, that button).
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_pushButtonOK_clicked();
    void on_pushButtonCancel_clicked();

private:
    Ui::AppSetting* ui;
};
