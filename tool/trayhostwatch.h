// Keeps the tool reachable when the desktop has no tray yet: checks every second for a tray
// host; a window started hidden is shown when none has appeared after a few checks, and the
// icon is docked as soon as a host appears (also later).
#pragma once

#include <QObject>
#include <QTimer>

class QSystemTrayIcon;
class QWidget;

class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    TrayHostWatch(QSystemTrayIcon* pTrayIcon, QWidget* pWindow, QObject* parent = nullptr);

    // Starts watching when no tray host is there now. bStartedHidden: the window was hidden at
    // start and must be shown if no host appears within iChecksBeforeShow checks.
    void Start(bool bStartedHidden, int iChecksBeforeShow = c_iChecksBeforeShow);
    bool IsWatching() const { return m_timer.isActive(); }

    static constexpr int c_iCheckIntervalMs = 1000;
    static constexpr int c_iChecksBeforeShow = 5;

signals:
    void SgnWindowShownForMissingTray();
    void SgnTrayHostAppeared();

private:
    void Check();

    QSystemTrayIcon* m_pTrayIcon;
    QWidget* m_pWindow;
    QTimer m_timer;
    int m_iChecks = 0;
    int m_iChecksBeforeShow = c_iChecksBeforeShow;
    bool m_bStartedHidden = false;
};
