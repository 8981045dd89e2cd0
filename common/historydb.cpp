/*
 * Wraps SQLite for the history file and holds the open, check and upgrade logic. Connection owns
 * one handle and keeps the last failure's code and text. Statement prepares against a Connection
 * and reports failures there; after a failed prepare, its other calls do nothing. The writer runs
 * OpenConnection, CheckFile, the page layout for a new file, SetUpWriter and then Upgrade, and
 * moves a damaged or foreign file aside once before repeating the open. The reader only checks the
 * id and version, and the query helpers at the end serve both.
 */
#include "historydb.h"

#include "historyblock.h"
#include "tonerforecast.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace HistoryDb {

namespace {

// A writer waits this long for a reader to finish (and a reader for the writer).
constexpr int c_iBusyMs = 2000;

QByteArray Utf8(const QString& str) {
    return str.toUtf8();
}

// Step 0 of SchemaSteps, run inside Upgrade's transaction, which then sets user_version to 1.
// CheckFile and OpenForReading test the application id written here, and the index on (printer,
// t0) serves the per-printer block reads.
bool CreateVersion1(Connection& db) {
    return db.Exec("PRAGMA application_id = 1362311217;"
                   "CREATE TABLE printer(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
                   " queue TEXT NOT NULL, model TEXT NOT NULL);"
                   "CREATE TABLE queue(name TEXT PRIMARY KEY, uri TEXT NOT NULL,"
                   " printer INTEGER NOT NULL) WITHOUT ROWID;"
                   "CREATE TABLE event(printer INTEGER NOT NULL, start INTEGER NOT NULL,"
                   " kind INTEGER NOT NULL, code INTEGER NOT NULL, end INTEGER,"
                   " PRIMARY KEY(printer, start, kind, code)) WITHOUT ROWID;"
                   "CREATE TABLE sample_block(id INTEGER PRIMARY KEY, printer INTEGER NOT NULL,"
                   " t0 INTEGER NOT NULL, t1 INTEGER NOT NULL, n INTEGER NOT NULL,"
                   " data BLOB NOT NULL);"
                   "CREATE INDEX sample_block_printer ON sample_block(printer, t0);");
}

// Ties the literal in the SQL to the header constant: changing only one of them stops the build.
static_assert(c_iApplicationId == 1362311217, "the id written by CreateVersion1");

QString MovedName(const QString& strPath, qint64 tNow) {
    const QString strBase =
        strPath + QStringLiteral(".moved-") +
        QDateTime::fromSecsSinceEpoch(tNow).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString strName = strBase;
    // Appends -2, -3 and so on while the name is taken; the symlink test also catches a dangling
    // link, which exists() does not see.
    for (int i = 2; QFileInfo::exists(strName) || QFileInfo(strName).isSymLink(); ++i)
        strName = strBase + QLatin1Char('-') + QString::number(i);
    return strName;
}

} // namespace

bool MoveAside(const QString& strPath, qint64 tNow, QString* pMovedTo) {
    const QString strTo = MovedName(strPath, tNow);
    if (!QFile::rename(strPath, strTo))
        return false;
    // A journal left by a killed writer belongs to the old file: the new one must never be
    // rolled back with it.
    const QString strJournal = strPath + QStringLiteral("-journal");
    if (QFileInfo::exists(strJournal) &&
        !QFile::rename(strJournal, strTo + QStringLiteral("-journal")))
        QFile::remove(strJournal);
    if (pMovedTo != nullptr)
        *pMovedTo = strTo;
    return true;
}

