// A status worker's loop on a thread of its own for the length of a scope: the thread starts the
// worker's task at once; leaving the scope asks the worker to quit, ends the thread and waits
// for it up to `waitMs`. Header only, for any worker class with SlotTaskStart and SlotThreadQuit.
//
//   TrdGetPrinterStatus worker;
//   worker.Init(0, &list);
//   WorkerThread<TrdGetPrinterStatus> running(worker, 10000);
#pragma once

#include <QObject>
#include <QThread>

#include <atomic>

template <typename Worker> class WorkerThread {
public:
    WorkerThread(Worker& worker, unsigned long waitMs) : m_worker(worker), m_waitMs(waitMs) {
        m_worker.moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::started, &m_worker, &Worker::SlotTaskStart);
        // finished() is emitted on the thread itself once its event loop has returned: the
        // release store hands everything the thread wrote (Qt's own per-thread data too, which
        // the worker may be the last to release) to the acquire after wait(). Qt's own wait
        // does not show that order to the race detector when the thread ended before it.
        QObject::connect(
            &m_thread, &QThread::finished, &m_thread,
            [this]() { m_bEnded.store(true, std::memory_order_release); }, Qt::DirectConnection);
        m_thread.start();
    }
    ~WorkerThread() {
        m_worker.SlotThreadQuit();
        m_thread.quit();
        if (m_thread.wait(m_waitMs))
            (void)m_bEnded.load(std::memory_order_acquire);
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    Worker& m_worker;
    unsigned long m_waitMs;
    std::atomic<bool> m_bEnded{false};
    QThread m_thread;
};
