// What a queue of the private scheduler (CUPS_SERVER of the test process) shows of its
// printer's state, asked over IPP as any client asks, and reasons set on it as an administrator
// or the scheduler on a backend's behalf would.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The queue's printer-state-reasons (an empty list for "none"; "(no answer)" on failure).
QStringList QueueReasons(const QString& strQueue);
// Replaces the queue's printer-state-reasons; false when the scheduler refused.
bool SetReasons(const QString& strQueue, const QList<QByteArray>& listReasons);
QStringList Sorted(QStringList list);
