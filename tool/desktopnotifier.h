// Messages of the tool through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), one notification per printer that is
// replaced in place when the printer's message changes.
#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    enum class enUrgency { Normal = 1, Critical = 2 };
    Q_ENUM(enUrgency)

    // strAppName and strAppIcon (an icon name of the desktop's theme) go with every
    // notification; the image shown is iconApp with the urgency's badge. bus is where the service
    // is looked for (the session bus by default).
    DesktopNotifier(const QString& strAppName, const QString& strAppIcon, const QIcon& iconApp,
                    const QDBusConnection& bus = QDBusConnection::sessionBus(),
                    QObject* parent = nullptr);

    // Sends one notification keyed by strKey (a printer's queue name): the one sent last for the
    // same key is replaced. The call never waits for the service: false at once when there is no
    // bus; otherwise the message is on its way, and SgnNotified or SgnFailed tells how it went.
    // A message for a key whose previous call is still unanswered waits for that answer (so that
    // it replaces the notification rather than stacking); only the newest such message is kept.
    bool Notify(const QString& strKey, const QString& strSummary, const QString& strBody,
                enUrgency enLevel);

    // The id the service gave the last notification of strKey; 0 if none.
    uint LastId(const QString& strKey) const { return m_hashId.value(strKey, 0); }

    // How long one call may take before the message falls back to the caller.
    static constexpr int c_iCallTimeoutMs = 1500;
    static constexpr int c_iExpireMs = 3000;

signals:
    void SgnNotified(const QString& strKey, uint uId);
    // No service, an error or no answer in time: the caller shows the message its own way.
    void SgnFailed(const QString& strKey, const QString& strSummary, const QString& strBody,
                   DesktopNotifier::enUrgency enLevel);

private:
    struct stMessage {
        QString strSummary;
        QString strBody;
        enUrgency enLevel = enUrgency::Normal;
    };

    void Send(const QString& strKey, const stMessage& message);
    void Answered(QDBusPendingCallWatcher* pWatcher, const QString& strKey,
                  const stMessage& message);

    QString m_strAppName;
    QString m_strAppIcon;
    QIcon m_iconApp;
    QDBusConnection m_bus;
    QHash<QString, uint> m_hashId;
    QHash<QString, bool> m_hashInFlight;     // keys with a call not yet answered
    QHash<QString, stMessage> m_hashWaiting; // the newest message behind such a call
};
