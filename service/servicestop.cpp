#include "servicestop.h"

#include "printerobserver.h"
#include "utillog.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void WaitForStop() {
    const sigset_t set = StopSignals();
    int iSignal = 0;
    while (sigwait(&set, &iSignal) != 0) {
    }
    QLOG("stop requested (signal %d)", iSignal);
    NotifyServiceStopping();
    // End by the signal itself, so that whoever sent it sees the usual way of ending.
    std::signal(iSignal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, iSignal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(iSignal);
}

} // namespace

void InstallStopHandler() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WaitForStop).detach();
}
