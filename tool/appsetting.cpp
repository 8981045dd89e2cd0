/*
 * Shows a fixed-size settings window whose one option, start at log-in, is stored only as the
 * presence of an entry in ~/.config/autostart/. The check box is filled from the file system at
 * construction and again each time the window is hidden: OK saves and then re-reads, while Cancel,
 * Escape and closing just re-read, dropping any unsaved tick. Above 1920 pixels of desktop width
 * the controls are scaled in place before the window is fixed to its size and centred.
 */
#include "appsetting.h"

#include "ui_appsetting.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>

const char* const AppSetting::c_szAutoStartEntryName = "quorin-q381-tool-autostart.desktop";

namespace {
QString AutoStartDir() {
    return QDir::homePath() + QStringLiteral("/.config/autostart/");
}
} // namespace

AppSetting::AppSetting(QWidget* parent) : QWidget(parent), ui(new Ui::AppSetting) {
    ui->setupUi(this);

    const QRect rectDesktop = QApplication::desktop()->geometry();
    // E.g. a 2880-pixel desktop gives factor 1.5: a 300-pixel-wide control at x 15 becomes 450
    // wide at x 22.
    if (rectDesktop.width() > 1920) {
        ScaleControl(this);
        ScaleControl(ui->checkBoxAutoStart);
        ScaleControl(ui->pushButtonOK);
        ScaleControl(ui->pushButtonCancel);
    }

    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    // Fixed after scaling, so the scaled size is what gets frozen.
    setFixedSize(width(), height());
    setWindowTitle(tr("设置"));
    // Uses the desktop's size only, not its offset.
    move(CentredPosition(rectDesktop.size(), size()));

    ui->checkBoxAutoStart->setText(tr("开机启动"));
    ui->pushButtonOK->setText(tr("确定"));
    ui->pushButtonCancel->setText(tr("取消"));
    // The keyboard: Tab from the check box to OK to Cancel; Enter on a button presses it.
    setTabOrder(ui->checkBoxAutoStart, ui->pushButtonOK);
    setTabOrder(ui->pushButtonOK, ui->pushButtonCancel);
    ui->pushButtonOK->setAutoDefault(true);
    ui->pushButtonCancel->setAutoDefault(true);

    InitOption();
}

AppSetting::~AppSetting() {
    delete ui;
}

float AppSetting::ScaleFactor(int iDesktopWidth) {
    if (iDesktopWidth <= 1920)
        return 1.0f;
    return static_cast<float>(static_cast<double>(iDesktopWidth) / 1920.0);
}

int AppSetting::ScaleLength(int iLength, float f) {
    const float fProduct = static_cast<float>(iLength) * f;
    // Truncation toward zero, e.g. 15 × 1.5 = 22.5 gives 22.
    return static_cast<int>(fProduct);
}

void AppSetting::ScaleControl(QWidget* w, float f) {
    if (w == nullptr)
        return;
    w->resize(ScaleLength(w->width(), f), ScaleLength(w->height(), f));
    w->move(ScaleLength(w->x(), f), ScaleLength(w->y(), f));
}

void AppSetting::ScaleControl(QWidget* w) {
    ScaleControl(w, ScaleFactor(QApplication::desktop()->geometry().width()));
}

QPoint AppSetting::CentredPosition(const QSize& sizeDesktop, const QSize& sizeWindow) {
    return QPoint((sizeDesktop.width() - sizeWindow.width()) / 2,
                  (sizeDesktop.height() - sizeWindow.height()) / 2);
}

QString AppSetting::AutoStartEntryPath() {
    return AutoStartDir() + QLatin1String(c_szAutoStartEntryName);
}

QString AppSetting::AutoStartTemplatePath() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') +
           QLatin1String(c_szAutoStartEntryName);
}

bool AppSetting::ReadAutoStartOption() {
    // exists() follows links; a dangling link is still an object at that path.
    const QFileInfo info(AutoStartEntryPath());
    return info.exists() || info.isSymLink();
}

bool AppSetting::SaveAutoStartOption(bool bEnable) {
    const QString strEntry = AutoStartEntryPath();
    // Disabling with no entry present returns false.
    if (!bEnable)
        return QFile::remove(strEntry);
    if (!QDir().mkpath(AutoStartDir()))
        return false;
    // QFile::copy never overwrites: an existing entry stays as it is and the result is false.
    return QFile::copy(AutoStartTemplatePath(), strEntry);
}

void AppSetting::InitOption() {
    ui->checkBoxAutoStart->setChecked(ReadAutoStartOption());
}

void AppSetting::SaveOption() {
    // A partly checked box counts as enabled.
    SaveAutoStartOption(ui->checkBoxAutoStart->checkState() != Qt::Unchecked);
}

void AppSetting::on_pushButtonOK_clicked() {
    hide();
    SaveOption();
    // Re-reading makes the box show what is actually on disk, e.g. unticked again when the copy
    // failed.
    InitOption();
}

void AppSetting::on_pushButtonCancel_clicked() {
    hide();
    InitOption();
}

void AppSetting::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries KeypadModifier, so it is accepted along with unmodified keys; other
    // combinations go to QWidget.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            on_pushButtonCancel_clicked();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            on_pushButtonOK_clicked();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void AppSetting::closeEvent(QCloseEvent* event) {
    // The close is refused; the window is hidden through Cancel instead, so it remains available
    // to be shown again.
    event->ignore();
    on_pushButtonCancel_clicked();
}
