#include "desktopreasons.h"

#include "ipprequest.h"
#include "utillog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

const char DesktopReasons::c_szServiceName[] = "org.gnome.SettingsDaemon.PrintNotifications";

DesktopReasons::DesktopReasons(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected())
        return;
    const QString strName = QString::fromLatin1(c_szServiceName);
    auto* pWatcher =
        new QDBusServiceWatcher(strName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(pWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { SetDesktopNotifies(true); });
    connect(pWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { SetDesktopNotifies(false); });
    // Whether it runs already: asked without waiting for the bus.
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    auto* pCall = new QDBusPendingCallWatcher(m_bus.asyncCall(QDBusMessage(ask) << strName), this);
    connect(pCall, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* pAnswer) {
                const QDBusPendingReply<bool> reply = *pAnswer;
                if (reply.isValid() && reply.value())
                    SetDesktopNotifies(true);
                pAnswer->deleteLater();
            });
}

void DesktopReasons::SetDesktopNotifies(bool bNotifies) {
    if (bNotifies == m_bDesktopNotifies)
        return;
    m_bDesktopNotifies = bNotifies;
    QLOG("the desktop's print notifications %s", bNotifies ? "run" : "are gone");
    emit SgnDesktopNotifiesChanged(bNotifies);
}

bool DesktopReasons::UserPrintsOn(const QString& strQueue) {
    QList<stCupsJob> listJobs;
    if (!IppRequest::QueryJobs(strQueue, listJobs))
        return false;
    const QString strUser = QString::fromUtf8(cupsUser());
    for (const stCupsJob& job : listJobs) {
        if (job.bProcessing && job.strUser == strUser)
            return true;
    }
    return false;
}

void DesktopReasons::Offer(const QString& strQueue, const std::function<void()>& fnSend) {
    if (!m_bDesktopNotifies) {
        fnSend();
        emit SgnDecided(strQueue, false);
        return;
    }
    const bool bAsking = m_hashPending.contains(strQueue);
    m_hashPending.insert(strQueue, fnSend);
    if (bAsking)
        return; // the answer on its way serves the newest message
    auto* pWatcher = new QFutureWatcher<bool>(this);
    connect(pWatcher, &QFutureWatcher<bool>::finished, this, [this, pWatcher, strQueue] {
        pWatcher->deleteLater();
        const auto it = m_hashPending.find(strQueue);
        if (it == m_hashPending.end())
            return;
        const std::function<void()> fnPending = it.value();
        m_hashPending.erase(it);
        const bool bLeft = pWatcher->result();
        if (bLeft)
            QLOG("message for %s left to the desktop's print notifications",
                 strQueue.toUtf8().constData());
        else
            fnPending();
        emit SgnDecided(strQueue, bLeft);
    });
    pWatcher->setFuture(QtConcurrent::run([strQueue] { return UserPrintsOn(strQueue); }));
}
