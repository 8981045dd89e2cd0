// The tool's main window and the owner of everything that runs in the tool: the printer table,
// the tray icon and its menu, the settings window, the list worker and one status reader per
// printer index.
#pragma once

#include "historydata.h"
#include "printerinfo.h"
#include "statusbadge.h"
#include "utilthreadbase.h"

#include <QIcon>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

namespace Ui {
class TamoPrinterToolWidget;
}

class AppSetting;
class DesktopNotifier;
class DesktopReasons;
class TrayHostWatch;
class PrinterDetails;
class StatusWatch;
class QAction;
class QCloseEvent;
class QEvent;
class QMenu;
class QShowEvent;
class QTableWidget;

// True when an argument after the program name is "-hide", compared without regard to case.
bool CheckIsHide(int argc, char** argv);

// Where the window and its table go on a desktop of a given width.
struct stToolLayout {
    QSize sizeWindow;
    QRect rectTable;
    int aiColumnWidth[4];
};

class TamoPrinterToolWidget : public QWidget {
    Q_OBJECT
public:
    explicit TamoPrinterToolWidget(QWidget* parent = nullptr);
    ~TamoPrinterToolWidget() override;

    // The window's title, also the tray tool tip and the title of the second-start message.
    static QString ToolTitle();
    // The window and table geometry for a desktop of the given width.
    static stToolLayout ComputeLayout(int iDesktopWidth);
    // The toner cell's text: whole percent for the family, hundredths of a percent otherwise.
    static QString TonerText(quint64 dwRemainingToner, bool bZR);

    // Read access for the tests and the table logic.
    QTableWidget* Table() const;
    // The tray icon, made now if no tray host has been seen yet (the tool itself makes it only
    // once there is one).
    QSystemTrayIcon* TrayIcon();
    QMenu* TrayMenu() const { return m_pTrayMenu; }
    AppSetting* Setting() const { return m_pAppSetting; }
    int StatusThreadCount() const { return m_iStatusThreadCount; }
    int StatusWorkerCount() const { return m_listStatusWorker.size(); }
    enTrayState TrayState() const { return m_enTrayState; }
    DesktopNotifier* Notifier() const { return m_pNotifier; }
    DesktopReasons* DesktopPrintNotices() const { return m_pDesktopReasons; }
    TrayHostWatch* HostWatch() const { return m_pTrayHostWatch; }
    // Messages shown as Qt's own balloon, for want of a notification service.
    int QtBalloonCount() const { return m_iQtBalloonCount; }

    // Called once the window's start state is set: without a tray host the window is shown
    // after a few seconds rather than left hidden, and the icon docks when a host appears.
    void WatchTrayHost(bool bStartedHidden);
    StatusWatch* Watch() const { return m_pStatusWatch; }
    int Language() const { return m_iLanguage; }

    // Opens the details window of the printer in a table row (non-modal, deleted on close);
    // nullptr when the row names no printer.
    PrinterDetails* ShowPrinterDetails(int iRow);

signals:
    void SgnManageThreadStart();
    void SgnStatusThreadStart();
    void SgnThreadQuit();

public slots:
    void SlotActivatedTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void SlotTrayActionShow();
    void SlotTrayActionUpdateFW();
    void SlotTrayActionSetting();
    void SlotTrayActionExit();
    void SlotUpdatePrinterStatus(int index);
    void SlotUpdatePrinterList();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Raises one tray balloon message.
    virtual void ShowTrayMessage(const QString& strTitle, const QString& strText,
                                 QSystemTrayIcon::MessageIcon icon);

private:
    // The message sent through the desktop's notification service, else as Qt's balloon.
    void SendMessage(const QString& strTitle, const QString& strText,
                     QSystemTrayIcon::MessageIcon icon);
    // Qt's own balloon, where the desktop's notification service is missing or failed.
    void ShowQtBalloon(const QString& strTitle, const QString& strText,
                       QSystemTrayIcon::MessageIcon icon);
    void InitLog();
    void InitLanguage();
    void InitDeviceTable();
    void InitTrayIcon();
    void EnsureTrayIcon();
    void InitThread();
    void DebugOutputPrinterInfo();
    void DebugOutputPrinterStatus(int index);
    void StopWorkers();
    void UpdateTrayState();
    void InitDetails();

    Ui::TamoPrinterToolWidget* ui;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    QAction* m_pActionShow = nullptr;
    QAction* m_pActionUpdateFW = nullptr;
    QAction* m_pActionSetting = nullptr;
    QAction* m_pActionExit = nullptr;
    QList<stWorkerThread> m_listStatusWorker; // the status readers, one per printer index
    stWorkerThread m_stDeviceManage;          // the list worker
    AppSetting* m_pAppSetting = nullptr;
    QList<stPrinterManager> m_listPrinterManager; // guarded by SharedListMutex()
    int m_iStatusThreadCount = 0;
    int m_iLanguage = 1;
    DesktopNotifier* m_pNotifier = nullptr;
    DesktopReasons* m_pDesktopReasons = nullptr; // child; the desktop's own printer messages
    TrayHostWatch* m_pTrayHostWatch = nullptr;
    QList<stTrayRow> m_listTrayRow; // what the tray icon and its tool tip sum up, one per row
    enTrayState m_enTrayState = enTrayState::None;
    QString m_strTrayToolTip;
    QIcon m_iconTool;           // the tool's own icon, decoded once
    QIcon m_iconTray;           // what the icon shows (with the badge of the worst state)
    bool m_bTrayVisible = true; // false once the tool ends
    int m_iQtBalloonCount = 0;
    StatusWatch* m_pStatusWatch = nullptr; // child; wakes the workers when their files change
    ForecastCache m_forecasts;             // the tool tip's toner forecasts
};
