/*
 * Watches the configuration directory and turns changes there into Wake calls on the list worker
 * and on the per-printer readers. Start either enters poll-only mode, which only applies the
 * fallback intervals, or creates the watcher and calls SetUpWatch. SetUpWatch picks the nearest
 * existing directory, sets the intervals, wakes every worker and rescans. Rescan compares
 * modification times with the last scan and wakes the worker whose file changed, finding a reader
 * by its printer's index in the shared list. Readers must therefore be added in index order, and
 * Stop must run before the workers go away.
 */
#include "statuswatch.h"

#include "paths.h"
#include "trddevicemanage.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QSet>

namespace {
const char c_szListFileName[] = "printerlist.ini";

bool PollOnlyRequested() {
    // Only the exact value 1 turns polling on; an unset or non-numeric value counts as 0.
    return qEnvironmentVariableIntValue("QUORIN_Q381_TOOL_POLL") == 1;
}

// The directory itself while it exists, else its nearest existing parent.
QString NearestExisting(const QString& strDir) {
    QString strPath = QDir::cleanPath(strDir);
    // The loop walks upward until it finds a directory. For example, if /a/b/c and /a/b are
    // missing but /a exists, it returns /a. An empty path gives an empty result, and so does
    // reaching a root that is not a directory, since the root's parent is itself.
    while (!strPath.isEmpty() && !QFileInfo(strPath).isDir()) {
        const QString strParent = QFileInfo(strPath).path();
        if (strParent == strPath)
            return QString();
        strPath = strParent;
    }
    return strPath;
}

bool IsWatchedFile(const QString& strName) {
    // Hidden, dot-named .dat files are not counted, nor is any other file apart from the list
    // file.
    return strName == QLatin1String(c_szListFileName) ||
           (strName.endsWith(QLatin1String(".dat")) && !strName.startsWith(QLatin1Char('.')));
}
} // namespace

StatusWatch::StatusWatch(QList<stPrinterManager>* pList, QObject* parent)
    : QObject(parent), m_pListPrinterManager(pList) {}

StatusWatch::~StatusWatch() {
    Stop();
}

void StatusWatch::Start() {
    // In poll-only mode m_pWatcher stays null, so SetUpWatch and Rescan return at once and
    // m_bWatching stays false, which keeps the fallback intervals.
    m_bPollOnly = PollOnlyRequested();
    if (m_bPollOnly) {
        QLOG("status watch off: checking at the old pace");
        ApplyIntervals();
        return;
    }
    m_pWatcher = new QFileSystemWatcher(this);
    connect(m_pWatcher, &QFileSystemWatcher::directoryChanged, this,
            &StatusWatch::SlotDirectoryChanged);
    connect(m_pWatcher, &QFileSystemWatcher::fileChanged, this, &StatusWatch::SlotFileChanged);
    SetUpWatch();
}

void StatusWatch::Stop() {
    // The workers are only forgotten here, not deleted; disconnecting first keeps the watcher's
    // signals from reaching this object while it is torn down.
    m_pListWorker = nullptr;
    m_listReader.clear();
    if (m_pWatcher != nullptr) {
        m_pWatcher->disconnect(this);
        delete m_pWatcher;
        m_pWatcher = nullptr;
    }
    m_bWatching = false;
    m_strWatchedDir.clear();
}

void StatusWatch::SetListWorker(TrdDeviceManage* pWorker) {
    m_pListWorker = pWorker;
    ApplyIntervals();
}

void StatusWatch::AddReader(TrdGetPrinterStatus* pWorker) {
    m_listReader.append(pWorker);
    // A reader added later gets the interval that matches the current watch state. Its position in
    // m_listReader is taken as its printer index by Rescan.
    pWorker->SetCheckInterval(m_bWatching ? c_iWatchedCheckMs
                                          : TrdGetPrinterStatus::c_iFallbackCheckMs);
}

void StatusWatch::WakeAllReaders() {
    for (TrdGetPrinterStatus* pReader : qAsConst(m_listReader))
        pReader->Wake();
}

void StatusWatch::ApplyIntervals() {
    if (m_pListWorker != nullptr)
        m_pListWorker->SetCheckInterval(m_bWatching ? c_iWatchedCheckMs
                                                    : TrdDeviceManage::c_iFallbackCheckMs);
    for (TrdGetPrinterStatus* pReader : qAsConst(m_listReader))
        pReader->SetCheckInterval(m_bWatching ? c_iWatchedCheckMs
                                              : TrdGetPrinterStatus::c_iFallbackCheckMs);
}

