// The current addresses of the printers that the service finds through their announcement
// (dnssd:// queues and ".local" hosts, deviceuri.h): a small locked table that the resolver keeps
// current from Avahi's events and the status workers read without ever waiting on a resolution.
#pragma once

#include "printerinfo.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class AnnouncedAddresses {
public:
    // The address a printer's requests go to now: an IPv4 address, or an IPv6 one (a link-local
    // one with its interface, "fe80::1%3"); empty while none is known.
    QString Get(const QString& strKey) const;
    // Replaces every entry (keys of stAnnounced::Key()); entries left out are gone. When
    // anything changed, every registered waiter is called.
    void Replace(const QHash<QString, QString>& mapAddress);

    // Whoever wants to learn at once that an address changed (a status worker): fnWake is
    // called, on the resolver's thread, after each change, until RemoveWaiter(pOwner) returns.
    // fnWake must return at once and must not call back into this table.
    void AddWaiter(const void* pOwner, std::function<void()> fnWake);
    void RemoveWaiter(const void* pOwner);

private:
    void RemoveWaiterLocked(const void* pOwner);

    mutable std::mutex m_mutex;
    QHash<QString, QString> m_mapAddress; // guarded by m_mutex
    std::mutex m_mutexWaiters;
    std::vector<std::pair<const void*, std::function<void()>>> m_listWaiters;
};

// The process's table, written by its resolver.
AnnouncedAddresses& Addresses();

// Where a network queue's status requests and cancels go now: for a printer found through its
// announcement, its current address in Addresses() (empty while none is known, which makes the
// request fail as one to an unreachable printer); for any other, the host its URI names.
// *pbAnnounced (when given) tells which of the two it is.
QString NetworkDestination(const stPrinterInfo& info, bool* pbAnnounced = nullptr);
