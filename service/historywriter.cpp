/*
 * Writes printer changes into an SQLite history file with the tables printer, queue, event and
 * sample_block. Per printer key an in-memory stTrack mirrors what the file holds: open status,
 * error and warning events with their start times, the last sample and the block being appended
 * to; queue rows are cached by queue name. Apply runs a batch in one transaction on copies of
 * these caches and keeps the copies only after the commit, while Failed rolls back and moves a
 * damaged file aside. Between rounds Release closes the handle but keeps the caches, Resume
 * reopens only the same file (checked by inode), and Close drops the caches with the handle.
 */
#include "historywriter.h"

#include "deviceuri.h"
#include "historyblock.h"
#include "printercodes.h"
#include "printerobserver.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using HistoryDb::Statement;

namespace {

// Keeps the first occurrence of each code, in order: 3, 5, 3 gives 3, 5, so a code reported twice
// opens one event.
QList<int> Unique(const QList<int>& list) {
    QList<int> out;
    for (int i : list) {
        if (!out.contains(i))
            out.append(i);
    }
    return out;
}

} // namespace

HistoryWriter::HistoryWriter(const QString& strPath) : m_strPath(strPath) {}

// A USB printer that reports no serial number falls back to the serial in its port; any other
// gives an empty string.
QString HistoryWriter::SerialNumber(const stPrinterInfo& info, const stPrinterState& state) {
    if (!state.strPrinterSerialNumber.isEmpty())
        return state.strPrinterSerialNumber;
    return info.iConnectType == CONNECT_TYPE_USB ? DeviceUri::UsbSerial(info.strPort) : QString();
}

// A printer that reports a serial is keyed by it alone, so its history follows it across queues
// and ports. Otherwise a network printer on port P gets "net:P", and a USB printer whose port
// yields no serial is keyed by "usb:" and the whole port.
QString HistoryWriter::PrinterKey(const stPrinterInfo& info, const stPrinterState& state) {
    if (!state.strPrinterSerialNumber.isEmpty())
        return state.strPrinterSerialNumber;
    // The family's replies carry no serial number; a printer of the older protocol carries
    // one in every reply, so before its first reply it is not known yet.
    if (!IsZRPrinterModel(info.enType) && state.enCurrentStatus == PRINTER_STATUS_OFFLINE)
        return QString();
    if (info.iConnectType == CONNECT_TYPE_USB) {
        const QString strSerial = DeviceUri::UsbSerial(info.strPort);
        return QStringLiteral("usb:") + (strSerial.isEmpty() ? info.strPort : strSerial);
    }
    return QStringLiteral("net:") + info.strPort;
}

stHistorySample HistoryWriter::SampleOf(const stPrinterInfo& info, const stPrinterState& state,
                                        qint64 tTime) {
    stHistorySample s;
    // The sample takes the change's time; toner is kept in hundredths of a percent for every
    // model, so 57 from the family is stored as 5700.
    s.tTime = tTime;
    // The family reports whole percent, the older protocol hundredths of a percent.
    s.dwToner =
        IsZRPrinterModel(info.enType) ? state.dwRemainingToner * 100 : state.dwRemainingToner;
    s.dwWasteToner = state.dwWasteToner;
    s.dwOPCRotation = state.dwOPCRotation;
    s.dwPages = state.dwPrinterNumOfPages;
    s.dwPrints = state.dwPrinterNumOfPrint;
    s.strSupplySerial = state.strSupplySerialNumber;
    return s;
}

