// The tool's eyes on the configuration directory: the service replaces its list and status
// files by rename, so the directory itself is watched (and each file in it, for a file edited
// in place). A change wakes only the worker whose file changed; the workers then apply their
// modification-time rule as before. Where no watch can be set, the workers fall back to their
// old pace of checking.
#pragma once

#include "printerinfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class TrdDeviceManage;
class TrdGetPrinterStatus;

class StatusWatch : public QObject {
    Q_OBJECT
public:
    // How often a worker checks on its own while the watch stands: only a safety net.
    static constexpr int c_iWatchedCheckMs = 30000;

    // pList is the window's shared list (guarded by SharedListMutex()), used to find the
    // reader of a changed status file.
    explicit StatusWatch(QList<stPrinterManager>* pList, QObject* parent = nullptr);
    ~StatusWatch() override;

    // Sets the watch up (or the fallback when it cannot be set, or when the environment
    // variable QUORIN_Q381_TOOL_POLL is 1, for file systems that report no changes).
    void Start();
    // Forgets every worker; called before the workers go away.
    void Stop();

    void SetListWorker(TrdDeviceManage* pWorker);
    // The reader of the next printer index.
    void AddReader(TrdGetPrinterStatus* pWorker);
    void WakeAllReaders();

    // True while change notifications come from the configuration directory itself (or from
    // its nearest existing parent while it is missing).
    bool IsWatching() const { return m_bWatching; }
    // The directory watched now; empty when none.
    QString WatchedDirectory() const { return m_strWatchedDir; }

signals:
    // The watch was set, moved to another directory or lost.
    void SgnWatchChanged(bool bWatching);

private slots:
    void SlotDirectoryChanged(const QString& strPath);
    void SlotFileChanged(const QString& strPath);

private:
    void SetUpWatch();
    void Rescan();
    void ApplyIntervals();

    QList<stPrinterManager>* m_pListPrinterManager = nullptr;
    QFileSystemWatcher* m_pWatcher = nullptr;
    TrdDeviceManage* m_pListWorker = nullptr;
    QList<TrdGetPrinterStatus*> m_listReader;
    QHash<QString, QDateTime> m_hashSeen; // file name -> modification time at the last scan
    QString m_strWatchedDir;
    bool m_bWatching = false;
    bool m_bPollOnly = false;
};
