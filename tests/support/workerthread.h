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

template <typename Worker> class WorkerThread {
public:
    WorkerThread(Worker& worker, unsigned long waitMs) : m_worker(worker), m_waitMs(waitMs) {
        m_worker.moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::started, &m_worker, &Worker::SlotTaskStart);
        m_thread.start();
    }
    ~WorkerThread() {
        m_worker.SlotThreadQuit();
        m_thread.quit();
        m_thread.wait(m_waitMs);
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    Worker& m_worker;
    unsigned long m_waitMs;
    QThread m_thread;
};
