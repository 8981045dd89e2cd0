// The network printer simulator (tools/printer-sim) as a child of a test: started on one
// loopback address, driven by commands, its event lines collected with their times.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimPrinter {
public:
    struct stEvent {
        qint64 iMs = 0; // milliseconds since the simulator started
        QString strText;
    };

    explicit SimPrinter(const QString& strAddress);
    ~SimPrinter(); // ends the simulator (end of its input, then a kill)
    SimPrinter(const SimPrinter&) = delete;
    SimPrinter& operator=(const SimPrinter&) = delete;

    static QString Program();

    // Runs the simulator through a launcher (MdnsLan::Launcher), on an address of that side.
    void SetLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // Starts the simulator with the given commands applied first; true once it reports ready.
    bool Start(const QStringList& listCommands = {});
    // Sends one command; true once the simulator confirmed it.
    bool Command(const QString& strCommand);
    QString Address() const { return m_strAddress; }

    // Reads what the simulator wrote so far.
    void Pump();
    // Events whose text starts with the prefix, in order.
    QList<stEvent> Events(const QString& strPrefix);
    // Waits until at least `iCount` events start with the prefix; true when they did.
    bool WaitForEvents(const QString& strPrefix, int iCount, int iTimeoutMs);
    // Waits until no event with the prefix came for `iQuietMs`; false when events kept coming
    // for `iTimeoutMs`.
    bool WaitForQuiet(const QString& strPrefix, int iQuietMs, int iTimeoutMs);
    // The bytes of the last reply sent (empty when none).
    QByteArray LastReply();
    // All replies sent, in order.
    QList<QByteArray> Replies();
    QString Diagnostics() const;

private:
    QString m_strAddress;
    QStringList m_launcher;
    QProcess m_process;
    QByteArray m_baPending;
    QList<stEvent> m_listEvents;
};