namespace {

// Ok is this program's file at a known version, Empty a new file with no schema, Unusable one to
// move aside, and Failed a passing error that leaves the file alone.
enum class enCheck { Ok, Empty, Unusable, Failed };

// What kind of file an open connection holds (the writer's check).
enCheck CheckFile(Connection& db, int iKnownVersion) {
    const qint64 iApp = db.QueryInt("PRAGMA application_id", -1);
    const qint64 iVersion = db.QueryInt("PRAGMA user_version", -1);
    if (iApp < 0 || iVersion < 0)
        return IsDamaged(db.ErrorCode()) ? enCheck::Unusable : enCheck::Failed;
    // Both values zero means an untagged file: with no schema objects it was just created,
    // otherwise it is some other program's SQLite file.
    if (iApp == 0 && iVersion == 0) {
        const qint64 iObjects = db.QueryInt("SELECT count(*) FROM sqlite_master", -1);
        if (iObjects < 0)
            return IsDamaged(db.ErrorCode()) ? enCheck::Unusable : enCheck::Failed;
        return iObjects == 0 ? enCheck::Empty : enCheck::Unusable;
    }
    // An older version of this program's file goes on to Upgrade; another id, or a version beyond
    // the known steps, gets the file moved aside.
    if (iApp != c_iApplicationId || iVersion > iKnownVersion)
        return enCheck::Unusable;
    // quick_check(1) stops at the first problem and returns a single row "ok" when it finds none.
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.Next())
        return IsDamaged(db.ErrorCode()) || !check.Failed() ? enCheck::Unusable : enCheck::Failed;
    return check.Text(0) == QLatin1String("ok") ? enCheck::Ok : enCheck::Unusable;
}

bool SetUpWriter(Connection& db) {
    // TRUNCATE: the journal stays as an empty file between writes, so the directory itself does
    // not change with every write (the tool watches it).
    return db.Exec("PRAGMA journal_mode = TRUNCATE; PRAGMA synchronous = FULL;");
}

} // namespace

Connection::~Connection() {
    Close();
}

void Connection::Close() {
    if (m_pDb != nullptr)
        sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
}

// Always returns false, so callers can write return Fail(code). The text comes from the handle
// when one is open, otherwise it is SQLite's generic text for the code.
bool Connection::Fail(int iCode) {
    m_iError = iCode;
    m_strError = m_pDb != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_pDb))
                                  : QString::fromUtf8(sqlite3_errstr(iCode));
    return false;
}