// Close comes first so that no cache of an earlier file survives into this one.
bool HistoryWriter::Open(qint64 tNow, qint64 tLastAlive) {
    Close();
    QDir().mkpath(QFileInfo(m_strPath).absolutePath());
    QString strMoved;
    const HistoryDb::enWriteOpen result =
        HistoryDb::OpenForWriting(m_db, m_strPath, tNow, &strMoved);
    if (result == HistoryDb::enWriteOpen::Failed) {
        m_strError = m_db.LastError();
        m_db.Close();
        return false;
    }
    // The path of a moved-aside file is kept until TakeMovedAside hands it over, once.
    if (result == HistoryDb::enWriteOpen::MovedAside)
        m_strMovedTo = strMoved;
    struct stat st {};
    // This inode is what Resume and StillOurFile compare later to tell whether the path still
    // names this file; 0 when stat fails.
    m_iInode = ::stat(m_strPath.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;

    // Events left open by a run that was killed: they are known to have lasted until that run
    // was last seen alive.
    if (m_db.QueryInt("SELECT count(*) FROM event WHERE end IS NULL", 0) > 0) {
        // Example: an event opened at 1000 by a run last seen alive at 1500 and reopened at 2000
        // ends at 1500; with no heartbeat (0), or one older than the start, it ends at max(start,
        // now), here 2000.
        Statement st(m_db, "UPDATE event SET end = CASE WHEN ?1 BETWEEN start AND ?2 THEN ?1"
                           " ELSE max(start, ?2) END WHERE end IS NULL");
        st.Bind(1, tLastAlive).Bind(2, tNow);
        if (!st.Run()) {
            m_strError = m_db.LastError();
            // A damaged file is moved aside through Failed, so the next Open starts a new one.
            if (HistoryDb::IsDamaged(m_db.ErrorCode()))
                Failed();
            Close();
            return false;
        }
    }
    return true;
}

// The caches and inode belong to the closed file; clearing m_bReleased makes a later Resume fail,
// so Apply opens afresh.
void HistoryWriter::Close() {
    m_db.Close();
    m_hashTrack.clear();
    m_hashQueue.clear();
    m_iInode = 0;
    m_bReleased = false;
}

// Only the handle goes; tracks, queue rows and inode stay for Resume.
void HistoryWriter::Release() {
    if (!m_db.IsOpen())
        return;
    m_db.Close();
    m_bReleased = true;
}

// False when the writer was never opened or was closed; Apply then opens again, while
// EndOpenEvents and CleanUp give Later. The reopen succeeds only for the same inode, so a file
// replaced meanwhile drops the caches instead of mixing them into another file.
bool HistoryWriter::Resume() {
    if (m_db.IsOpen())
        return true;
    if (!m_bReleased)
        return false;
    m_bReleased = false;
    struct stat st {};
    if (::stat(m_strPath.toLocal8Bit().constData(), &st) != 0 || st.st_ino != m_iInode ||
        !HistoryDb::ReopenForWriting(m_db, m_strPath)) {
        m_strError = QStringLiteral("cannot open %1 again").arg(m_strPath);
        Close();
        return false;
    }
    return true;
}

bool HistoryWriter::StillOurFile() const {
    struct stat st {};
    return m_db.IsOpen() && ::stat(m_strPath.toLocal8Bit().constData(), &st) == 0 &&
           st.st_ino == m_iInode;
}

QString HistoryWriter::TakeMovedAside() {
    QString str;
    str.swap(m_strMovedTo);
    return str;
}

// Always gives Later. The rollback ends any transaction left open by the failed step; a file that
// is not damaged stays open with its caches, which Apply never changed because it worked on
// copies.
enHistoryWrite HistoryWriter::Failed() {
    m_strError = m_db.LastError();
    const int iCode = m_db.ErrorCode();
    m_db.Exec("ROLLBACK");
    if (HistoryDb::IsDamaged(iCode)) {
        // The file is damaged: moved aside; the next write starts a new one.
        m_db.Close();
        QString strMoved;
        if (HistoryDb::MoveAside(m_strPath, QDateTime::currentSecsSinceEpoch(), &strMoved))
            m_strMovedTo = strMoved;
        Close();
    }
    return enHistoryWrite::Later;
}

// IMMEDIATE takes the write lock at the start, so no other writer can get in between the first
// statement and the commit.
bool HistoryWriter::Begin() {
    return m_db.Exec("BEGIN IMMEDIATE");
}

bool HistoryWriter::Commit() {
    return m_db.Exec("COMMIT");
}

enHistoryWrite HistoryWriter::Apply(const QVector<stHistoryChange>& listChange,
                                    QSet<qint64>* pSampled) {
    // A handle that cannot be reopened, or a path that now names another file, makes it start
    // again on what is there; events open in that file are ended at the time of the first change.
    if (!Resume() || !StillOurFile()) {
        // Removed or replaced by someone else: start again on what is there now.
        const qint64 tNow =
            listChange.isEmpty() ? QDateTime::currentSecsSinceEpoch() : listChange.first().tTime;
        if (!Open(tNow, tNow))
            return enHistoryWrite::Later;
    }
    // An empty batch only makes sure the file is open.
    if (listChange.isEmpty())
        return enHistoryWrite::Ok;
    // Worked on copies: a failed transaction leaves what is kept as it was in the file.
    QHash<QString, stTrack> tracks = m_hashTrack;
    QHash<QString, stQueueRow> queues = m_hashQueue;
    QSet<qint64> setSampled;
    // Any failing step rolls back the whole batch; the recorder keeps the changes pending and
    // tries them again.
    if (!Begin())
        return Failed();
    for (const stHistoryChange& change : listChange) {
        if (!ApplyOne(change, tracks, queues, &setSampled))
            return Failed();
    }
    if (!Commit())
        return Failed();
    m_hashTrack = tracks;
    m_hashQueue = queues;
    // Sampled printers are reported only for a committed batch.
    if (pSampled != nullptr)
        *pSampled += setSampled;
    return enHistoryWrite::Ok;
}

bool HistoryWriter::TrackOf(const QString& strKey, const stPrinterInfo& info,
                            QHash<QString, stTrack>& tracks, stTrack*& pTrack) {
    // On the first use of a key in this run its printer row is read or created and its newest
    // stored sample loaded; the block id stays 0, so the first sample stored after a restart
    // starts a new block.
    auto it = tracks.find(strKey);
    if (it == tracks.end()) {
        stTrack t;
        {
            Statement st(m_db, "SELECT id, queue, model FROM printer WHERE key = ?1");
            st.Bind(1, strKey);
            if (st.Next()) {
                t.iId = st.Int(0);
                t.strQueue = st.Text(1);
                t.strModel = st.Text(2);
            } else if (st.Failed()) {
                return false;
            }
        }
        if (t.iId == 0) {
            Statement st(m_db, "INSERT INTO printer(key, queue, model) VALUES(?1, ?2, ?3)");
            st.Bind(1, strKey).Bind(2, info.strName).Bind(3, info.enType);
            if (!st.Run())
                return false;
            t.iId = m_db.LastInsertId();
            t.strQueue = info.strName;
            t.strModel = info.enType;
        }
        // The newest stored sample, so that an unchanged reading after a restart is not
        // stored again.
        Statement st(m_db, "SELECT t0, data FROM sample_block WHERE printer = ?1"
                           " ORDER BY t0 DESC, id DESC LIMIT 1");
        st.Bind(1, t.iId);
        if (st.Next()) {
            QVector<stHistorySample> samples;
            // Only the newest block is decoded, and only its last sample is kept.
            HistoryBlock::Decode(st.Blob(1), st.Int(0), samples);
            if (!samples.isEmpty()) {
                t.bSampled = true;
                t.last = samples.last();
            }
        } else if (st.Failed()) {
            return false;
        }
        it = tracks.insert(strKey, t);
    }
    // pTrack points into tracks and stays valid only until that hash is changed again.
    pTrack = &it.value();
    // A printer that moved to another queue or changed model has its row updated within the
    // running transaction.
    if (pTrack->strQueue != info.strName || pTrack->strModel != info.enType) {
        Statement st(m_db, "UPDATE printer SET queue = ?2, model = ?3 WHERE id = ?1");
        st.Bind(1, pTrack->iId).Bind(2, info.strName).Bind(3, info.enType);
        if (!st.Run())
            return false;
        pTrack->strQueue = info.strName;
        pTrack->strModel = info.enType;
    }
    return true;
}

// A queue unknown to the file is cached as an empty row (printer 0), so the file is asked only
// once per queue name.
bool HistoryWriter::QueueRow(const stPrinterInfo& info, QHash<QString, stQueueRow>& queues,
                             stQueueRow& row) {
    auto it = queues.find(info.strName);
    if (it != queues.end()) {
        row = it.value();
        return true;
    }
    Statement st(m_db, "SELECT uri, printer FROM queue WHERE name = ?1");
    st.Bind(1, info.strName);
    row = stQueueRow();
    if (st.Next()) {
        row.strUri = st.Text(0);
        row.iPrinter = st.Int(1);
    } else if (st.Failed()) {
        return false;
    }
    queues.insert(info.strName, row);
    return true;
}

bool HistoryWriter::ApplyOne(const stHistoryChange& change, QHash<QString, stTrack>& tracks,
                             QHash<QString, stQueueRow>& queues, QSet<qint64>* pSampled) {
    const stPrinterInfo& info = change.stInfo;
    const stPrinterState& state = change.stState;
    const qint64 t = change.tTime;
    // A printer that has not answered in this run holds the record's defaults: nothing is
    // known of it yet (it is not known to be off-line either; it may not have been asked).
    stPrinterState unanswered;
    // Only the fail count is copied, so a printer that was asked and failed but never answered
    // still equals the defaults and is skipped.
    unanswered.iConnectFailCount = state.iConnectFailCount;
    if (SamePrinterState(state, unanswered))
        return true;

    stQueueRow queue;
    if (!QueueRow(info, queues, queue))
        return false;
    QString strKey = PrinterKey(info, state);
    if (strKey.isEmpty()) {
        // Not answered yet: the printer this queue served before, if the queue is unchanged.
        if (queue.iPrinter == 0 || queue.strUri != info.strURI)
            return true;
        // Example: a queue whose row names printer 7 with the same URI continues printer 7's key;
        // with another URI or no printer, the change is skipped.
        Statement st(m_db, "SELECT key FROM printer WHERE id = ?1");
        st.Bind(1, queue.iPrinter);
        // An id without a printer row is skipped; only a failed query fails the batch.
        if (!st.Next())
            return !st.Failed();
        strKey = st.Text(0);
    }
    stTrack* pTrack = nullptr;
    const bool bFirstSeen = !tracks.contains(strKey);
    if (!TrackOf(strKey, info, tracks, pTrack))
        return false;
    stTrack& track = *pTrack;
    // A printer's first change in this run reports it as sampled even without a new sample, so its
    // forecast is worked out once after a restart.
    if (bFirstSeen && pSampled != nullptr)
        pSampled->insert(track.iId);
    // The queue row is written, as an upsert on the queue name, only when the queue now points at
    // another printer or URI.
    if (queue.iPrinter != track.iId || queue.strUri != info.strURI) {
        Statement st(m_db, "INSERT INTO queue(name, uri, printer) VALUES(?1, ?2, ?3)"
                           " ON CONFLICT(name) DO UPDATE SET uri = excluded.uri,"
                           " printer = excluded.printer");
        st.Bind(1, info.strName).Bind(2, info.strURI).Bind(3, track.iId);
        if (!st.Run())
            return false;
        queues[info.strName] = stQueueRow{info.strURI, track.iId};
    }

    // A status change ends the previous status event at t and opens the new one at t; a negative
    // status means no status event is open, as EndOpenEvents leaves it with -1.
    if (track.iStatus != state.enCurrentStatus) {
        if (track.iStatus >= 0 &&
            !EndEvent(track, enHistoryEventKind::Status, track.iStatus, track.tStatus, t))
            return false;
        if (!OpenEvent(track, enHistoryEventKind::Status, state.enCurrentStatus, t))
            return false;
        track.iStatus = state.enCurrentStatus;
        track.tStatus = t;
    }
    struct stCodes {
        enHistoryEventKind enKind;
        QHash<int, qint64>& hashOpen;
        QList<int> listNow;
    };
    // Each entry refers to the track's own hash of open codes, so the erase and insert below
    // change the track; the reported codes are deduplicated first.
    stCodes codes[] = {{enHistoryEventKind::Error, track.hashError, Unique(state.listError)},
                       {enHistoryEventKind::Warning, track.hashWarning, Unique(state.listWarning)}};
    for (stCodes& c : codes) {
        // Codes no longer reported end their events at t, then newly reported ones open events at
        // t. Example: open 3 and 5, now reported 5 and 8: 3 ends, 5 stays, 8 opens.
        for (auto it = c.hashOpen.begin(); it != c.hashOpen.end();) {
            if (c.listNow.contains(it.key())) {
                ++it;
                continue;
            }
            if (!EndEvent(track, c.enKind, it.key(), it.value(), t))
                return false;
            it = c.hashOpen.erase(it);
        }
        for (int iCode : qAsConst(c.listNow)) {
            if (c.hashOpen.contains(iCode))
                continue;
            if (!OpenEvent(track, c.enKind, iCode, t))
                return false;
            c.hashOpen.insert(iCode, t);
        }
    }

    // An off-line printer's counters are those of its last reply: nothing new to store.
    if (state.enCurrentStatus != PRINTER_STATUS_OFFLINE) {
        const stHistorySample s = SampleOf(info, state, t);
        // Stored when the printer has no stored sample yet, or when SameCounters finds the reading
        // differs from the last stored one.
        if (!track.bSampled || !SameCounters(s, track.last)) {
            if (!StoreSample(track, s))
                return false;
            if (pSampled != nullptr)
                pSampled->insert(track.iId);
        }
    }
    return true;
}

// A key already present, such as an event ended and opened again within the same second, is
// reopened instead of added twice.
bool HistoryWriter::OpenEvent(const stTrack& t, enHistoryEventKind kind, int iCode, qint64 tStart) {
    Statement st(m_db, "INSERT INTO event(printer, start, kind, code, end)"
                       " VALUES(?1, ?2, ?3, ?4, NULL) ON CONFLICT(printer, start, kind, code)"
                       " DO UPDATE SET end = NULL");
    st.Bind(1, t.iId).Bind(2, tStart).Bind(3, static_cast<qint64>(kind)).Bind(4, iCode);
    return st.Run();
}

// The end is never before the start, even when the clock went back: start 1000 and end 990 store
// 1000.
bool HistoryWriter::EndEvent(const stTrack& t, enHistoryEventKind kind, int iCode, qint64 tStart,
                             qint64 tEnd) {
    Statement st(m_db, "UPDATE event SET end = ?5 WHERE printer = ?1 AND start = ?2"
                       " AND kind = ?3 AND code = ?4");
    st.Bind(1, t.iId)
        .Bind(2, tStart)
        .Bind(3, static_cast<qint64>(kind))
        .Bind(4, iCode)
        .Bind(5, qMax(tStart, tEnd));
    return st.Run();
}

bool HistoryWriter::StoreSample(stTrack& t, const stHistorySample& s) {
    // A new block starts when there is none to append to, when the current one has reached the
    // target size, or when time went back, which keeps each block's samples in time order.
    const bool bNewBlock =
        t.iBlock == 0 || t.baBlock.size() >= HistoryBlock::c_iTargetBytes || s.tTime < t.last.tTime;
    if (bNewBlock) {
        QByteArray ba;
        // The first sample of a block is encoded with no previous sample; later ones are appended
        // relative to the block start and the last sample.
        HistoryBlock::Append(ba, s.tTime, nullptr, s);
        Statement st(m_db, "INSERT INTO sample_block(printer, t0, t1, n, data)"
                           " VALUES(?1, ?2, ?2, 1, ?3)");
        st.Bind(1, t.iId).Bind(2, s.tTime).Bind(3, ba);
        if (!st.Run())
            return false;
        t.iBlock = m_db.LastInsertId();
        t.tBlockStart = s.tTime;
        t.baBlock = ba;
        t.iBlockCount = 1;
    } else {
        // The block is changed on a copy, so the track keeps the old bytes when the update fails.
        QByteArray ba = t.baBlock;
        HistoryBlock::Append(ba, t.tBlockStart, &t.last, s);
        Statement st(m_db, "UPDATE sample_block SET t1 = ?2, n = ?3, data = ?4 WHERE id = ?1");
        st.Bind(1, t.iBlock).Bind(2, s.tTime).Bind(3, t.iBlockCount + 1).Bind(4, ba);
        if (!st.Run())
            return false;
        t.baBlock = ba;
        ++t.iBlockCount;
    }
    t.bSampled = true;
    t.last = s;
    return true;
}

// Ends every open event in the file at now, or at its start if that is later, then forgets the
// open events in the tracks, so a later change opens new events instead of ending ones already
// closed.
enHistoryWrite HistoryWriter::EndOpenEvents(qint64 tNow) {
    if (!Resume())
        return enHistoryWrite::Later;
    if (m_db.QueryInt("SELECT count(*) FROM event WHERE end IS NULL", 0) == 0)
        return enHistoryWrite::Ok;
    Statement st(m_db, "UPDATE event SET end = max(start, ?1) WHERE end IS NULL");
    st.Bind(1, tNow);
    if (!st.Run())
        return Failed();
    for (stTrack& t : m_hashTrack) {
        t.iStatus = -1;
        t.hashError.clear();
        t.hashWarning.clear();
    }
    return enHistoryWrite::Ok;
}

// bMore asks the caller to come back soon: after a deletion, after a failure in the recorder, or
// while free pages remain.
enHistoryWrite HistoryWriter::CleanUp(qint64 tNow, bool& bMore, qint64 iMaxBytes) {
    bMore = false;
    if (!Resume())
        return enHistoryWrite::Later;
    const qint64 tCutoff = tNow - c_iKeepDays * c_iSecondsPerDay;
    const qint64 iPageSize = m_db.QueryInt("PRAGMA page_size", 4096);
    const qint64 iPages = m_db.QueryInt("PRAGMA page_count", 0);
    const qint64 iFree = m_db.QueryInt("PRAGMA freelist_count", 0);
    // Only pages in use count: 1000 pages of 4096 bytes with 200 free make 3276800 bytes.
    const bool bTooBig = (iPages - iFree) * iPageSize > iMaxBytes;

    // The oldest rows that may go: ended events and sample blocks.
    QVector<qint64> listPrinter;
    {
        Statement st(m_db, "SELECT id FROM printer");
        while (st.Next())
            listPrinter.append(st.Int(0));
        if (st.Failed())
            return Failed();
    }
    // The oldest end of an ended event or of a sample block, over all printers.
    qint64 tOldest = 0;
    bool bAny = false;
    for (qint64 iPrinter : qAsConst(listPrinter)) {
        for (const char* szSql :
             {"SELECT min(end) FROM event WHERE printer = ?1 AND end IS NOT NULL",
              "SELECT min(t1) FROM sample_block WHERE printer = ?1"}) {
            Statement st(m_db, szSql);
            st.Bind(1, iPrinter);
            if (st.Next() && !st.IsNull(0)) {
                tOldest = bAny ? qMin(tOldest, st.Int(0)) : st.Int(0);
                bAny = true;
            }
            if (st.Failed())
                return Failed();
        }
    }
    const bool bOld = bAny && tOldest < tCutoff;
    // Without any row nothing is deleted, even when too big. Example: the oldest row ends three
    // days before the cutoff: the limit is that time plus one day, rows ending before it go, and
    // the next call a few seconds later takes the next day. When the file is too big the cutoff
    // does not hold the limit back, so rows within the keep period go too.
    if (bAny && (bOld || bTooBig)) {
        // One day's worth at a time.
        const qint64 tLimit =
            bTooBig ? tOldest + c_iSecondsPerDay : qMin(tCutoff, tOldest + c_iSecondsPerDay);
        if (!Begin())
            return Failed();
        for (qint64 iPrinter : qAsConst(listPrinter)) {
            // Only events that both started and ended before the limit go; open events always
            // stay.
            Statement events(m_db, "DELETE FROM event WHERE printer = ?1 AND start < ?2"
                                   " AND end IS NOT NULL AND end < ?2");
            events.Bind(1, iPrinter).Bind(2, tLimit);
            Statement blocks(m_db, "DELETE FROM sample_block WHERE printer = ?1 AND t1 < ?2");
            blocks.Bind(1, iPrinter).Bind(2, tLimit);
            if (!events.Run() || !blocks.Run())
                return Failed();
        }
        if (!Commit())
            return Failed();
        // Blocks that were deleted are not appended to any more.
        for (stTrack& t : m_hashTrack) {
            t.iBlock = 0;
            t.baBlock.clear();
        }
        bMore = true;
    }
    // Pages freed by deletions go back to the file system a few at a time.
    if (m_db.QueryInt("PRAGMA freelist_count", 0) > 0) {
        // At most 256 pages go back per call.
        if (!m_db.Exec("PRAGMA incremental_vacuum(256)"))
            return Failed();
        bMore = bMore || m_db.QueryInt("PRAGMA freelist_count", 0) > 0;
    }
    return enHistoryWrite::Ok;
}

bool HistoryWriter::ForecastSamples(qint64 iPrinter, qint64 tNow, QVector<stHistorySample>& out) {
    // Resume is needed because the handle is released between rounds.
    return Resume() && HistoryDb::ReadForecastSamples(m_db, iPrinter, tNow, c_iKeepDays, out);
}

// Linear search over this run's tracks; empty for a printer not seen since the last Open.
QString HistoryWriter::KeyOf(qint64 iPrinter) const {
    for (auto it = m_hashTrack.constBegin(); it != m_hashTrack.constEnd(); ++it) {
        if (it.value().iId == iPrinter)
            return it.key();
    }
    return QString();
}
