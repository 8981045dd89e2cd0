/*
 * Drives one simulator through its standard input and turns its standard output into timed events.
 * Pump() is the only reader: Events(), the waits, Replies() and Command() all call it, so events
 * are collected only while one of them runs, without an event loop. Start() and Command() wait for
 * the simulator's own confirmations, "ready" and "ok <command>".
 */
#include "simprinter.h"

#include <QElapsedTimer>

SimPrinter::SimPrinter(const QString& strAddress) : m_strAddress(strAddress) {}

SimPrinter::~SimPrinter() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString SimPrinter::Program() {
    return QStringLiteral(QUORIN_BINARY_DIR "/tools/printer-sim/quorin-printer-sim");
}

bool SimPrinter::Start(const QStringList& listCommands) {
    // Each start command becomes "-e <command>" after the address.
    QStringList args{QStringLiteral("--addr"), m_strAddress};
    for (const QString& cmd : listCommands)
        args << QStringLiteral("-e") << cmd;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (m_launcher.isEmpty())
        m_process.start(Program(), args);
    else
        m_process.start(m_launcher.first(), m_launcher.mid(1) + QStringList{Program()} + args);
    if (!m_process.waitForStarted(5000))
        return false;
    return WaitForEvents(QStringLiteral("ready"), 1, 5000);
}

bool SimPrinter::Command(const QString& strCommand) {
    // Counting earlier "ok <command>" events first means a confirmation of the same command sent
    // before does not end the wait.
    const int iBefore = Events(QStringLiteral("ok ") + strCommand).size();
    m_process.write((strCommand + QLatin1Char('\n')).toUtf8());
    m_process.waitForBytesWritten(1000);
    return WaitForEvents(QStringLiteral("ok ") + strCommand, iBefore + 1, 5000);
}

void SimPrinter::Pump() {
    // A zero timeout lets QProcess take in pending data without blocking.
    m_process.waitForReadyRead(0);
    m_baPending += m_process.readAllStandardOutput();
    int iEnd;
    while ((iEnd = m_baPending.indexOf('\n')) >= 0) {
        const QString strLine = QString::fromUtf8(m_baPending.left(iEnd));
        // A partial last line stays in m_baPending until its newline arrives; lines without a
        // space are dropped.
        m_baPending.remove(0, iEnd + 1);
        const int iSpace = strLine.indexOf(QLatin1Char(' '));
        if (iSpace < 0)
            continue;
        stEvent ev;
        // "1520 reply 0a0b" gives iMs 1520 and text "reply 0a0b"; a non-numeric time gives 0.
        ev.iMs = strLine.left(iSpace).toLongLong();
        ev.strText = strLine.mid(iSpace + 1);
        m_listEvents.append(ev);
    }
}

QList<SimPrinter::stEvent> SimPrinter::Events(const QString& strPrefix) {
    Pump();
    QList<stEvent> result;
    for (const stEvent& ev : m_listEvents) {
        if (ev.strText.startsWith(strPrefix))
            result.append(ev);
    }
    return result;
}

bool SimPrinter::WaitForEvents(const QString& strPrefix, int iCount, int iTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (Events(strPrefix).size() >= iCount)
            return true;
        // After a timeout or the simulator's exit, the count is checked once more, taking in the
        // last read.
        if (timer.elapsed() > iTimeoutMs || m_process.state() == QProcess::NotRunning)
            return Events(strPrefix).size() >= iCount;
        m_process.waitForReadyRead(50);
    }
}

bool SimPrinter::WaitForQuiet(const QString& strPrefix, int iQuietMs, int iTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    int iCount = Events(strPrefix).size();
    QElapsedTimer quiet;
    quiet.start();
    while (timer.elapsed() < iTimeoutMs) {
        m_process.waitForReadyRead(100);
        const int iNow = Events(strPrefix).size();
        // Any new event restarts the quiet period; each pass waits up to 100 ms for output.
        if (iNow != iCount) {
            iCount = iNow;
            quiet.restart();
        } else if (quiet.elapsed() >= iQuietMs) {
            return true;
        }
    }
    return false;
}

QList<QByteArray> SimPrinter::Replies() {
    QList<QByteArray> result;
    for (const stEvent& ev : Events(QStringLiteral("reply ")))
        result.append(QByteArray::fromHex(ev.strText.mid(6).toLatin1()));
    return result;
}

QByteArray SimPrinter::LastReply() {
    const QList<QByteArray> replies = Replies();
    return replies.isEmpty() ? QByteArray() : replies.last();
}

// Lists only events already pumped, since it is const and never calls Pump(); reading standard
// error consumes it, so a later call shows only newer text.
QString SimPrinter::Diagnostics() const {
    QString text = QStringLiteral("simulator %1 (%2):").arg(m_strAddress).arg(m_process.state());
    for (const stEvent& ev : m_listEvents)
        text += QStringLiteral("\n  %1 %2").arg(ev.iMs).arg(ev.strText.left(120));
    return text + QStringLiteral("\n  stderr: ") +
           QString::fromUtf8(const_cast<QProcess&>(m_process).readAllStandardError());
}
