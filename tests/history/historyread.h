// The history file read the way the tool reads it, and its soundness, for the history tests.
#pragma once

#include "historydb.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QVector>

namespace HistoryTest {

// What the history holds of the printer a queue last served; bOk false when nothing.
struct stRead {
    bool bOk = false;
    QVector<stHistorySample> samples;
    QVector<stHistoryEvent> events;
};

inline stRead ReadQueue(const QString& path, const QString& queue) {
    stRead r;
    HistoryDb::Connection db;
    if (HistoryDb::OpenForReading(db, path) != HistoryDb::enReadOpen::Ok)
        return r;
    const qint64 id = HistoryDb::PrinterOfQueue(db, queue);
    r.bOk = id != 0 && HistoryDb::ReadSamples(db, id, 0, r.samples) &&
            HistoryDb::ReadEvents(db, id, 0, r.events);
    return r;
}

inline bool HasEvent(const stRead& r, enHistoryEventKind kind, int iCode, bool bOpen) {
    for (const stHistoryEvent& e : r.events) {
        if (e.enKind == kind && e.iCode == iCode && (e.tEnd == 0) == bOpen)
            return true;
    }
    return false;
}

inline QByteArray Digest(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// SQLite's full integrity check of an open file.
inline bool IntegrityOk(HistoryDb::Connection& db) {
    HistoryDb::Statement check(db, "PRAGMA integrity_check");
    return check.Next() && check.Text(0) == QLatin1String("ok");
}

} // namespace HistoryTest
