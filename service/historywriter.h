// The service's side of the printer history: turns each published state of a printer into the
// rows of the history database (historydb.h): an event for every change of the status code and
// for each error and warning code from its start to its end, a sample whenever one of the
// counters changed, nothing while nothing changes. It also keeps the file within its age and
// size limits, a little at a time.
//
// Used from one thread (the history's own); every call that writes runs in one transaction.
#pragma once

#include "historydb.h"
#include "printerinfo.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

// One published state of a printer and when it was published (seconds since the epoch).
struct stHistoryChange {
    qint64 tTime = 0;
    stPrinterInfo stInfo;
    stPrinterState stState;
};

enum class enHistoryWrite {
    Ok = 0,
    // Nothing written now (no file, full disk, read-only directory, busy): the caller keeps the
    // changes and tries again later.
    Later = 1,
};

class HistoryWriter {
public:
    // Kept at most this long.
    static constexpr qint64 c_iKeepDays = 400;
    // The file's content is kept below this size.
    static constexpr qint64 c_iMaxBytes = 16LL * 1024 * 1024;

    explicit HistoryWriter(const QString& strPath);

    // Opens the file (creating, upgrading or replacing it as HistoryDb::OpenForWriting does) and
    // ends the events that a run which ended without its stop left open, at tLastAlive (when it
    // lies between their start and tNow; else at tNow). False when it cannot be opened now.
    bool Open(qint64 tNow, qint64 tLastAlive);
    // Whether a file is in use (open, or let go by Release()).
    bool IsOpen() const { return m_db.IsOpen() || m_bReleased; }
    void Close();
    // Lets the file go between writes, keeping what is known of it: a file system can then be
    // remounted read-only, for one. The next call opens it again (and starts afresh when it
    // was removed or replaced meanwhile).
    void Release();
    // The file was moved aside at the last open (or during a write): its new name, once.
    QString TakeMovedAside();
    // The last failure, for the log.
    QString LastError() const { return m_strError; }

    // Records the changes in order, in one transaction. The ids of the printers whose forecast
    // may have changed (their samples changed, or they were first seen since the file was
    // opened) are added to pForecast.
    enHistoryWrite Apply(const QVector<stHistoryChange>& listChange, QSet<qint64>* pForecast);
    // Ends every open event at tNow (the service stops).
    enHistoryWrite EndOpenEvents(qint64 tNow);
    // One step of the clean-up: rows older than the age limit, and the oldest day while the file
    // holds more than the size limit; bMore tells whether more remains.
    enHistoryWrite CleanUp(qint64 tNow, bool& bMore, qint64 iMaxBytes = c_iMaxBytes);

    // The samples a printer's forecast at tNow needs; false when they cannot be read.
    bool ForecastSamples(qint64 iPrinter, qint64 tNow, QVector<stHistorySample>& out);
    // The key of a printer id written in this run; empty when unknown.
    QString KeyOf(qint64 iPrinter) const;

    // The key that names a printer in the history: its serial number; for a printer that
    // reports none (the family's replies carry no serial number) the serial number of its USB
    // address or its network host. Empty while a printer that reports its serial number has not
    // answered yet.
    static QString PrinterKey(const stPrinterInfo& info, const stPrinterState& state);
    // The printer's serial number: reported in its replies, or that of its USB address; empty
    // when neither tells.
    static QString SerialNumber(const stPrinterInfo& info, const stPrinterState& state);
    // A sample of the counters a state holds; toner in hundredths of a percent for both kinds
    // of printer.
    static stHistorySample SampleOf(const stPrinterInfo& info, const stPrinterState& state,
                                    qint64 tTime);

private:
    // What the writer keeps of a printer between writes.
    struct stTrack {
        qint64 iId = 0;
        QString strQueue;
        QString strModel;
        QString strUri;
        int iStatus = -1; // open status event's code, -1 none
        qint64 tStatus = 0;
        QHash<int, qint64> hashError; // open error codes and their start
        QHash<int, qint64> hashWarning;
        bool bSampled = false; // last holds the latest stored sample
        stHistorySample last;
        qint64 iBlock = 0; // the block samples are appended to, 0 none yet
        qint64 tBlockStart = 0;
        QByteArray baBlock;
        int iBlockCount = 0;
    };

    // The printer a queue last served, as the file tells.
    struct stQueueRow {
        QString strUri;
        qint64 iPrinter = 0;
    };

    bool ApplyOne(const stHistoryChange& change, QHash<QString, stTrack>& tracks,
                  QHash<QString, stQueueRow>& queues, QSet<qint64>* pSampled);
    bool QueueRow(const stPrinterInfo& info, QHash<QString, stQueueRow>& queues, stQueueRow& row);
    // Whether the open file is still the one at the path (not removed or replaced).
    bool StillOurFile() const;
    // The file open again after Release(); false when it is not in use.
    bool Resume();
    bool TrackOf(const QString& strKey, const stPrinterInfo& info, QHash<QString, stTrack>& tracks,
                 stTrack*& pTrack);
    bool OpenEvent(const stTrack& t, enHistoryEventKind kind, int iCode, qint64 tStart);
    bool EndEvent(const stTrack& t, enHistoryEventKind kind, int iCode, qint64 tStart, qint64 tEnd);
    bool StoreSample(stTrack& t, const stHistorySample& s);
    enHistoryWrite Failed();
    bool Begin();
    bool Commit();

    QString m_strPath;
    HistoryDb::Connection m_db;
    QHash<QString, stTrack> m_hashTrack;    // by printer key
    QHash<QString, stQueueRow> m_hashQueue; // by queue name
    quint64 m_iInode = 0;
    bool m_bReleased = false;
    QString m_strMovedTo;
    QString m_strError;
};
