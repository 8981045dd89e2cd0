/*
 * Keeps the process-wide list of registered observers and passes each event to every one of them.
 * The list and its mutex are function-local statics, so they exist on first use whatever the order
 * of static start-up. Each notifier copies the list under the lock, then calls the observers on
 * the copy with the lock released.
 */
#include "printerobserver.h"

#include <mutex>
#include <vector>

namespace {

std::mutex& ObserverMutex() {
    static std::mutex s_mutexObserver;
    return s_mutexObserver;
}

std::vector<PrinterObserver*>& Observers() {
    static std::vector<PrinterObserver*> s_listObserver;
    return s_listObserver;
}

// The copy is taken under the lock. An observer removed during a notification can still be called
// from a copy taken earlier, which is why an observer must outlive its registration.
std::vector<PrinterObserver*> Snapshot() {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    return Observers();
}

} // namespace

void AddPrinterObserver(PrinterObserver* pObserver) {
    if (pObserver == nullptr)
        return;
    std::lock_guard<std::mutex> lock(ObserverMutex());
    // Adding the same pointer twice does nothing, so each observer is called once per event.
    for (PrinterObserver* p : Observers()) {
        if (p == pObserver)
            return;
    }
    Observers().push_back(pObserver);
}

void RemovePrinterObserver(PrinterObserver* pObserver) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    auto& list = Observers();
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Only the first match is erased; Add keeps duplicates out, so there is at most one.
        if (*it == pObserver) {
            list.erase(it);
            return;
        }
    }
}

void NotifyQueuesChanged(const QList<stPrinterInfo>& listQueue) {
    for (PrinterObserver* p : Snapshot())
        p->QueuesChanged(listQueue);
}

void NotifyPrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) {
    for (PrinterObserver* p : Snapshot())
        p->PrinterStateChanged(info, state);
}

void NotifyServiceStopping() {
    for (PrinterObserver* p : Snapshot())
        p->ServiceStopping();
}

bool SamePrinterState(const stPrinterState& a, const stPrinterState& b) {
    return a.strPrinterSerialNumber == b.strPrinterSerialNumber &&
           a.enCurrentStatus == b.enCurrentStatus && a.strFWVersion == b.strFWVersion &&
           a.strVenderName == b.strVenderName && a.strProductName == b.strProductName &&
           a.iNumberOfError == b.iNumberOfError && a.iNumberOfWarning == b.iNumberOfWarning &&
           a.listError == b.listError && a.listWarning == b.listWarning &&
           a.strSupplySerialNumber == b.strSupplySerialNumber && a.enSpplyType == b.enSpplyType &&
           a.dwRemainingToner == b.dwRemainingToner && a.dwWasteToner == b.dwWasteToner &&
           a.dwOPCRotation == b.dwOPCRotation && a.dwNumberOfPages == b.dwNumberOfPages &&
           a.dwNumberOfPrint == b.dwNumberOfPrint && a.dwPrintDotsCount == b.dwPrintDotsCount &&
           a.dwPrinterNumOfPages == b.dwPrinterNumOfPages &&
           a.dwPrinterNumOfPrint == b.dwPrinterNumOfPrint &&
           a.iConnectFailCount == b.iConnectFailCount;
}
