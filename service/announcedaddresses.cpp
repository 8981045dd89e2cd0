/*
 * Keeps the addresses of announced printers behind one mutex and the waiters behind another.
 * Replace publishes a new table and then calls each waiter without holding the table's lock, so a
 * waiter's Get never blocks on it. NetworkDestination chooses, for each printer, between this
 * table and the host its info names.
 */
#include "announcedaddresses.h"

#include "deviceuri.h"

#include <algorithm>

QString AnnouncedAddresses::Get(const QString& strKey) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapAddress.value(strKey);
}

void AnnouncedAddresses::Replace(const QHash<QString, QString>& mapAddress) {
    // Empty addresses are dropped before the comparison, so an input that differs from the table
    // only by empty entries counts as no change and wakes nobody.
    QHash<QString, QString> mapKept;
    for (auto it = mapAddress.constBegin(); it != mapAddress.constEnd(); ++it) {
        if (!it.value().isEmpty())
            mapKept.insert(it.key(), it.value());
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An unchanged table returns before the waiters' lock is taken, so repeated identical
        // resolutions call no waiter.
        if (mapKept == m_mapAddress)
            return;
        m_mapAddress.swap(mapKept);
    }
    // Called under the waiters' lock, so that a waiter that has removed itself is never called.
    std::lock_guard<std::mutex> lock(m_mutexWaiters);
    for (const auto& waiter : m_listWaiters)
        waiter.second();
}

void AnnouncedAddresses::AddWaiter(const void* pOwner, std::function<void()> fnWake) {
    std::lock_guard<std::mutex> lock(m_mutexWaiters);
    // An owner is listed at most once: registering again replaces its earlier callback instead of
    // adding a second one.
    RemoveWaiterLocked(pOwner);
    m_listWaiters.emplace_back(pOwner, std::move(fnWake));
}

void AnnouncedAddresses::RemoveWaiter(const void* pOwner) {
    std::lock_guard<std::mutex> lock(m_mutexWaiters);
    RemoveWaiterLocked(pOwner);
}

void AnnouncedAddresses::RemoveWaiterLocked(const void* pOwner) {
    m_listWaiters.erase(
        std::remove_if(m_listWaiters.begin(), m_listWaiters.end(),
                       [pOwner](const auto& waiter) { return waiter.first == pOwner; }),
        m_listWaiters.end());
}

AnnouncedAddresses& Addresses() {
    // Never destroyed: workers may still read it while the process ends.
    static auto* pTable = new AnnouncedAddresses;
    return *pTable;
}

QString NetworkDestination(const stPrinterInfo& info, bool* pbAnnounced) {
    DeviceUri::stTarget target;
    const bool bAnnounced = DeviceUri::Parse(info.strURI, target) && target.announced.IsAnnounced();
    if (pbAnnounced != nullptr)
        *pbAnnounced = bAnnounced;
    // A URI that fails to parse counts as not announced and falls back to strPort; an announced
    // key with no entry yields an empty string.
    return bAnnounced ? Addresses().Get(target.announced.Key()) : info.strPort;
}
