#include "trayhostwatch.h"

#include "utillog.h"

#include <QSystemTrayIcon>
#include <QWidget>

TrayHostWatch::TrayHostWatch(QSystemTrayIcon* pTrayIcon, QWidget* pWindow, QObject* parent)
    : QObject(parent), m_pTrayIcon(pTrayIcon), m_pWindow(pWindow) {
    m_timer.setInterval(c_iCheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TrayHostWatch::Check);
}

void TrayHostWatch::Start(bool bStartedHidden, int iChecksBeforeShow) {
    m_bStartedHidden = bStartedHidden;
    m_iChecksBeforeShow = iChecksBeforeShow;
    m_iChecks = 0;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QLOG("tray host present");
        return;
    }
    QLOG("no tray host yet");
    m_timer.start();
}

void TrayHostWatch::Check() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_timer.stop();
        // An icon made visible while there was no host was never docked: showing it again now
        // docks it.
        if (m_pTrayIcon != nullptr && m_pTrayIcon->isVisible()) {
            m_pTrayIcon->hide();
            m_pTrayIcon->show();
        }
        QLOG("tray host appeared, icon docked");
        emit SgnTrayHostAppeared();
        return;
    }
    ++m_iChecks;
    if (m_bStartedHidden && m_iChecks == m_iChecksBeforeShow && m_pWindow != nullptr) {
        // Without a tray the hidden window could never be reached: show it instead.
        QLOG("no tray host after %d s, window shown", m_iChecks);
        if (m_pWindow->isHidden())
            m_pWindow->showNormal();
        emit SgnWindowShownForMissingTray();
    }
}