bool Connection::Exec(const char* szSql) {
    if (m_pDb == nullptr)
        return Fail(SQLITE_MISUSE);
    const int rc = sqlite3_exec(m_pDb, szSql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? true : Fail(sqlite3_extended_errcode(m_pDb));
}

qint64 Connection::LastInsertId() const {
    return m_pDb != nullptr ? sqlite3_last_insert_rowid(m_pDb) : 0;
}

// Only the first row's first column is read; an empty result and a failure both give fallback.
qint64 Connection::QueryInt(const char* szSql, qint64 fallback) {
    Statement st(*this, szSql);
    return st.Next() ? st.Int(0) : fallback;
}

// A failed prepare leaves m_pStmt null, so Bind, Next and the column getters then do nothing or
// return empty values.
Statement::Statement(Connection& db, const char* szSql) : m_db(db) {
    if (db.Handle() == nullptr) {
        m_bFailed = true;
        db.Fail(SQLITE_MISUSE);
        return;
    }
    if (sqlite3_prepare_v2(db.Handle(), szSql, -1, &m_pStmt, nullptr) != SQLITE_OK) {
        m_pStmt = nullptr;
        m_bFailed = true;
        db.Fail(sqlite3_extended_errcode(db.Handle()));
    }
}

Statement::~Statement() {
    if (m_pStmt != nullptr)
        sqlite3_finalize(m_pStmt);
}

Statement& Statement::Bind(int i, qint64 v) {
    if (m_pStmt != nullptr)
        sqlite3_bind_int64(m_pStmt, i, v);
    return *this;
}

Statement& Statement::Bind(int i, const QString& v) {
    if (m_pStmt != nullptr) {
        const QByteArray ba = Utf8(v);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because ba is destroyed at
        // the end of this block.
        sqlite3_bind_text(m_pStmt, i, ba.constData(), ba.size(), SQLITE_TRANSIENT);
    }
    return *this;
}

Statement& Statement::Bind(int i, const QByteArray& v) {
    if (m_pStmt != nullptr)
        sqlite3_bind_blob(m_pStmt, i, v.constData(), v.size(), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::BindNull(int i) {
    if (m_pStmt != nullptr)
        sqlite3_bind_null(m_pStmt, i);
    return *this;
}

bool Statement::Next() {
    if (m_pStmt == nullptr)
        return false;
    const int rc = sqlite3_step(m_pStmt);
    if (rc == SQLITE_ROW)
        return true;
    // SQLITE_DONE ends the rows without a failure; any other code sets Failed() and the
    // connection's error.
    if (rc != SQLITE_DONE) {
        m_bFailed = true;
        m_db.Fail(sqlite3_extended_errcode(m_db.Handle()));
    }
    return false;
}

bool Statement::Run() {
    while (Next()) {
    }
    return !m_bFailed;
}

void Statement::Reset() {
    if (m_pStmt != nullptr) {
        sqlite3_reset(m_pStmt);
        // The bindings are cleared as well, so each run must bind every parameter again; a
        // statement that never prepared stays failed.
        sqlite3_clear_bindings(m_pStmt);
    }
    m_bFailed = m_pStmt == nullptr;
}

qint64 Statement::Int(int iColumn) const {
    return m_pStmt != nullptr ? sqlite3_column_int64(m_pStmt, iColumn) : 0;
}

bool Statement::IsNull(int iColumn) const {
    return m_pStmt == nullptr || sqlite3_column_type(m_pStmt, iColumn) == SQLITE_NULL;
}

QString Statement::Text(int iColumn) const {
    if (m_pStmt == nullptr)
        return QString();
    // The text is fetched before its length, so the byte count is that of the UTF-8 form just
    // produced.
    const auto* p = sqlite3_column_text(m_pStmt, iColumn);
    const int n = sqlite3_column_bytes(m_pStmt, iColumn);
    return p != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(p), n) : QString();
}

QByteArray Statement::Blob(int iColumn) const {
    if (m_pStmt == nullptr)
        return QByteArray();
    const void* p = sqlite3_column_blob(m_pStmt, iColumn);
    const int n = sqlite3_column_bytes(m_pStmt, iColumn);
    return p != nullptr ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

// The path is kept even when opening fails. NOFOLLOW makes the writer refuse a path that is a
// symbolic link, and NOMUTEX means a connection must stay on one thread.
bool OpenConnection(Connection& db, const QString& strPath, bool bWrite) {
    db.Close();
    db.m_strPath = strPath;
    const int iFlags = bWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW
                              : SQLITE_OPEN_READONLY;
    sqlite3* pDb = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(strPath).constData(), &pDb,
                                   iFlags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even on failure; its extended code is more precise than
        // rc, and the handle must still be closed.
        const int iCode = pDb != nullptr ? sqlite3_extended_errcode(pDb) : rc;
        if (pDb != nullptr)
            sqlite3_close_v2(pDb);
        db.m_pDb = nullptr;
        return db.Fail(iCode);
    }
    db.m_pDb = pDb;
    sqlite3_extended_result_codes(pDb, 1);
    // Lets the writer and a reader wait for each other's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(pDb, c_iBusyMs);
    return true;
}

const QVector<SchemaStep>& SchemaSteps() {
    static const QVector<SchemaStep> c_steps{CreateVersion1};
    return c_steps;
}

bool Upgrade(Connection& db, const QVector<SchemaStep>& steps) {
    qint64 iVersion = db.QueryInt("PRAGMA user_version", -1);
    if (iVersion < 0)
        return false;
    // A file at version 0 with one step runs BEGIN IMMEDIATE, CreateVersion1, user_version = 1 and
    // COMMIT. A file already at or past steps.size() runs nothing.
    while (iVersion < steps.size()) {
        if (!db.Exec("BEGIN IMMEDIATE"))
            return false;
        const QByteArray baSet = "PRAGMA user_version = " + QByteArray::number(iVersion + 1);
        if (!steps[static_cast<int>(iVersion)](db) || !db.Exec(baSet.constData()) ||
            !db.Exec("COMMIT")) {
            // The failure stays the one reported; the rollback's own result does not matter.
            sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        ++iVersion;
    }
    return true;
}

bool IsDamaged(int iErrorCode) {
    // Extended codes keep the primary code in their low byte, so the variants of SQLITE_CORRUPT
    // count as well.
    const int iPrimary = iErrorCode & 0xff;
    return iPrimary == SQLITE_CORRUPT || iPrimary == SQLITE_NOTADB || iPrimary == SQLITE_FORMAT;
}

enReadOpen OpenForReading(Connection& db, const QString& strPath) {
    db.Close();
    const QFileInfo info(strPath);
    // Checked before opening, so a missing file is told apart from one that cannot be read.
    if (!info.exists())
        return enReadOpen::Missing;
    if (!info.isFile() || !OpenConnection(db, strPath, false))
        return enReadOpen::NotHistory;
    const qint64 iApp = db.QueryInt("PRAGMA application_id", -1);
    const qint64 iVersion = db.QueryInt("PRAGMA user_version", -1);
    enReadOpen result = enReadOpen::Ok;
    // A failed query gives -1 and an untagged file gives version 0, and both are NotHistory; only
    // versions 1 up to c_iSchemaVersion stay open.
    if (iApp != c_iApplicationId || iVersion < 1)
        result = enReadOpen::NotHistory;
    else if (iVersion > c_iSchemaVersion)
        result = enReadOpen::NewerSchema;
    if (result != enReadOpen::Ok) {
        db.Close();
        return result;
    }
    // A small cache: the tool reads a printer's history once when it is shown.
    db.Exec("PRAGMA cache_size = -512");
    return enReadOpen::Ok;
}

enWriteOpen OpenForWriting(Connection& db, const QString& strPath, qint64 tNow, QString* pMovedTo,
                           const QVector<SchemaStep>& steps) {
    bool bMoved = false;
    // There are at most two passes: one on the file found, and one on a new file after MoveAside.
    // For example, a foreign application id makes CheckFile report Unusable, the file is moved
    // aside, the second pass creates an empty file, and the result is MovedAside. A failure in the
    // second pass gives Failed.
    for (int iTry = 0; iTry < 2; ++iTry) {
        if (!OpenConnection(db, strPath, true)) {
            // An open failure that is not damage, such as permissions, returns at once and leaves
            // the file in place.
            if (!IsDamaged(db.ErrorCode()) || bMoved)
                return enWriteOpen::Failed;
        } else {
            const enCheck check = CheckFile(db, steps.size());
            if (check == enCheck::Failed) {
                db.Close();
                return enWriteOpen::Failed;
            }
            if (check != enCheck::Unusable) {
                bool bReady = true;
                if (check == enCheck::Empty) {
                    // Set before the first table: pages freed by the clean-up can be handed
                    // back to the file system a few at a time.
                    bReady = db.Exec("PRAGMA page_size = 4096; PRAGMA auto_vacuum = INCREMENTAL;");
                }
                bReady = bReady && SetUpWriter(db) && Upgrade(db, steps);
                if (bReady) {
                    // Owner may read and write, everyone else may only read, so each user's tool
                    // can open the file; the result of the call is ignored.
                    QFile::setPermissions(strPath,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
                    return bMoved ? enWriteOpen::MovedAside : enWriteOpen::Ok;
                }
                // A setup failure that shows damage falls through to moving the file aside; any
                // other failure leaves the file where it is.
                if (!IsDamaged(db.ErrorCode())) {
                    db.Close();
                    return enWriteOpen::Failed;
                }
            }
        }
        db.Close();
        if (bMoved || !MoveAside(strPath, tNow, pMovedTo))
            return enWriteOpen::Failed;
        bMoved = true;
    }
    return enWriteOpen::Failed;
}

bool ReopenForWriting(Connection& db, const QString& strPath) {
    db.Close();
    sqlite3* pDb = nullptr;
    // This open has no CREATE flag, so a file that is gone fails here instead of being recreated
    // empty by OpenConnection. The file is then opened and set up without CheckFile or Upgrade.
    const int rc = sqlite3_open_v2(
        QFile::encodeName(strPath).constData(), &pDb,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (pDb != nullptr)
        sqlite3_close_v2(pDb);
    if (rc != SQLITE_OK)
        return false;
    if (!OpenConnection(db, strPath, true) || !SetUpWriter(db)) {
        db.Close();
        return false;
    }
    return true;
}

qint64 PrinterOfQueue(Connection& db, const QString& strQueue) {
    Statement st(db, "SELECT printer FROM queue WHERE name = ?1");
    st.Bind(1, strQueue);
    // 0 means either that no row matched or that the query failed.
    return st.Next() ? st.Int(0) : 0;
}

qint64 PrinterOfKey(Connection& db, const QString& strKey) {
    Statement st(db, "SELECT id FROM printer WHERE key = ?1");
    st.Bind(1, strKey);
    return st.Next() ? st.Int(0) : 0;
}

bool ReadSamples(Connection& db, qint64 iPrinter, qint64 tFrom, QVector<stHistorySample>& out) {
    // Blocks whose end t1 reaches tFrom are read whole, and their samples from before tFrom are
    // dropped below. Decode's result is ignored, so the decoded part of a damaged block is kept.
    Statement st(db, "SELECT t0, data FROM sample_block WHERE printer = ?1 AND t1 >= ?2"
                     " ORDER BY t0, id");
    st.Bind(1, iPrinter).Bind(2, tFrom);
    QVector<stHistorySample> all;
    while (st.Next())
        HistoryBlock::Decode(st.Blob(1), st.Int(0), all);
    if (st.Failed())
        return false;
    // Blocks come in time order unless the clock was set back.
    const auto byTime = [](const stHistorySample& a, const stHistorySample& b) {
        return a.tTime < b.tTime;
    };
    if (!std::is_sorted(all.begin(), all.end(), byTime))
        std::stable_sort(all.begin(), all.end(), byTime);
    for (const stHistorySample& s : qAsConst(all)) {
        if (s.tTime >= tFrom)
            out.append(s);
    }
    return true;
}

bool ReadForecastSamples(Connection& db, qint64 iPrinter, qint64 tNow, qint64 iMaxDays,
                         QVector<stHistorySample>& out) {
    // Each pass reads again from scratch, with the span doubled and capped at iMaxDays. The loop
    // ends once the cartridge start lies inside the span or the capped span has been read, so an
    // iMaxDays at or below the first span gives a single pass.
    for (qint64 iDays = TonerForecast::c_iRateDays + 15;; iDays *= 2) {
        iDays = qMin(iDays, iMaxDays);
        QVector<stHistorySample> samples;
        if (!ReadSamples(db, iPrinter, tNow - iDays * c_iSecondsPerDay, samples))
            return false;
        // Enough once the current cartridge begins inside what was read.
        if (iDays >= iMaxDays || TonerForecast::CartridgeStart(samples) > 0) {
            out += samples;
            return true;
        }
    }
}

bool ReadEvents(Connection& db, qint64 iPrinter, qint64 tFrom, QVector<stHistoryEvent>& out) {
    // Selects events still running (end NULL) or ending at or after tFrom.
    Statement st(db, "SELECT start, kind, code, end FROM event WHERE printer = ?1"
                     " AND (end IS NULL OR end >= ?2) ORDER BY start, kind, code");
    st.Bind(1, iPrinter).Bind(2, tFrom);
    while (st.Next()) {
        stHistoryEvent e;
        e.tStart = st.Int(0);
        const qint64 iKind = st.Int(1);
        // Kinds outside status, error and warning (0 to 2) are skipped rather than cast into the
        // enum.
        if (iKind < 0 || iKind > 2)
            continue;
        e.enKind = static_cast<enHistoryEventKind>(iKind);
        e.iCode = static_cast<int>(st.Int(2));
        // 0 marks an event that is still running.
        e.tEnd = st.IsNull(3) ? 0 : st.Int(3);
        out.append(e);
    }
    return !st.Failed();
}

} // namespace HistoryDb
