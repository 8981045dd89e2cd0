// The service's resolver of announced printers (dnssd:// queues and ".local" hosts): it follows
// each such printer through Avahi (avahibus.h) and keeps the printer's current address in the
// table that the status workers read (announcedaddresses.h).
//
// It runs on a thread of its own with a running event loop. It learns the watched queues as a
// printer observer; for every service instance among them it browses the instance's service
// type, resolves the instance while it is announced (its host and TXT record; a "uuid=" of the
// URI must match the TXT UUID), and browses the address records of that host; for a ".local"
// host it browses the host's address records directly. Every change comes from Avahi's own
// events: a new address (a new lease) replaces the old one as soon as Avahi reports it, a
// withdrawn announcement leaves the printer without an address, and while nothing changes
// nothing here runs. IPv4 is preferred; an IPv6 address is taken when none is announced, a
// link-local one with its interface.
#pragma once

#include "announcedaddresses.h"
#include "deviceuri.h"
#include "printerobserver.h"
#include "utilthreadbase.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <mutex>

class AvahiBus;

namespace AnnouncedRecords {

// One address record of a host as Avahi reported it.
struct stAddressRecord {
    int iInterface = 0; // the interface it was seen on (Avahi's index is the system's)
    int iProtocol = 0;
    QByteArray baAddress; // 4 bytes (A) or 16 bytes (AAAA)
};

// An address record as the text a request goes to: "192.0.2.20", "2001:db8::5",
// "fe80::5%3" (link-local, with its interface); empty for one no request can go to
// (unspecified, broadcast or multicast, a link-local one without interface, a bad length).
QString AddressText(const stAddressRecord& record);

// The address to use among a host's records (in the order they came): an IPv4 address if there
// is one, else a global IPv6 address, else a link-local one. strCurrent is kept while it is
// still among the best kind, so that a printer is not moved for nothing.
QString ChooseAddress(const QList<stAddressRecord>& listRecord, const QString& strCurrent);

// Whether a TXT record carries the UUID wanted (lower case, no "urn:uuid:"; keys without regard
// to case, values compared in lower case and without a "urn:uuid:"). True when none is wanted.
bool TxtHasUuid(const QList<QByteArray>& listTxt, const QString& strUuid);

} // namespace AnnouncedRecords

class TrdAvahiResolver : public UtilThreadBase, public PrinterObserver {
    Q_OBJECT
public:
    explicit TrdAvahiResolver(AnnouncedAddresses& table, QObject* parent = nullptr);
    ~TrdAvahiResolver() override;

    // The announced printers among the watched queues are followed from now on (any thread; the
    // work is done on the resolver's thread). Other queues are left alone.
    void QueuesChanged(const QList<stPrinterInfo>& listQueue) override;
    void PrinterStateChanged(const stPrinterInfo&, const stPrinterState&) override {}
    // The same for a list of announced printers (tests).
    void Follow(const QList<DeviceUri::stAnnounced>& listTarget);

public slots:
    // Sets the resolver up on its thread and returns to the thread's event loop, which runs it
    // from then on. The system bus is first used when a printer is to be followed.
    void SlotTaskStart();

private slots:
    // Takes the list Follow handed over (the resolver's thread).
    void SlotApplyPending();

private:
    struct stBrowser {
        int iId = 0;
        // The instances (folded names) announced now, and where: interface and protocol.
        QHash<QString, QSet<qint64>> mapPresent;
    };
    struct stResolver {
        int iId = 0;
        bool bFound = false;  // Avahi resolved the instance at least once
        bool bUuidOk = false; // and its TXT record carries the queue's UUID (if it names one)
        QString strHost;      // the instance's host (folded, no final dot)
        bool bFailureLogged = false;
    };
    struct stHostWatch {
        int iIdA = 0;
        int iIdAAAA = 0;
        QList<AnnouncedRecords::stAddressRecord> listRecord;
    };

    void ApplyTargets(const QList<DeviceUri::stAnnounced>& listTarget);
    void OnAvahiUp();
    void OnAvahiDown();
    void OnServiceItem(int iId, bool bNew, int iInterface, int iProtocol, const QString& strName);
    void OnServiceFound(int iId, const QString& strHost, const QList<QByteArray>& listTxt);
    void OnRecordItem(int iId, bool bNew, int iInterface, int iProtocol, quint16 uType,
                      const QByteArray& baRdata);
    void OnObjectFailed(int iId, const QString& strError, bool bGone);
    // Makes and frees Avahi's objects so that exactly what the followed printers need exists,
    // then publishes the addresses.
    void Reconcile();
    // Frees the objects of `map` (browsers or resolvers by key) whose key is no longer wanted.
    template <typename Map, typename Wanted>
    void FreeUnwanted(Map& map, QHash<int, QString>& mapId, const Wanted& fnWanted);
    void ReconcileBrowsers();
    void ReconcileResolvers();
    void ReconcileHosts();
    // Gives the table every followed printer's current address (and logs each change).
    void PublishAddresses();
    void ForgetAvahiState();

    AnnouncedAddresses& m_table;
    AvahiBus* m_pBus = nullptr; // a child; the resolver's thread only, from SlotTaskStart on
    QHash<QString, DeviceUri::stAnnounced> m_mapTarget; // by stAnnounced::Key()
    QHash<QString, stBrowser> m_mapBrowser;             // by service type and domain
    QHash<QString, stResolver> m_mapResolver;           // by target key
    QHash<QString, stHostWatch> m_mapHost;              // by host (folded)
    QHash<int, QString> m_mapIdBrowser;
    QHash<int, QString> m_mapIdResolver;
    QHash<int, QString> m_mapIdHost;
    // Objects Avahi refused to make: not asked for again until Avahi returns or the followed
    // printers change ("b:", "r:" or "h:" and the object's key).
    QSet<QString> m_setRefused;
    QHash<QString, QString> m_mapPublished; // the addresses last given to the table
    std::mutex m_mutexPending;
    QList<DeviceUri::stAnnounced> m_listPending; // guarded by m_mutexPending
    bool m_bPending = false;                     // guarded by m_mutexPending
    QSet<QString> m_setHanded; // the printers last handed over; guarded by m_mutexPending
};