void StatusWatch::SetUpWatch() {
    if (m_pWatcher == nullptr)
        return;
    const QString strCfg = QDir::cleanPath(QuorinPaths::CfgDir());
    const QString strTarget = NearestExisting(strCfg);
    // Old paths are dropped and m_hashSeen is cleared only when the target moves. The next Rescan
    // then counts every file as changed.
    if (strTarget != m_strWatchedDir) {
        const QStringList listOld = m_pWatcher->directories() + m_pWatcher->files();
        if (!listOld.isEmpty())
            m_pWatcher->removePaths(listOld);
        m_strWatchedDir.clear();
        m_hashSeen.clear();
        // If addPath fails, m_strWatchedDir stays empty, so m_bWatching turns false and the
        // workers return to their fallback intervals.
        if (!strTarget.isEmpty() && m_pWatcher->addPath(strTarget))
            m_strWatchedDir = strTarget;
        const bool bWatching = !m_strWatchedDir.isEmpty();
        QLOG("status watch on %s", bWatching ? qPrintable(m_strWatchedDir) : "nothing");
        const bool bChanged = bWatching != m_bWatching;
        m_bWatching = bWatching;
        ApplyIntervals();
        // Everything may have changed while nothing was watched.
        if (m_pListWorker != nullptr)
            m_pListWorker->Wake();
        WakeAllReaders();
        if (bChanged)
            emit SgnWatchChanged(m_bWatching);
    }
    // While only a parent directory is watched there are no files to scan; the rescan waits until
    // the configuration directory itself is watched.
    if (m_strWatchedDir == strCfg)
        Rescan();
}

void StatusWatch::SlotDirectoryChanged(const QString& strPath) {
    // The configuration directory may have appeared (seen from a parent) or gone.
    if (strPath != QDir::cleanPath(QuorinPaths::CfgDir()) || !QFileInfo(strPath).isDir()) {
        SetUpWatch();
        return;
    }
    Rescan();
}

void StatusWatch::SlotFileChanged(const QString& /*strPath*/) {
    Rescan();
}

void StatusWatch::Rescan() {
    const QString strCfg = QDir::cleanPath(QuorinPaths::CfgDir());
    if (m_pWatcher == nullptr || m_strWatchedDir != strCfg)
        return;
    const QDir dir(strCfg);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QHash<QString, QDateTime> hashNow;
    QStringList listWatchFiles;
    for (const QFileInfo& entry : entries) {
        const QString strName = entry.fileName();
        if (!IsWatchedFile(strName))
            continue;
        hashNow.insert(strName, entry.lastModified());
        listWatchFiles.append(entry.absoluteFilePath());
    }
    // A file that is edited in place tells only its own watch; a file replaced by rename
    // loses its watch with the old copy, so every scan renews the missing ones.
    const QStringList listWatched = m_pWatcher->files();
    QStringList listAdd;
    for (const QString& strFile : qAsConst(listWatchFiles)) {
        if (!listWatched.contains(strFile))
            listAdd.append(strFile);
    }
    if (!listAdd.isEmpty())
        m_pWatcher->addPaths(listAdd);

    QSet<QString> setChanged;
    // A file counts as changed when it is new or its modification time differs. For example, a new
    // time on "P1.dat" gives the set {"P1.dat"}.
    for (auto it = hashNow.constBegin(); it != hashNow.constEnd(); ++it) {
        auto itSeen = m_hashSeen.constFind(it.key());
        if (itSeen == m_hashSeen.constEnd() || itSeen.value() != it.value())
            setChanged.insert(it.key());
    }
    // A file that has disappeared since the last scan also counts as changed.
    for (auto it = m_hashSeen.constBegin(); it != m_hashSeen.constEnd(); ++it) {
        if (!hashNow.contains(it.key()))
            setChanged.insert(it.key());
    }
    // The seen times are updated before any wake, so a scan with nothing new ends here.
    m_hashSeen = hashNow;
    if (setChanged.isEmpty())
        return;

    if (setChanged.contains(QLatin1String(c_szListFileName)) && m_pListWorker != nullptr)
        m_pListWorker->Wake();
    QList<int> listWake;
    {
        // The mutex is held only while reading printer names; the Wake calls come after it is
        // released.
        QMutexLocker lock(&SharedListMutex());
        if (m_pListPrinterManager != nullptr) {
            for (int i = 0; i < m_pListPrinterManager->size(); ++i) {
                const QString strFile =
                    m_pListPrinterManager->at(i).stInfo.strName + QStringLiteral(".dat");
                if (setChanged.contains(strFile))
                    listWake.append(i);
            }
        }
    }
    for (int i : qAsConst(listWake)) {
        // The printer's index i picks the reader added at that position; an index with no reader
        // yet is skipped.
        if (i < m_listReader.size())
            m_listReader.at(i)->Wake();
    }
}
