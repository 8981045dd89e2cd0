// Messages of the tool through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), one notification per printer that is
// replaced in place when the printer's message changes.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    enum class enUrgency { Normal = 1, Critical = 2 };

    // strAppName and strAppIcon (an icon name of the desktop's theme) go with every
    // notification; the image shown is iconApp with the urgency's badge. bus is where the service
    // is looked for (the session bus by default).
    DesktopNotifier(const QString& strAppName, const QString& strAppIcon, const QIcon& iconApp,
                    const QDBusConnection& bus = QDBusConnection::sessionBus(),
                    QObject* parent = nullptr);

    // Sends one notification keyed by strKey (a printer's queue name): the one sent last for the
    // same key is replaced. False when there is no bus, no service or the call failed: the caller
    // then shows the message its own way.
    bool Notify(const QString& strKey, const QString& strSummary, const QString& strBody,
                enUrgency enLevel);

    // The id the service gave the last notification of strKey; 0 if none.
    uint LastId(const QString& strKey) const { return m_hashId.value(strKey, 0); }

    // How long one call may take before the message falls back to the caller.
    static constexpr int c_iCallTimeoutMs = 1500;
    static constexpr int c_iExpireMs = 3000;

private:
    QString m_strAppName;
    QString m_strAppIcon;
    QIcon m_iconApp;
    QDBusConnection m_bus;
    QHash<QString, uint> m_hashId;
};
