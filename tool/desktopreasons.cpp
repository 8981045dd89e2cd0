/*
 * Decides, for each printer message, whether the tool sends it or leaves it to the desktop's
 * print-notification service. The constructor watches that service's name on the bus and also asks
 * once, without waiting, whether the name has an owner; both paths go through SetDesktopNotifies.
 * Offer asks CUPS on a detached thread, which writes its answer into an stQuestion shared with
 * m_hashPending. A GUI-thread timer then polls those answers in CollectAnswers, which sends the
 * message or leaves it and reports SgnDecided. The timer runs only while a question is out.
 */
#include "desktopreasons.h"

#include "ipprequest.h"
#include "utillog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <mutex>
#include <string>
#include <thread>

namespace {
// How often the GUI thread looks for CUPS's answers while questions are out.
constexpr int c_iAnswerPollMs = 50;
} // namespace

// Shared by the GUI thread and the question's thread, which may outlive the tool's object.
struct DesktopReasons::stQuestion {
    // The question's thread writes both flags under this mutex, and CollectAnswers reads them
    // under it.
    std::mutex mutex;
    bool bAnswered = false; // guarded by mutex
    bool bPrints = false;   // guarded by mutex
};

const char DesktopReasons::c_szServiceName[] = "org.gnome.SettingsDaemon.PrintNotifications";

DesktopReasons::DesktopReasons(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
    // The timer is only set up here; Offer starts it and CollectAnswers stops it.
    m_timerAnswers.setInterval(c_iAnswerPollMs);
    connect(&m_timerAnswers, &QTimer::timeout, this, &DesktopReasons::CollectAnswers);
    // Without a bus connection there is no watcher and no question, so m_bDesktopNotifies stays
    // false and Offer sends every message at once.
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
                // An error or no answer leaves the flag as it is; only a true reply sets it.
                if (reply.isValid() && reply.value())
                    SetDesktopNotifies(true);
                pAnswer->deleteLater();
            });
}

void DesktopReasons::SetDesktopNotifies(bool bNotifies) {
    // The watcher and the NameHasOwner answer can both report that the service runs; this check
    // keeps the second report from logging and emitting again.
    if (bNotifies == m_bDesktopNotifies)
        return;
    m_bDesktopNotifies = bNotifies;
    QLOG("the desktop's print notifications %s", bNotifies ? "run" : "are gone");
    emit SgnDesktopNotifiesChanged(bNotifies);
}

bool DesktopReasons::UserPrintsOn(const QString& strQueue) {
    QList<stCupsJob> listJobs;
    // A failed query counts as no job printing, so the tool sends the message itself.
    if (!IppRequest::QueryJobs(strQueue, listJobs))
        return false;
    const QString strUser = QString::fromUtf8(cupsUser());
    for (const stCupsJob& job : listJobs) {
        // Only a job with bProcessing set, under the same user name that cupsUser() gives, counts;
        // jobs of other users are ignored.
        if (job.bProcessing && job.strUser == strUser)
            return true;
    }
    return false;
}

void DesktopReasons::Offer(const QString& strQueue, const std::function<void()>& fnSend) {
    // Here SgnDecided is emitted synchronously, before Offer returns.
    if (!m_bDesktopNotifies) {
        fnSend();
        emit SgnDecided(strQueue, false);
        return;
    }
    auto it = m_hashPending.find(strQueue);
    // There is one question per queue. A second Offer while an answer is out only replaces fnSend,
    // so the older message is never sent, and SgnDecided fires once for both.
    if (it != m_hashPending.end()) {
        it->fnSend = fnSend; // the answer on its way serves the newest message
        return;
    }
    // Both the thread and m_hashPending hold the question, so it lives until the later of the two
    // lets go.
    auto pQuestion = std::make_shared<stQuestion>();
    m_hashPending.insert(strQueue, {pQuestion, fnSend});
    // The question may wait for a slow scheduler: never on the GUI thread. The thread keeps its
    // own copy of everything it uses.
    std::thread([pQuestion, name = strQueue.toStdString()] {
        const bool bPrints = UserPrintsOn(QString::fromStdString(name));
        std::lock_guard<std::mutex> lock(pQuestion->mutex);
        pQuestion->bPrints = bPrints;
        pQuestion->bAnswered = true;
    }).detach();
    if (!m_timerAnswers.isActive())
        m_timerAnswers.start();
}

void DesktopReasons::CollectAnswers() {
    QList<QPair<QString, bool>> listAnswered;
    // Answers are gathered first and removed in a second loop, because taking entries from the
    // hash inside this loop would break the iterator.
    for (auto it = m_hashPending.cbegin(); it != m_hashPending.cend(); ++it) {
        std::lock_guard<std::mutex> lock(it->pQuestion->mutex);
        if (it->pQuestion->bAnswered)
            listAnswered.append({it.key(), it->pQuestion->bPrints});
    }
    for (const auto& answer : listAnswered) {
        // The entry is taken before fnSend runs. An Offer for the same queue made from fnSend or
        // from a SgnDecided slot therefore starts a new question instead of being folded into this
        // one.
        const std::function<void()> fnSend = m_hashPending.take(answer.first).fnSend;
        if (answer.second)
            QLOG("message for %s left to the desktop's print notifications",
                 answer.first.toUtf8().constData());
        else
            fnSend();
        emit SgnDecided(answer.first, answer.second);
    }
    // Questions still unanswered keep the timer ticking every 50 ms.
    if (m_hashPending.isEmpty())
        m_timerAnswers.stop();
}
