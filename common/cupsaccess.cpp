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

std::vector<UtilThreadBase*>& Waiters() {
    static auto* pWaiters = new std::vector<UtilThreadBase*>;
    return *pWaiters;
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
    if (pWorker == nullptr)
        return;
    std::lock_guard<std::mutex> lock(WaitersMutex());
    std::vector<UtilThreadBase*>& waiters = Waiters();
    if (std::find(waiters.begin(), waiters.end(), pWorker) == waiters.end())
        waiters.push_back(pWorker);
}

void RemoveCupsWaiter(UtilThreadBase* pWorker) {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    std::vector<UtilThreadBase*>& waiters = Waiters();
    waiters.erase(std::remove(waiters.begin(), waiters.end(), pWorker), waiters.end());
}

void NotifyCupsChanged() {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    for (UtilThreadBase* pWorker : Waiters())
        pWorker->Wake();
}
