/*
 * Sends desktop notifications through the freedesktop notification service over D-Bus, keeping one
 * stream of messages per key. Notify fails only when the bus is not connected; otherwise it sends
 * right away, or, while a call for the same key is unanswered, parks the message as that key's
 * single waiting one, a later message replacing an earlier. Send builds the Notify call with an
 * urgency byte, a badged icon image and the key's last id, marks the key in flight and calls
 * asynchronously. Answered records the returned id or emits a failure, then sends the parked
 * message, if any.
 */
#include "desktopnotifier.h"

#include "statusbadge.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

namespace {
// The pixels of a notification's image as the service takes them (the hint "image-data").
struct stNotifyImage {
    QImage image; // RGBA8888
};

QDBusArgument& operator<<(QDBusArgument& arg, const stNotifyImage& img) {
    const QImage& i = img.image;
    arg.beginStructure();
    // Width, height, row stride, has-alpha, bits per sample and channels, the layout of the
    // "image-data" hint.
    arg << i.width() << i.height() << static_cast<int>(i.bytesPerLine()) << true << 8 << 4;
    // Copies bytesPerLine × height bytes, row padding included, which the stride above accounts
    // for.
    arg << QByteArray(reinterpret_cast<const char*>(i.constBits()),
                      static_cast<int>(i.sizeInBytes()));
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, stNotifyImage& img) {
    // Only ever sent.
    img = stNotifyImage();
    return arg;
}
} // namespace

Q_DECLARE_METATYPE(stNotifyImage)

namespace {
constexpr int c_iImageSize = 64;
const char c_szService[] = "org.freedesktop.Notifications";
const char c_szPath[] = "/org/freedesktop/Notifications";
const char c_szInterface[] = "org.freedesktop.Notifications";
} // namespace

DesktopNotifier::DesktopNotifier(const QString& strAppName, const QString& strAppIcon,
                                 const QIcon& iconApp, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_strAppName(strAppName), m_strAppIcon(strAppIcon), m_iconApp(iconApp),
      m_bus(bus) {
    // Must be registered before a QVariant of stNotifyImage can be marshalled in Send.
    qDBusRegisterMetaType<stNotifyImage>();
    qRegisterMetaType<enUrgency>("DesktopNotifier::enUrgency");
}

bool DesktopNotifier::Notify(const QString& strKey, const QString& strSummary,
                             const QString& strBody, enUrgency enLevel) {
    if (!m_bus.isConnected())
        return false;
    const stMessage message{strSummary, strBody, enLevel};
    // An unknown key reads as false, i.e. not in flight.
    if (m_hashInFlight.value(strKey, false)) {
        // insert overwrites, so only the newest waiting message per key survives.
        m_hashWaiting.insert(strKey, message);
        return true;
    }
    Send(strKey, message);
    return true;
}

void DesktopNotifier::Send(const QString& strKey, const stMessage& message) {
    QVariantMap mapHint;
    // The urgency is a byte on the bus.
    mapHint.insert(QStringLiteral("urgency"),
                   QVariant::fromValue(static_cast<uchar>(static_cast<int>(message.enLevel))));
    // The tool's icon with the badge the tray shows for an error or a warning.
    if (!m_iconApp.isNull()) {
        // Critical gets the error badge; every other level gets the warning badge.
        const QIcon icon = BadgedTrayIcon(m_iconApp, message.enLevel == enUrgency::Critical
                                                         ? enTrayState::Error
                                                         : enTrayState::Warning);
        stNotifyImage img;
        img.image = icon.pixmap(c_iImageSize, c_iImageSize)
                        .toImage()
                        .convertToFormat(QImage::Format_RGBA8888);
        // A failed conversion omits the hint rather than sending an empty image.
        if (!img.image.isNull())
            mapHint.insert(QStringLiteral("image-data"), QVariant::fromValue(img));
    }

    QDBusMessage msg =
        QDBusMessage::createMethodCall(QLatin1String(c_szService), QLatin1String(c_szPath),
                                       QLatin1String(c_szInterface), QStringLiteral("Notify"));
    // The key's previous id goes in the replaces-id slot of the Notify call.
    msg << m_strAppName << LastId(strKey) << m_strAppIcon << message.strSummary << message.strBody
        << QStringList() << mapHint << static_cast<int>(c_iExpireMs);
    // Marked before the call, so any Notify for this key until the answer is parked.
    m_hashInFlight.insert(strKey, true);
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, c_iCallTimeoutMs), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this, strKey, message](QDBusPendingCallWatcher* pDone) {
                Answered(pDone, strKey, message);
            });
}

void DesktopNotifier::Answered(QDBusPendingCallWatcher* pWatcher, const QString& strKey,
                               const stMessage& message) {
    // deleteLater because the watcher is still delivering its finished signal.
    pWatcher->deleteLater();
    // Cleared first so that the Send below can mark the key again.
    m_hashInFlight.remove(strKey);
    const QDBusMessage reply = pWatcher->reply();
    bool bOk = false;
    uint uId = 0;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        uId = reply.arguments().first().toUInt(&bOk);
    // An error reply, a missing or non-integer argument, or id 0 counts as failure, and the
    // failure signal carries the message's text and level.
    if (bOk && uId != 0) {
        m_hashId.insert(strKey, uId);
        emit SgnNotified(strKey, uId);
    } else {
        emit SgnFailed(strKey, message.strSummary, message.strBody, message.enLevel);
    }
    // The newest message that came meanwhile replaces the one just answered.
    const auto it = m_hashWaiting.find(strKey);
    if (it != m_hashWaiting.end()) {
        const stMessage next = it.value();
        m_hashWaiting.erase(it);
        // The parked message is sent whether this call succeeded or failed.
        Send(strKey, next);
    }
}
