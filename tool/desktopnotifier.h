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

    // strAppName and strAppIcon go with every notification; bus is where the service is looked
    // for (the session bus by default).
    DesktopNotifier(const QString& strAppName, const QString& strAppIcon,
                    const QDBusConnection& bus = QDBusConnection::sessionBus(),
                    QObject* parent = nullptr);

    // Sends one notification keyed by strKey (a printer's queue name): the one sent last for the
    // same key is replaced. False when there is no bus, no service or the call failed: the caller
    // then shows the message its own way.
    bool Notify(const QString& strKey, const QString& strSummary, const QString& strBody,
                enUrgency enLevel);

    // A file of the application's icon for the service (in the user's cache directory); the
    // icon name "printer" when no such file can be written.
    static QString IconFile(const QIcon& icon);

    // The id the service gave the last notification of strKey; 0 if none.
    uint LastId(const QString& strKey) const { return m_hashId.value(strKey, 0); }

    // How long one call may take before the message falls back to the caller.
    static constexpr int c_iCallTimeoutMs = 1500;
    static constexpr int c_iExpireMs = 3000;

private:
    QString m_strAppName;
    QString m_strAppIcon;
    QDBusConnection m_bus;
    QHash<QString, uint> m_hashId;
};
