// The printer history database "cfg/history.db" (SQLite): the service writes it, every user's
// tool reads it and never writes it.
//
// One file, a rollback journal (kept as a file of its own and truncated after each write, so
// that a reader needs nothing but read access to the database, and a process killed in the
// middle of a write leaves a journal the next writer rolls back), checked and versioned on
// every open by the writer: a file that is damaged, of another program or of a newer version
// of this one is moved aside under a dated name and a new one started.
//
// Tables (schema version 1):
//   printer(id, key, queue, model)           one row per printer: its serial number (key), the
//                                            queue and model it was last seen with
//   queue(name, uri, printer)                the printer each queue last served
//   event(printer, start, kind, code, end)   status (kind 0), error (1) and warning (2) codes,
//                                            with start and end in seconds since the epoch;
//                                            end NULL while it lasts
//   sample_block(id, printer, t0, t1, n, data)  runs of samples (historyblock.h) from t0 to t1
#pragma once

#include "historyrecords.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace HistoryDb {

// The schema this build writes and reads.
constexpr int c_iSchemaVersion = 1;
// The "application id" in the file's header that tells this program's databases from others'.
constexpr int c_iApplicationId = 0x51333831; // "Q381"

// One open database connection; closed when destroyed.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return m_pDb != nullptr; }
    sqlite3* Handle() const { return m_pDb; }
    // The path the connection was opened with.
    QString Path() const { return m_strPath; }
    void Close();

    // Runs statements without results; false on failure (LastError() tells, ErrorCode()).
    bool Exec(const char* szSql);
    // The extended result code and text of the last failure.
    int ErrorCode() const { return m_iError; }
    QString LastError() const { return m_strError; }
    // The rowid of the last row inserted.
    qint64 LastInsertId() const;
    // A value of a single-row, single-column query; fallback when there is none.
    qint64 QueryInt(const char* szSql, qint64 fallback);

    // Records a failure of a call on this connection (for the statement helper).
    bool Fail(int iCode);

private:
    friend bool OpenConnection(Connection&, const QString&, bool);
    sqlite3* m_pDb = nullptr;
    QString m_strPath;
    int m_iError = 0;
    QString m_strError;
};

// A prepared statement with numbered parameters from 1; finalized when destroyed.
class Statement {
public:
    Statement(Connection& db, const char* szSql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return m_pStmt != nullptr; }
    Statement& Bind(int i, qint64 v);
    Statement& Bind(int i, const QString& v);
    Statement& Bind(int i, const QByteArray& v);
    Statement& BindNull(int i);
    // Steps once: true with a row, false when done or failed (Failed() tells).
    bool Next();
    // Runs to the end; true when it succeeded.
    bool Run();
    bool Failed() const { return m_bFailed; }
    void Reset();

    qint64 Int(int iColumn) const;
    bool IsNull(int iColumn) const;
    QString Text(int iColumn) const;
    QByteArray Blob(int iColumn) const;

private:
    Connection& m_db;
    sqlite3_stmt* m_pStmt = nullptr;
    bool m_bFailed = false;
};

// Opens an existing file with read-write (bWrite; created when missing) or read-only access.
bool OpenConnection(Connection& db, const QString& strPath, bool bWrite);

// A step that brings a database of version i - 1 to version i (index 0 creates version 1).
using SchemaStep = std::function<bool(Connection&)>;
// The steps of this build, from an empty file to c_iSchemaVersion.
const QVector<SchemaStep>& SchemaSteps();
// Runs the steps from the file's version up to steps.size(), each in a transaction of its own
// that also sets the new version; false (the file keeps the version reached) on a failure.
bool Upgrade(Connection& db, const QVector<SchemaStep>& steps);

// What the reader found.
enum class enReadOpen {
    Ok = 0,
    Missing = 1,     // no file
    NotHistory = 2,  // damaged, of another program, or not readable
    NewerSchema = 3, // written by a newer version
};

// Opens the history read-only (the tool): no file is created and nothing is written.
enReadOpen OpenForReading(Connection& db, const QString& strPath);

// What the writer did with the file it found.
enum class enWriteOpen {
    Ok = 0,         // opened (created when missing, upgraded when older)
    MovedAside = 1, // the file was unusable: moved aside (see strMovedTo), a new one started
    Failed = 2,     // could not be opened or created now (read-only directory, full disk, ...)
};

// Opens the history for writing (the service): creates it when missing, upgrades an older one,
// and moves a damaged, foreign or newer file aside (with its journal) under the name
// "<file>.moved-YYYYMMDD-HHMMSS" of the local time tNow before starting a new one.
enWriteOpen OpenForWriting(Connection& db, const QString& strPath, qint64 tNow,
                           QString* pMovedTo = nullptr,
                           const QVector<SchemaStep>& steps = SchemaSteps());

// Moves a file and its journal aside under "<file>.moved-YYYYMMDD-HHMMSS" (local time tNow);
// false when it could not be moved.
bool MoveAside(const QString& strPath, qint64 tNow, QString* pMovedTo);

// Opens again, for writing, a file this writer opened before (no check, no creation): false when
// it is gone or cannot be opened.
bool ReopenForWriting(Connection& db, const QString& strPath);

// Whether a failure code means the file itself is unusable (damaged or not a database), rather
// than a passing condition (busy, full disk, read-only).
bool IsDamaged(int iErrorCode);

// Queries both programs make.
// The printer a queue last served, 0 when unknown.
qint64 PrinterOfQueue(Connection& db, const QString& strQueue);
// The printer with this key, 0 when unknown.
qint64 PrinterOfKey(Connection& db, const QString& strKey);
// Samples of a printer from tFrom on, in time order; false on a failure of the database (a
// damaged block ends that block only).
bool ReadSamples(Connection& db, qint64 iPrinter, qint64 tFrom, QVector<stHistorySample>& out);
// The samples the toner forecast needs at tNow: those of the current cartridge and of the last
// 30 days at least, read back in growing spans rather than the whole history.
bool ReadForecastSamples(Connection& db, qint64 iPrinter, qint64 tNow, qint64 iMaxDays,
                         QVector<stHistorySample>& out);
// Events of a printer that lasted into tFrom or began later, in order of their start.
bool ReadEvents(Connection& db, qint64 iPrinter, qint64 tFrom, QVector<stHistoryEvent>& out);

} // namespace HistoryDb
