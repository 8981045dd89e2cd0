// A private CUPS scheduler with one queue and two jobs on it, the first printing (a TCP sink
// takes its data and reads none), for the tool's tests of a printer's cancel passed on to CUPS.
#pragma once

#include "childprocess.h"
#include "fixtures.h"
#include "privatecups.h"
#include "tcpsink.h"

#include <QByteArray>
#include <QString>

namespace ToolTest {

class PrintingQueue {
public:
    // The queue `name` (of a model outside the family) on a socket device at address:9100. False,
    // with the reason in Error(), when any step failed.
    bool Start(const QString& name, const QString& address) {
        m_strQueue = name;
        if (!m_cups.Start())
            return Fail(m_cups.LastError());
        if (!m_sink.Listen(address, 9100))
            return Fail(QStringLiteral("cannot listen on ") + address);
        if (!m_cups.AddQueue(name, QStringLiteral("socket://%1:9100").arg(address),
                             Fixtures::Ppd(Fixtures::c_szPpdOtherModel)) ||
            !m_cups.SubmitRawJob(name, "first job\n", &m_strFirst) ||
            !m_cups.SubmitRawJob(name, "second job\n", &m_strSecond))
            return Fail(m_cups.LastError());
        if (!WaitUntil([this] { return m_sink.AcceptedCount() > 0; }, 30000))
            return Fail(QStringLiteral("the first job never printed"));
        return true;
    }

    PrivateCups& Cups() { return m_cups; }
    QString Error() const { return m_strError; }
    // The jobs not completed yet, as lpstat lists them.
    QByteArray NotCompleted() const {
        return m_cups.RunClient("lpstat", {"-W", "not-completed", "-o", m_strQueue}).baOut;
    }
    bool FirstPending() const { return NotCompleted().contains(m_strFirst.toUtf8() + ' '); }
    bool SecondPending() const { return NotCompleted().contains(m_strSecond.toUtf8() + ' '); }

private:
    bool Fail(const QString& strWhy) {
        m_strError = strWhy;
        return false;
    }

    PrivateCups m_cups;
    TcpSink m_sink;
    QString m_strQueue;
    QString m_strFirst;
    QString m_strSecond;
    QString m_strError;
};

} // namespace ToolTest
