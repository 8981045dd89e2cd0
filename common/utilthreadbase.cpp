/*
 * Gives worker objects a quit flag and a wake flag guarded by one mutex and condition variable,
 * runs them on their own QThread, and checks for another running copy of the program. The calls go
 * StartWorkerThread, QuitWorkerThread, then FinishWorkerThread, which deletes worker and thread
 * only once the thread has ended; until then the worker may still be running.
 */
#include "utilthreadbase.h"

#include "runprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QThread>

#include <chrono>

#include <sys/stat.h>
#include <sys/types.h>

UtilThreadBase::UtilThreadBase(QObject* parent) : QObject(parent) {}

void UtilThreadBase::SlotThreadQuit() {
    // The flag is set under the mutex so a waiter between checking its predicate and sleeping
    // cannot miss this notify.
    std::lock_guard<std::mutex> lock(m_mutexWait);
    m_bQuit.store(true);
    m_cvWait.notify_all();
}

void UtilThreadBase::Wake() {
    std::lock_guard<std::mutex> lock(m_mutexWait);
    // The flag stays set until a WaitForWake consumes it, so a wake sent while no one waits ends
    // the next wait at once.
    m_bWakePending = true;
    m_cvWait.notify_all();
}

bool UtilThreadBase::WaitForSleep(int t) {
    if (t < 0)
        t = 0;
    // Sleeps in 500 ms steps, checking quit before each: t = 1300 gives two steps, then 300 ms
    // with no check, so quit shows within about 500 ms; a wake does not end this sleep.
    const int n = t / 500;
    const int r = t % 500;
    for (int i = 0; i < n; ++i) {
        if (m_bQuit.load())
            return true;
        QThread::usleep(500000);
    }
    if (r > 0)
        QThread::msleep(static_cast<unsigned long>(r));
    return m_bQuit.load();
}

UtilThreadBase::enWaitResult UtilThreadBase::WaitForWake(int t) {
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(t, 0));
    std::unique_lock<std::mutex> lock(m_mutexWait);
    m_cvWait.wait_until(lock, tDeadline, [this] { return m_bQuit.load() || m_bWakePending; });
    // Quit wins over a pending wake, which then stays set.
    if (m_bQuit.load())
        return enWaitResult::Quit;
    if (m_bWakePending) {
        m_bWakePending = false;
        return enWaitResult::Woken;
    }
    return enWaitResult::TimedOut;
}

void UtilThreadBase::RunPassesEvery(int iIntervalMs, const std::function<void()>& fnPass) {
    // A second call on the same worker returns at once.
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    for (;;) {
        fnPass();
        if (WaitForSleep(iIntervalMs))
            break;
    }
}

bool UtilThreadBase::MakePathExist(const QString& strPath) {
    QDir dir(strPath);
    if (dir.exists())
        return true;
    // Directories made here hold files that every user reads but only their writer may change:
    // each one created on the way gets mode 0755 whatever the process's umask.
    const QString strAbsolute = QDir::cleanPath(dir.absolutePath());
    const QStringList parts = strAbsolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString strCurrent;
    for (const QString& part : parts) {
        strCurrent += QLatin1Char('/') + part;
        const QByteArray baPath = QFile::encodeName(strCurrent);
        // mkdir fails on components that already exist, which keep their mode; only newly made
        // ones get the chmod. For "/a/b" it tries "/a" then "/a/b".
        if (::mkdir(baPath.constData(), 0755) == 0)
            ::chmod(baPath.constData(), 0755);
    }
    return QDir(strAbsolute).exists();
}

stWorkerThread StartWorkerThread(UtilThreadBase* pWorker) {
    stWorkerThread worker;
    worker.pWorker = pWorker;
    worker.pThread = new QThread(nullptr);
    worker.pEnded = std::make_shared<std::atomic<bool>>(false);
    // finished() is emitted on the thread itself once its event loop has returned.
    const std::shared_ptr<std::atomic<bool>> pEnded = worker.pEnded;
    QObject::connect(
        worker.pThread, &QThread::finished, worker.pThread,
        [pEnded]() { pEnded->store(true, std::memory_order_release); }, Qt::DirectConnection);
    // A worker with a name gives it to its thread, where the system shows it.
    if (!pWorker->objectName().isEmpty())
        worker.pThread->setObjectName(pWorker->objectName());
    pWorker->moveToThread(worker.pThread);
    worker.pThread->start(QThread::InheritPriority);
    return worker;
}

void QuitWorkerThread(const stWorkerThread& worker) {
    if (worker.pThread != nullptr)
        worker.pThread->quit();
}

bool FinishWorkerThread(stWorkerThread& worker, const QDeadlineTimer& deadline) {
    if (worker.pThread != nullptr) {
        // On time-out nothing is deleted and the worker is left as it was, so the call can be
        // repeated.
        if (!worker.pThread->wait(deadline))
            return false;
        // wait() returns after finished(): the flag is set, and its acquire orders the thread's
        // last writes before the deletes below.
        if (worker.pEnded != nullptr && !worker.pEnded->load(std::memory_order_acquire))
            return false;
    }
    delete worker.pWorker;
    delete worker.pThread;
    // Reset so that a repeated call deletes nothing twice.
    worker = stWorkerThread();
    return true;
}

int CountProcessLines(const QByteArray& psOutput, const QString& appName) {
    int iCount = 0;
    const QList<QByteArray> lines = psOutput.split('\n');
    for (const QByteArray& rawLine : lines) {
        QByteArray line = rawLine;
        const int iNul = line.indexOf('\0');
        if (iNul >= 0)
            line.truncate(iNul);
        const QStringList parts =
            QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 4)
            continue;
        // The fourth field of a ps -A line is the command name, compared without case.
        if (parts.at(3).trimmed().compare(appName, Qt::CaseInsensitive) == 0)
            ++iCount;
    }
    return iCount;
}

bool CheckIsRunning() {
    // The process table shows at most 15 characters of a command name.
    const QString strName = QCoreApplication::applicationName().left(15);
    if (strName.isEmpty())
        return false;
    const stProcessResult result = RunProcess(QStringLiteral("ps"), {QStringLiteral("-A")}, 10000);
    if (!result.bStarted)
        return false;
    // This process is listed too, so only more than one match means another copy.
    return CountProcessLines(result.baStdout, strName) > 1;
}
