// The thread of a printer observer's own (printerobserver.h): the observer's calls only note
// what happened and wake it; the work (files, databases) runs here, never on a status worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ObserverThread {
public:
    using Clock = std::chrono::steady_clock;
    // One round of work; bStopping on the last one. Returns when it wants the next round even
    // without a wake (Clock::time_point::max() for never).
    using Round = std::function<Clock::time_point(bool bStopping)>;

    ObserverThread() = default;
    ~ObserverThread();
    ObserverThread(const ObserverThread&) = delete;
    ObserverThread& operator=(const ObserverThread&) = delete;

    void Start(Round round);
    // A round soon (any thread).
    void Wake();
    // Asks for the last round and waits up to timeout for it; true when it ran to its end (the
    // thread is then joined). A thread still busy then is waited for by the destructor, or ends
    // with the process.
    bool Stop(std::chrono::milliseconds timeout);

private:
    void Run();

    Round m_round;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bWoken = false;
    bool m_bStop = false;
    bool m_bEnded = false;
};
