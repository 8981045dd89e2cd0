#include "desktopnotifier.h"

#include <QDBusMessage>
#include <QDir>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

namespace {
const char c_szService[] = "org.freedesktop.Notifications";
const char c_szPath[] = "/org/freedesktop/Notifications";
const char c_szInterface[] = "org.freedesktop.Notifications";
} // namespace

DesktopNotifier::DesktopNotifier(const QString& strAppName, const QString& strAppIcon,
                                 const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_strAppName(strAppName), m_strAppIcon(strAppIcon), m_bus(bus) {}

bool DesktopNotifier::Notify(const QString& strKey, const QString& strSummary,
                             const QString& strBody, enUrgency enLevel) {
    if (!m_bus.isConnected())
        return false;

    QVariantMap mapHint;
    // The urgency is a byte on the bus.
    mapHint.insert(QStringLiteral("urgency"),
                   QVariant::fromValue(static_cast<uchar>(static_cast<int>(enLevel))));
    mapHint.insert(QStringLiteral("image-path"), enLevel == enUrgency::Critical
                                                     ? QStringLiteral("dialog-error")
                                                     : QStringLiteral("dialog-warning"));

    QDBusMessage msg =
        QDBusMessage::createMethodCall(QLatin1String(c_szService), QLatin1String(c_szPath),
                                       QLatin1String(c_szInterface), QStringLiteral("Notify"));
    msg << m_strAppName << LastId(strKey) << m_strAppIcon << strSummary << strBody << QStringList()
        << mapHint << static_cast<int>(c_iExpireMs);
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, c_iCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    bool bOk = false;
    const uint uId = reply.arguments().first().toUInt(&bOk);
    if (!bOk || uId == 0)
        return false;
    m_hashId.insert(strKey, uId);
    return true;
}

QString DesktopNotifier::IconFile(const QIcon& icon) {
    const QString strDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/quorin-q381");
    const QString strFile = strDir + QStringLiteral("/printer-tool.png");
    if (icon.isNull() || !QDir().mkpath(strDir) || !icon.pixmap(64, 64).save(strFile, "PNG"))
        return QStringLiteral("printer");
    return strFile;
}
