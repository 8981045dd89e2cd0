// The process-wide CupsAccess object.
#include "cupsaccess.h"

#include "cupsaccess_ipp.h"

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

} // namespace

CupsAccess& Cups() {
    CupsAccess* pInstalled = g_pInstalled.load(std::memory_order_acquire);
    return pInstalled ? *pInstalled : DefaultAccess();
}

void SetCupsAccessForTest(std::unique_ptr<CupsAccess> pAccess) {
    std::lock_guard<std::mutex> lock(InstalledMutex());
    CupsAccess* pRaw = pAccess.get();
    if (pAccess)
        InstalledObjects().push_back(std::move(pAccess));
    g_pInstalled.store(pRaw, std::memory_order_release);
}
