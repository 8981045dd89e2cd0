// The desktop's own printer notifications: GNOME's settings daemon runs a print-notifications
// service (org.gnome.SettingsDaemon.PrintNotifications on the session bus) that announces every
// state reason newly added to a CUPS queue on which the session's user has a job printing. The
// service puts each printer's state on its queue, so there the desktop announces a jam already:
// the tool leaves such a message to it rather than announce the jam a second time. Every other
// message (no such service on the bus, the printer idle or printing another user's job, CUPS
// not answering) the tool sends itself.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class DesktopReasons : public QObject {
    Q_OBJECT
public:
    static const char c_szServiceName[];

    // bus: where the desktop's service is looked for (the session bus by default).
    explicit DesktopReasons(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);

    // Whether the desktop's print notifications run, as last seen on the bus.
    bool DesktopNotifies() const { return m_bDesktopNotifies; }

    // A message about the printer of queue strQueue: fnSend sends it, at once when the desktop
    // has no print notifications, otherwise once CUPS has told (off the GUI thread) that no job
    // of this user prints on the queue. A newer message for the same queue replaces one still
    // waiting for that answer.
    void Offer(const QString& strQueue, const std::function<void()>& fnSend);

    // Whether a job of the calling user prints on the queue now (asked of CUPS; false when it
    // does not answer). Blocks: not for the GUI thread.
    static bool UserPrintsOn(const QString& strQueue);

signals:
    void SgnDesktopNotifiesChanged(bool bNotifies);
    // Told for every message offered: left to the desktop, or sent.
    void SgnDecided(const QString& strQueue, bool bLeftToDesktop);

private:
    struct stQuestion; // one question to CUPS, asked on a thread of its own
    struct stPending {
        std::shared_ptr<stQuestion> pQuestion;
        std::function<void()> fnSend; // the newest message waiting for the answer
    };

    void SetDesktopNotifies(bool bNotifies);
    // Hands every answer that came in to its message.
    void CollectAnswers();

    QDBusConnection m_bus;
    bool m_bDesktopNotifies = false;
    QHash<QString, stPending> m_hashPending; // by queue
    QTimer m_timerAnswers;                   // looks for answers while questions are out
};
