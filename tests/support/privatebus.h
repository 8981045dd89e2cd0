// A session bus of its own for one test (a real dbus-daemon), never the machine's; header only,
// for the tests that link Qt's D-Bus module.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

class PrivateBus {
public:
    PrivateBus() {
        // Bounded in time, so that a test run that aborts leaves no bus behind for long.
        m_proc.start(QStringLiteral("timeout"),
                     {QStringLiteral("120"), QStringLiteral("dbus-daemon"),
                      QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!m_proc.waitForStarted(5000))
            return;
        for (int i = 0; i < 50 && !m_proc.canReadLine(); ++i)
            m_proc.waitForReadyRead(100);
        m_strAddress = QString::fromLatin1(m_proc.readLine()).trimmed();
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("private-test-bus"));
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000))
            m_proc.kill();
        m_proc.waitForFinished(3000);
    }
    QString Address() const { return m_strAddress; }
    QDBusConnection Connection() const {
        return QDBusConnection::connectToBus(m_strAddress, QStringLiteral("private-test-bus"));
    }

private:
    QProcess m_proc;
    QString m_strAddress;
};
