/*
 * Runs a caller-given round function on one worker thread, waking it on Wake, at the time the
 * previous round asked for, or on a stop. m_bWoken, m_bStop and m_bEnded share one mutex and
 * condition variable. Once a stop is seen, the round runs one last time with bStopping true, then
 * m_bEnded is set so that Stop can join without waiting past its timeout.
 */
#include "observerthread.h"

ObserverThread::~ObserverThread() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void ObserverThread::Start(Round round) {
    if (m_thread.joinable())
        return;
    m_round = std::move(round);
    m_thread = std::thread(&ObserverThread::Run, this);
}

void ObserverThread::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWoken = true;
    }
    m_cv.notify_all();
}

bool ObserverThread::Stop(std::chrono::milliseconds timeout) {
    if (!m_thread.joinable())
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cv.notify_all();
    if (!m_cv.wait_for(lock, timeout, [this] { return m_bEnded; }))
        return false;
    lock.unlock();
    m_thread.join();
    return true;
}

void ObserverThread::Run() {
    Clock::time_point tNext = Clock::time_point::max();
    for (;;) {
        bool bStopping = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto ready = [this] { return m_bWoken || m_bStop; };
            if (tNext == Clock::time_point::max())
                m_cv.wait(lock, ready);
            else
                m_cv.wait_until(lock, tNext, ready);
            // Cleared before the round runs, so a Wake that arrives during the round sets it again
            // and brings one more round.
            m_bWoken = false;
            bStopping = m_bStop;
        }
        tNext = m_round(bStopping);
        if (bStopping)
            break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnded = true;
    m_cv.notify_all();
}
