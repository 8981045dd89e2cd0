#include "sessionplatform.h"

#include <QtGlobal>

namespace SessionPlatform {

namespace {
const char c_szVariable[] = "QT_QPA_PLATFORM";
} // namespace

QByteArray WithFallback(const QByteArray& baRequested) {
    const QByteArray baName = baRequested.trimmed();
    // A list is the session's own choice; so is every platform but Wayland.
    if (baName.contains(';') || !baName.startsWith("wayland"))
        return baRequested;
    return baName + ";xcb";
}

void ApplyFallback() {
    if (!qEnvironmentVariableIsSet(c_szVariable))
        return;
    const QByteArray baRequested = qgetenv(c_szVariable);
    const QByteArray baList = WithFallback(baRequested);
    if (baList != baRequested)
        qputenv(c_szVariable, baList);
}

} // namespace SessionPlatform
