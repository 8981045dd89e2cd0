// The Qt platform the tool asks for. A session that names Qt's Wayland platform
// (QT_QPA_PLATFORM=wayland) while Qt's Wayland plugin (qtwayland5, recommended by the package) is
// missing, or the compositor cannot be reached, would stop the tool at start: the X11 platform is
// named after it, so that Qt falls back to it (XWayland, or an X11 session that inherited the
// variable). Any other choice is left as it stands.
#pragma once

#include <QByteArray>

namespace SessionPlatform {

// The platform list for a requested value of QT_QPA_PLATFORM: "wayland" and its variants
// ("wayland-egl", ...) without a list of their own get ";xcb" after them.
QByteArray WithFallback(const QByteArray& baRequested);

// Applies WithFallback to this process's QT_QPA_PLATFORM; call it before the application object
// is made.
void ApplyFallback();

} // namespace SessionPlatform
