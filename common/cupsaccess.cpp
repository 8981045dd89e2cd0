// The process-wide CupsAccess object.
#include "cupsaccess.h"

#include "cupsaccess_ipp.h"
#include "utilthreadbase.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Never destroyed: worker threads may still ask it while the process ends.
CupsAccess& DefaultAccess() {
    static CupsAccessIpp* pAccess = new CupsAccessIpp;
    return *pAccess;
}

std::atomic<CupsAccess*> g_pInstalled{nullptr};

// Installed objects are kept, never destroyed: a worker thread may still hold a reference to the
// one it read before the next was installed, or use it while the process ends.
std::mutex& InstalledMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::unique_ptr<CupsAccess>>& InstalledObjects() {
    static auto* pObjects = new std::vector<std::unique_ptr<CupsAccess>>;
    return *pObjects;
}

std::mutex& WaitersMutex() {
    static std::mutex mutex;
    return mutex;
}

// Those woken on a change of queues or jobs, and those woken when queues came, went or changed.
enum enWaiterList { Changes = 0, Queues = 1 };

std::vector<UtilThreadBase*>& Waiters(enWaiterList enList = Changes) {
    static auto* pWaiters = new std::vector<UtilThreadBase*>[2];
    return pWaiters[enList];
}

void AddWaiter(enWaiterList enList, UtilThreadBase* pWorker) {
    if (pWorker == nullptr)
        return;
    std::lock_guard<std::mutex> lock(WaitersMutex());
    std::vector<UtilThreadBase*>& waiters = Waiters(enList);
    if (std::find(waiters.begin(), waiters.end(), pWorker) == waiters.end())
        waiters.push_back(pWorker);
}

void RemoveWaiter(enWaiterList enList, UtilThreadBase* pWorker) {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    std::vector<UtilThreadBase*>& waiters = Waiters(enList);
    waiters.erase(std::remove(waiters.begin(), waiters.end(), pWorker), waiters.end());
}

void WakeWaiters(enWaiterList enList) {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    for (UtilThreadBase* pWorker : Waiters(enList))
        pWorker->Wake();
}

} // namespace

CupsAccess& Cups() {
    CupsAccess* pInstalled = g_pInstalled.load(std::memory_order_acquire);
    return pInstalled ? *pInstalled : DefaultAccess();
}

void SetCupsAccess(std::unique_ptr<CupsAccess> pAccess) {
    std::lock_guard<std::mutex> lock(InstalledMutex());
    CupsAccess* pRaw = pAccess.get();
    if (pAccess)
        InstalledObjects().push_back(std::move(pAccess));
    g_pInstalled.store(pRaw, std::memory_order_release);
}

void AddCupsWaiter(UtilThreadBase* pWorker) {
    AddWaiter(Changes, pWorker);
}

void RemoveCupsWaiter(UtilThreadBase* pWorker) {
    RemoveWaiter(Changes, pWorker);
}

void NotifyCupsChanged() {
    WakeWaiters(Changes);
}

void AddCupsQueueWaiter(UtilThreadBase* pWorker) {
    AddWaiter(Queues, pWorker);
}

void RemoveCupsQueueWaiter(UtilThreadBase* pWorker) {
    RemoveWaiter(Queues, pWorker);
}

void NotifyCupsQueuesChanged() {
    WakeWaiters(Queues);
}
