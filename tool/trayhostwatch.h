// Keeps the tool reachable whatever the desktop's tray: checks at start, and then every second
// while there is none, for a tray host of either kind, a StatusNotifier host on the session bus
// or an X11 tray on the display. A window started hidden is shown when no host has appeared after
// a few checks; the icon is made once a host is there (also later).
//
// The checks are the tool's own: Qt decides once per process, when the first tray icon is made,
// whether icons go to a StatusNotifier host, and keeps that answer. Made before any host is there,
// the icon would never reach a StatusNotifier host that starts later (the only kind of tray on a
// Wayland desktop).
#pragma once

#include <QObject>
#include <QTimer>

class QWidget;
struct xcb_connection_t;

class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(QWidget* pWindow, QObject* parent = nullptr);
    ~TrayHostWatch() override;

    // Checks at once: with a host there, SgnTrayHostAppeared is emitted before Start returns;
    // otherwise the checks go on every second until one appears. bStartedHidden: the window was
    // hidden at start and must be shown if no host appears within iChecksBeforeShow checks.
    void Start(bool bStartedHidden, int iChecksBeforeShow = c_iChecksBeforeShow);
    bool IsWatching() const { return m_timer.isActive(); }

    // Whether a StatusNotifier host is registered on the session bus.
    static bool StatusNotifierHostPresent();
    // Whether the X11 display the tool runs on has a tray (an owner of its tray selection). With
    // pConn, asked over that connection to the display; otherwise over one made for the question.
    static bool X11TrayPresent(xcb_connection_t* pConn = nullptr, int iScreen = 0);

    static constexpr int c_iCheckIntervalMs = 1000;
    // About four seconds: a desktop's tray host comes with its panel, before the programs started
    // at log-in; where none comes, the user must not wait long for the window.
    static constexpr int c_iChecksBeforeShow = 4;
    // An X11 tray without a StatusNotifier host is taken once it has been seen on this many
    // checks in a row: a panel that offers both kinds (the Xfce panel) may register its
    // StatusNotifier host a moment after its X11 tray.
    static constexpr int c_iX11OnlyChecks = 2;

signals:
    void SgnWindowShownForMissingTray();
    // A tray host is there: the icon may be made now.
    void SgnTrayHostAppeared();

private:
    // One check; true when a host was taken.
    bool Check(bool bAtStart);
    // The X11 question over the watch's own connection, made at the first check and kept until
    // a host was taken.
    bool X11TrayOnDisplay();
    void CloseDisplay();

    QWidget* m_pWindow;
    QTimer m_timer;
    xcb_connection_t* m_pXcb = nullptr;
    int m_iXcbScreen = 0;
    int m_iChecks = 0;
    int m_iX11OnlySeen = 0;
    int m_iChecksBeforeShow = c_iChecksBeforeShow;
    bool m_bStartedHidden = false;
};
