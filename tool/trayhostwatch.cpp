/*
 * Checks for a tray host once at start, then on a one-second timer: a StatusNotifier host on the
 * session bus is taken at once, but an X11 tray is taken only after it has been seen on
 * consecutive checks. Taking a host stops the timer, closes the watch's own X11 connection and
 * emits SgnTrayHostAppeared. A window started hidden is shown once if no host appears in time.
 */
#include "trayhostwatch.h"

#include "utillog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
const char c_szWatcherService[] = "org.kde.StatusNotifierWatcher";
const char c_szWatcherPath[] = "/StatusNotifierWatcher";
// Upper bound for the blocking property call, so a busy watcher cannot stall the calling thread
// for more than a second.
constexpr int c_iBusTimeoutMs = 1000;

// xcb replies are allocated with malloc and must be released with free.
struct stFreeDelete {
    void operator()(void* p) const { std::free(p); }
};
} // namespace

TrayHostWatch::TrayHostWatch(QWidget* pWindow, QObject* parent)
    : QObject(parent), m_pWindow(pWindow) {
    m_timer.setInterval(c_iCheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Check(false); });
}

TrayHostWatch::~TrayHostWatch() {
    CloseDisplay();
}

void TrayHostWatch::Start(bool bStartedHidden, int iChecksBeforeShow) {
    m_bStartedHidden = bStartedHidden;
    m_iChecksBeforeShow = iChecksBeforeShow;
    m_iChecks = 0;
    m_iX11OnlySeen = 0;
    // A host found at once leaves the timer stopped.
    if (Check(true))
        return;
    m_timer.start();
}

bool TrayHostWatch::Check(bool bAtStart) {
    const bool bStatusNotifier = StatusNotifierHostPresent();
    const bool bX11 = !bStatusNotifier && X11TrayOnDisplay();
    // Counts X11-only checks in a row; any check that finds a StatusNotifier host or no X11 tray
    // resets the count.
    m_iX11OnlySeen = bX11 ? m_iX11OnlySeen + 1 : 0;
    // With an X11 tray only, Start's check brings the count to 1 and waits; the first timer check
    // that sees the tray again brings it to 2 and takes it, about a second later.
    if (bStatusNotifier || m_iX11OnlySeen >= c_iX11OnlyChecks) {
        m_timer.stop();
        CloseDisplay();
        if (bAtStart)
            QLOG("tray host present (%s)", bStatusNotifier ? "StatusNotifier" : "X11");
        else
            QLOG("tray host appeared (%s), icon docked",
                 bStatusNotifier ? "StatusNotifier" : "X11");
        emit SgnTrayHostAppeared();
        return true;
    }
    if (bAtStart) {
        QLOG(bX11 ? "X11 tray, waiting a moment for a StatusNotifier host" : "no tray host yet");
        return false;
    }
    // Checks that see an X11 tray do not count towards showing the window.
    if (bX11)
        return false;
    ++m_iChecks;
    // The equality test shows the window on exactly the iChecksBeforeShow-th empty timer check (4
    // s by default) and never again; the timer keeps running, so the icon can still be made later.
    if (m_bStartedHidden && m_iChecks == m_iChecksBeforeShow && m_pWindow != nullptr) {
        // Without a tray the hidden window could never be reached: show it instead.
        QLOG("no tray host after %d s, window shown", m_iChecks);
        if (m_pWindow->isHidden())
            m_pWindow->showNormal();
        emit SgnWindowShownForMissingTray();
    }
    return false;
}

bool TrayHostWatch::StatusNotifierHostPresent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only a registered watcher is asked, so there is no blocking call to a missing service.
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(QLatin1String(c_szWatcherService)))
        return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QLatin1String(c_szWatcherService), QLatin1String(c_szWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    msg << QLatin1String(c_szWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(msg, QDBus::Block, c_iBusTimeoutMs);
    // An error reply, a timeout or an empty reply all count as no host.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool TrayHostWatch::X11TrayOnDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    if (m_pXcb != nullptr && xcb_connection_has_error(m_pXcb))
        CloseDisplay();
    if (m_pXcb == nullptr) {
        // A connection of its own, to the display the tool's windows use ($DISPLAY): Qt's would
        // need its private interfaces.
        m_pXcb = xcb_connect(nullptr, &m_iXcbScreen);
        if (m_pXcb == nullptr)
            return false;
    }
    return X11TrayPresent(m_pXcb, m_iXcbScreen);
}

void TrayHostWatch::CloseDisplay() {
    if (m_pXcb != nullptr)
        xcb_disconnect(m_pXcb);
    // Nulled, so the destructor's call after a host was taken does nothing.
    m_pXcb = nullptr;
}

bool TrayHostWatch::X11TrayPresent(xcb_connection_t* pConn, int iScreen) {
    if (pConn == nullptr) {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        xcb_connection_t* pOwn = xcb_connect(nullptr, &iScreen);
        // The deleter closes the connection made here on every return; the question itself is
        // answered by the connected branch of this same function.
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> own(pOwn,
                                                                                 xcb_disconnect);
        return pOwn != nullptr && X11TrayPresent(pOwn, iScreen);
    }
    if (xcb_connection_has_error(pConn))
        return false;
    // The tray selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const QByteArray baName = "_NET_SYSTEM_TRAY_S" + QByteArray::number(iScreen);
    const std::unique_ptr<xcb_intern_atom_reply_t, stFreeDelete> atom(xcb_intern_atom_reply(
        pConn, xcb_intern_atom(pConn, 1, static_cast<uint16_t>(baName.size()), baName.constData()),
        nullptr));
    // With only-if-exists set, an atom nobody has interned comes back as XCB_ATOM_NONE, so no tray
    // has ever claimed it.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, stFreeDelete> owner(
        xcb_get_selection_owner_reply(pConn, xcb_get_selection_owner(pConn, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}
