/*
 * Keeps the Avahi objects that the followed announced printers need on the resolver's own thread,
 * and turns Avahi's events into one address per printer in the shared table. Follow may be called
 * from any thread: it hands the latest list over under m_mutexPending and queues SlotApplyPending,
 * whose ApplyTargets replaces m_mapTarget and calls Reconcile. Reconcile builds a chain. A service
 * browser per type and domain shows which instances are present, a resolver per present followed
 * instance yields its host and the TXT check, and a pair of A/AAAA record browsers per host
 * collects address records. The m_mapId* hashes lead each object id back to its entry, and
 * PublishAddresses hands the table the whole set of addresses each time.
 */
#include "trdavahiresolver.h"

#include "avahibus.h"
#include "utillog.h"

#include <QMetaObject>

#include <arpa/inet.h>

namespace AnnouncedRecords {

namespace {

// fe80::/10: first byte 0xfe, top two bits of the second byte 10. fe80:: and febf:: match (0x80
// and 0xbf masked give 0x80), fec0:: does not. Only called with 16 bytes, so both at() calls are
// in range.
bool IsLinkLocal6(const QByteArray& ba) {
    return static_cast<unsigned char>(ba.at(0)) == 0xfe &&
           (static_cast<unsigned char>(ba.at(1)) & 0xc0) == 0x80;
}

// 0 IPv4, 1 global IPv6, 2 link-local IPv6; -1 for a record no request can go to.
int Rank(const stAddressRecord& record) {
    const QByteArray& ba = record.baAddress;
    if (ba.size() == 4) {
        const unsigned char b0 = static_cast<unsigned char>(ba.at(0));
        if (ba == QByteArray(4, '\0') || ba == QByteArray(4, '\xff') || (b0 >= 224 && b0 <= 239))
            return -1;
        return 0;
    }
    if (ba.size() == 16) {
        // IPv6 rejects :: and any ff first byte (multicast).
        if (ba == QByteArray(16, '\0') || static_cast<unsigned char>(ba.at(0)) == 0xff)
            return -1;
        // The text of a link-local address must carry its interface (see AddressText), so without
        // an interface index above 0 it cannot be used.
        if (IsLinkLocal6(ba))
            return record.iInterface > 0 ? 2 : -1;
        return 1;
    }
    // Any other length, including an empty array, is unusable.
    return -1;
}

} // namespace

QString AddressText(const stAddressRecord& record) {
    const int iRank = Rank(record);
    if (iRank < 0)
        return QString();
    // INET6_ADDRSTRLEN is large enough for either family. Rank 0 is only given to 4 bytes, ranks 1
    // and 2 only to 16 bytes.
    char szText[INET6_ADDRSTRLEN] = {};
    const int iFamily = iRank == 0 ? AF_INET : AF_INET6;
    if (inet_ntop(iFamily, record.baAddress.constData(), szText, sizeof(szText)) == nullptr)
        return QString();
    QString strText = QString::fromLatin1(szText);
    // Adds the zone index: fe80::5 seen on interface 3 becomes "fe80::5%3".
    if (iRank == 2)
        strText += QLatin1Char('%') + QString::number(record.iInterface);
    return strText;
}

QString ChooseAddress(const QList<stAddressRecord>& listRecord, const QString& strCurrent) {
    // First pass: the lowest usable rank present. For records [fe80::5 on 3 (rank 2), 2001:db8::5
    // (rank 1)], iBest is 1.
    int iBest = -1;
    for (const stAddressRecord& record : listRecord) {
        const int iRank = Rank(record);
        if (iRank >= 0 && (iBest < 0 || iRank < iBest))
            iBest = iRank;
    }
    if (iBest < 0)
        return QString();
    QString strFirst;
    for (const stAddressRecord& record : listRecord) {
        if (Rank(record) != iBest)
            continue;
        const QString strText = AddressText(record);
        if (strText == strCurrent)
            return strCurrent;
        if (strFirst.isEmpty())
            strFirst = strText;
    }
    return strFirst;
}

bool TxtHasUuid(const QList<QByteArray>& listTxt, const QString& strUuid) {
    // No UUID in the URI: any TXT record passes.
    if (strUuid.isEmpty())
        return true;
    for (const QByteArray& item : listTxt) {
        const int iEq = item.indexOf('=');
        // Items without '=' are skipped. Only the key is lowered, so "UUID=" matches too.
        if (iEq < 0 || item.left(iEq).toLower() != "uuid")
            continue;
        QByteArray value = item.mid(iEq + 1).trimmed().toLower();
        // Strips the 9-character prefix: "UUID=urn:uuid:ABC" yields "abc". strUuid is compared
        // exactly, so it must already be lower case and unprefixed.
        if (value.startsWith("urn:uuid:"))
            value = value.mid(9);
        if (QString::fromLatin1(value) == strUuid)
            return true;
    }
    return false;
}

} // namespace AnnouncedRecords

using AnnouncedRecords::stAddressRecord;
using DeviceUri::stAnnounced;

namespace {

// The instances of one service type remembered at most (each up to 63 bytes).
constexpr int c_iMaxInstancesPerType = 4096;

QString BrowseKey(const stAnnounced& target) {
    // The newline separates type from domain; OnObjectFailed takes section 0 of this key to log
    // the type.
    return target.strType + QLatin1Char('\n') + target.strDomain;
}

qint64 Where(int iInterface, int iProtocol) {
    // Interface in the high 32 bits, protocol in the low 32. The cast to quint32 keeps a negative
    // protocol from sign-extending over the interface bits. Interface 3, protocol 1 gives
    // 0x0000000300000001.
    return (static_cast<qint64>(iInterface) << 32) | static_cast<quint32>(iProtocol);
}

// What the log calls a followed printer.
QByteArray Label(const stAnnounced& target) {
    return (target.enWhat == stAnnounced::enKind::Host ? target.strHost : target.strInstance)
        .toUtf8();
}

// A host name as Avahi resolved it, folded and without its final dot; empty when it is no usable
// name.
QString HostName(const QString& strHost) {
    QString strName = DeviceUri::FoldName(strHost);
    // Only one final dot is dropped: "printer.local." becomes "printer.local".
    if (strName.endsWith(QLatin1Char('.')))
        strName.chop(1);
    // An empty name, a name over 255 UTF-8 bytes or a name with a control character counts as no
    // host. Callers then publish no address for it.
    if (strName.isEmpty() || strName.toUtf8().size() > 255)
        return QString();
    for (const QChar c : strName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    }
    return strName;
}

} // namespace

TrdAvahiResolver::TrdAvahiResolver(AnnouncedAddresses& table, QObject* parent)
    : UtilThreadBase(parent), m_table(table) {
    // Its thread's name, as the system shows it.
    setObjectName(QStringLiteral("avahi-resolver"));
}

TrdAvahiResolver::~TrdAvahiResolver() = default;

void TrdAvahiResolver::SlotTaskStart() {
    // A second call must not make a second bus.
    if (m_bTaskRunning)
        return;
    m_bTaskRunning = true;
    // A child: it goes with the resolver, once the resolver's thread has ended.
    m_pBus = new AvahiBus(this);
    connect(m_pBus, &AvahiBus::SgnAvahiUp, this, &TrdAvahiResolver::OnAvahiUp);
    connect(m_pBus, &AvahiBus::SgnAvahiDown, this, &TrdAvahiResolver::OnAvahiDown);
    connect(m_pBus, &AvahiBus::SgnServiceItem, this, &TrdAvahiResolver::OnServiceItem);
    connect(m_pBus, &AvahiBus::SgnServiceFound, this, &TrdAvahiResolver::OnServiceFound);
    connect(m_pBus, &AvahiBus::SgnRecordItem, this, &TrdAvahiResolver::OnRecordItem);
    connect(m_pBus, &AvahiBus::SgnObjectFailed, this, &TrdAvahiResolver::OnObjectFailed);
    if (!m_mapTarget.isEmpty())
        m_pBus->Start();
}

void TrdAvahiResolver::QueuesChanged(const QList<stPrinterInfo>& listQueue) {
    QList<stAnnounced> listTarget;
    for (const stPrinterInfo& info : listQueue) {
        DeviceUri::stTarget target;
        // Queues whose URI does not parse, or names no announced printer, are dropped here.
        if (DeviceUri::Parse(info.strURI, target) && target.announced.IsAnnounced())
            listTarget.append(target.announced);
    }
    Follow(listTarget);
}

void TrdAvahiResolver::Follow(const QList<stAnnounced>& listTarget) {
    // Handed over under a lock of our own (the order Qt's event queue gives is invisible to the
    // race detector); the latest list wins. A list of the same printers as the last one is no
    // news: nothing is handed over (so a service without announced printers never calls over).
    QSet<QString> setKeys;
    // Only keys are compared, so order and duplicates in the list do not count as a change.
    for (const stAnnounced& target : listTarget)
        setKeys.insert(target.Key());
    {
        std::lock_guard<std::mutex> lock(m_mutexPending);
        if (setKeys == m_setHanded)
            return;
        m_setHanded = setKeys;
        m_listPending = listTarget;
        m_bPending = true;
    }
    // By name: the call carries nothing this thread made (the list goes under the lock above).
    QMetaObject::invokeMethod(this, "SlotApplyPending", Qt::QueuedConnection);
}

void TrdAvahiResolver::SlotApplyPending() {
    QList<stAnnounced> listTarget;
    {
        std::lock_guard<std::mutex> lock(m_mutexPending);
        if (!m_bPending)
            return;
        // The swap empties m_listPending under the lock, so a list is applied once.
        listTarget.swap(m_listPending);
        m_bPending = false;
    }
    ApplyTargets(listTarget);
}

void TrdAvahiResolver::ApplyTargets(const QList<stAnnounced>& listTarget) {
    QHash<QString, stAnnounced> mapTarget;
    // Targets with equal keys collapse; QHash::insert keeps the last one.
    for (const stAnnounced& target : listTarget)
        mapTarget.insert(target.Key(), target);
    // Same size and every new key already followed means the same printers: no objects change.
    bool bSame = mapTarget.size() == m_mapTarget.size();
    for (auto it = mapTarget.constBegin(); bSame && it != mapTarget.constEnd(); ++it)
        bSame = m_mapTarget.contains(it.key());
    if (bSame)
        return;
    m_mapTarget = mapTarget;
    // A new set of printers gives objects Avahi refused before another try.
    m_setRefused.clear();
    if (m_pBus == nullptr)
        return; // SlotTaskStart starts the bus
    // Reconcile still runs with no targets, so that old objects are freed and the table is
    // emptied.
    if (!m_mapTarget.isEmpty())
        m_pBus->Start();
    Reconcile();
}

void TrdAvahiResolver::ForgetAvahiState() {
    // Ids are dropped without Free. This is only called when Avahi goes down or comes back up.
    // m_mapPublished is kept, so that the next publish logs each lost address.
    m_mapBrowser.clear();
    m_mapResolver.clear();
    m_mapHost.clear();
    m_mapIdBrowser.clear();
    m_mapIdResolver.clear();
    m_mapIdHost.clear();
}

void TrdAvahiResolver::OnAvahiUp() {
    ForgetAvahiState();
    m_setRefused.clear();
    Reconcile();
}

void TrdAvahiResolver::OnAvahiDown() {
    ForgetAvahiState();
    // Avahi is down, so PublishAddresses gives every target an empty address.
    PublishAddresses();
}

void TrdAvahiResolver::Reconcile() {
    // The order matters: resolvers need the browsers' mapPresent, and hosts need the resolvers'
    // strHost. Publishing runs even while Avahi is down.
    if (m_pBus != nullptr && m_pBus->IsAvahiUp()) {
        ReconcileBrowsers();
        ReconcileResolvers();
        ReconcileHosts();
    }
    PublishAddresses();
}

template <typename Map, typename Wanted>
void TrdAvahiResolver::FreeUnwanted(Map& map, QHash<int, QString>& mapId, const Wanted& fnWanted) {
    for (auto it = map.begin(); it != map.end();) {
        if (fnWanted(it.key())) {
            ++it;
            continue;
        }
        // Freed while the id is still known, then erased; erase returns the next iterator.
        m_pBus->Free(it->iId);
        mapId.remove(it->iId);
        it = map.erase(it);
    }
}

void TrdAvahiResolver::ReconcileBrowsers() {
    QHash<QString, stAnnounced> mapWanted;
    for (const stAnnounced& target : m_mapTarget) {
        if (target.enWhat == stAnnounced::enKind::Service)
            mapWanted.insert(BrowseKey(target), target);
    }
    FreeUnwanted(m_mapBrowser, m_mapIdBrowser,
                 [&](const QString& strKey) { return mapWanted.contains(strKey); });
    for (auto it = mapWanted.constBegin(); it != mapWanted.constEnd(); ++it) {
        if (m_mapBrowser.contains(it.key()) ||
            m_setRefused.contains(QStringLiteral("b:") + it.key()))
            continue;
        stBrowser browser;
        browser.iId = m_pBus->NewServiceBrowser(it->strType, it->strDomain);
        // An id of 0 is not added to m_setRefused, so the next Reconcile tries again.
        if (browser.iId == 0)
            continue;
        m_mapIdBrowser.insert(browser.iId, it.key());
        m_mapBrowser.insert(it.key(), browser);
    }
}

void TrdAvahiResolver::ReconcileResolvers() {
    // A resolver for each followed instance while it is announced.
    QSet<QString> setWanted;
    for (auto it = m_mapTarget.constBegin(); it != m_mapTarget.constEnd(); ++it) {
        if (it->enWhat != stAnnounced::enKind::Service)
            continue;
        const auto browser = m_mapBrowser.constFind(BrowseKey(*it));
        // A resolver exists only while the browser reports the folded instance present. A
        // withdrawal frees it, and ReconcileHosts then drops its host unless another target still
        // wants that host.
        if (browser != m_mapBrowser.constEnd() &&
            browser->mapPresent.contains(DeviceUri::FoldName(it->strInstance)))
            setWanted.insert(it.key());
    }
    FreeUnwanted(m_mapResolver, m_mapIdResolver,
                 [&](const QString& strKey) { return setWanted.contains(strKey); });
    for (const QString& strKey : setWanted) {
        if (m_mapResolver.contains(strKey) || m_setRefused.contains(QStringLiteral("r:") + strKey))
            continue;
        // The key comes from m_mapTarget, so operator[] inserts nothing here.
        const stAnnounced& target = m_mapTarget[strKey];
        stResolver resolver;
        resolver.iId =
            m_pBus->NewServiceResolver(target.strInstance, target.strType, target.strDomain);
        if (resolver.iId == 0)
            continue;
        m_mapIdResolver.insert(resolver.iId, strKey);
        m_mapResolver.insert(strKey, resolver);
    }
}

void TrdAvahiResolver::ReconcileHosts() {
    // The address records of each ".local" host followed and of each resolved instance's host.
    QSet<QString> setWanted;
    for (auto it = m_mapTarget.constBegin(); it != m_mapTarget.constEnd(); ++it) {
        if (it->enWhat == stAnnounced::enKind::Host) {
            setWanted.insert(it->strHost);
            continue;
        }
        const auto resolver = m_mapResolver.constFind(it.key());
        // An instance's host counts only after a resolution whose TXT check passed and whose name
        // HostName accepted.
        if (resolver != m_mapResolver.constEnd() && resolver->bFound && resolver->bUuidOk &&
            !resolver->strHost.isEmpty())
            setWanted.insert(resolver->strHost);
    }
    for (auto it = m_mapHost.begin(); it != m_mapHost.end();) {
        if (setWanted.contains(it.key())) {
            ++it;
            continue;
        }
        // Both record browsers of a host that is no longer wanted go together.
        for (const int iId : {it->iIdA, it->iIdAAAA}) {
            m_pBus->Free(iId);
            m_mapIdHost.remove(iId);
        }
        it = m_mapHost.erase(it);
    }
    for (const QString& strHost : setWanted) {
        if (m_mapHost.contains(strHost) || m_setRefused.contains(QStringLiteral("h:") + strHost))
            continue;
        stHostWatch watch;
        watch.iIdA = m_pBus->NewRecordBrowser(strHost, AvahiBus::c_uTypeA);
        watch.iIdAAAA = m_pBus->NewRecordBrowser(strHost, AvahiBus::c_uTypeAAAA);
        // A host needs both browsers; if either fails, both are freed and the host is tried again
        // on the next Reconcile.
        if (watch.iIdA == 0 || watch.iIdAAAA == 0) {
            m_pBus->Free(watch.iIdA);
            m_pBus->Free(watch.iIdAAAA);
            continue;
        }
        m_mapIdHost.insert(watch.iIdA, strHost);
        m_mapIdHost.insert(watch.iIdAAAA, strHost);
        m_mapHost.insert(strHost, watch);
    }
}

void TrdAvahiResolver::PublishAddresses() {
    const bool bUp = m_pBus != nullptr && m_pBus->IsAvahiUp();
    QHash<QString, QString> mapAddress;
    for (auto it = m_mapTarget.constBegin(); it != m_mapTarget.constEnd(); ++it) {
        QString strHost;
        if (it->enWhat == stAnnounced::enKind::Host) {
            strHost = it->strHost;
        } else {
            const auto resolver = m_mapResolver.constFind(it.key());
            if (resolver != m_mapResolver.constEnd() && resolver->bFound && resolver->bUuidOk)
                strHost = resolver->strHost;
        }
        QString strAddress;
        const auto host = m_mapHost.constFind(strHost);
        // With Avahi down, no host watch or no records, the address is empty. The last published
        // address goes to ChooseAddress so that it can be kept.
        if (bUp && !strHost.isEmpty() && host != m_mapHost.constEnd())
            strAddress =
                AnnouncedRecords::ChooseAddress(host->listRecord, m_mapPublished.value(it.key()));
        mapAddress.insert(it.key(), strAddress);
        // Logs only a change against what the table last received.
        if (strAddress != m_mapPublished.value(it.key())) {
            if (strAddress.isEmpty())
                QLOG("announced printer %s: no address", Label(*it).constData());
            else
                QLOG("announced printer %s: %s", Label(*it).constData(),
                     strAddress.toLatin1().constData());
        }
    }
    m_mapPublished = mapAddress;
    // Targets no longer followed drop out of both maps and out of the table, since the whole hash
    // replaces it.
    m_table.Replace(mapAddress);
}

void TrdAvahiResolver::OnServiceItem(int iId, bool bNew, int iInterface, int iProtocol,
                                     const QString& strName) {
    const auto key = m_mapIdBrowser.constFind(iId);
    // Events of ids already freed or forgotten are ignored.
    if (key == m_mapIdBrowser.constEnd())
        return;
    stBrowser& browser = m_mapBrowser[*key];
    // Every instance announced is kept (a queue added later may name one Avahi reported
    // before), up to a bound: what the network announces cannot grow without end.
    const QString strFolded = DeviceUri::FoldName(strName);
    if (bNew) {
        // At the bound a new name is ignored, but a further location of a name already kept is
        // still recorded.
        if (!browser.mapPresent.contains(strFolded) &&
            browser.mapPresent.size() >= c_iMaxInstancesPerType)
            return;
        // The same instance seen on, for example, interface 2 over IPv4 and over IPv6 gives two
        // entries. It stays present until its last entry is removed.
        browser.mapPresent[strFolded].insert(Where(iInterface, iProtocol));
    } else {
        const auto it = browser.mapPresent.find(strFolded);
        if (it == browser.mapPresent.end())
            return;
        it->remove(Where(iInterface, iProtocol));
        if (!it->isEmpty())
            return;
        browser.mapPresent.erase(it);
    }
    // Only a followed instance changes anything.
    for (const stAnnounced& target : m_mapTarget) {
        // Only a change to a followed instance of this browser's type and domain calls Reconcile.
        if (target.enWhat == stAnnounced::enKind::Service && BrowseKey(target) == *key &&
            DeviceUri::FoldName(target.strInstance) == strFolded) {
            Reconcile();
            return;
        }
    }
}

void TrdAvahiResolver::OnServiceFound(int iId, const QString& strHost,
                                      const QList<QByteArray>& listTxt) {
    const auto key = m_mapIdResolver.constFind(iId);
    if (key == m_mapIdResolver.constEnd())
        return;
    // Copied by value: Reconcile below may change m_mapTarget's entries.
    const stAnnounced target = m_mapTarget.value(*key);
    stResolver& resolver = m_mapResolver[*key];
    const bool bUuidOk = AnnouncedRecords::TxtHasUuid(listTxt, target.strUuid);
    // Logs only a change to a mismatch: on the first resolution, or when the TXT record matched
    // before.
    if (!bUuidOk && (!resolver.bFound || resolver.bUuidOk))
        QLOG("announced printer %s: its TXT UUID is not the queue's %s", Label(target).constData(),
             target.strUuid.toLatin1().constData());
    resolver.bFound = true;
    resolver.bUuidOk = bUuidOk;
    // An empty result leaves the printer without an address until the next resolution.
    resolver.strHost = HostName(strHost);
    Reconcile();
}

void TrdAvahiResolver::OnRecordItem(int iId, bool bNew, int iInterface, int iProtocol,
                                    quint16 uType, const QByteArray& baRdata) {
    const auto host = m_mapIdHost.constFind(iId);
    if (host == m_mapIdHost.constEnd())
        return;
    // A must be 4 bytes and AAAA 16; any other type gets -1, which no size matches.
    const int iSize = uType == AvahiBus::c_uTypeA ? 4 : uType == AvahiBus::c_uTypeAAAA ? 16 : -1;
    if (baRdata.size() != iSize)
        return;
    QList<stAddressRecord>& listRecord = m_mapHost[*host].listRecord;
    int iFound = -1;
    for (int i = 0; i < listRecord.size(); ++i) {
        const stAddressRecord& record = listRecord.at(i);
        if (record.iInterface == iInterface && record.iProtocol == iProtocol &&
            record.baAddress == baRdata)
            iFound = i;
    }
    // A new record already known, or the removal of an unknown one, changes nothing and publishes
    // nothing. Appending keeps the arrival order that ChooseAddress uses to break ties.
    if (bNew && iFound < 0)
        listRecord.append(stAddressRecord{iInterface, iProtocol, baRdata});
    else if (!bNew && iFound >= 0)
        listRecord.removeAt(iFound);
    else
        return;
    PublishAddresses();
}

void TrdAvahiResolver::OnObjectFailed(int iId, const QString& strError, bool bGone) {
    const QByteArray baError = strError.toUtf8();
    if (m_mapIdResolver.contains(iId)) {
        const QString strKey = m_mapIdResolver.value(iId);
        stResolver& resolver = m_mapResolver[strKey];
        if (!resolver.bFailureLogged)
            QLOG("announced printer %s: not resolved (%s)",
                 Label(m_mapTarget.value(strKey)).constData(), baError.constData());
        resolver.bFailureLogged = true;
        // Without bGone the resolver's entry stays. bFailureLogged keeps repeated failures to one
        // log line.
        if (!bGone)
            return; // Avahi goes on looking for it
        m_mapIdResolver.remove(iId);
        m_mapResolver.remove(strKey);
        // Marked refused so that the Reconcile below does not make it again at once.
        m_setRefused.insert(QStringLiteral("r:") + strKey);
    } else if (m_mapIdBrowser.contains(iId)) {
        const QString strKey = m_mapIdBrowser.take(iId);
        QLOG("Avahi: browsing %s failed (%s)",
             strKey.section(QLatin1Char('\n'), 0, 0).toUtf8().constData(), baError.constData());
        // Once the browser is gone, its instances leave mapPresent, so Reconcile also frees their
        // resolvers.
        m_mapBrowser.remove(strKey);
        m_setRefused.insert(QStringLiteral("b:") + strKey);
    } else if (m_mapIdHost.contains(iId)) {
        const QString strHost = m_mapIdHost.value(iId);
        QLOG("Avahi: following the host %s failed (%s)", strHost.toUtf8().constData(),
             baError.constData());
        const stHostWatch watch = m_mapHost.take(strHost);
        for (const int iIdRecord : {watch.iIdA, watch.iIdAAAA}) {
            // The other record browser of the host is freed here; the failed one is freed below
            // only when bGone.
            if (iIdRecord != iId)
                m_pBus->Free(iIdRecord);
            m_mapIdHost.remove(iIdRecord);
        }
        m_setRefused.insert(QStringLiteral("h:") + strHost);
    } else {
        // An id no map knows is ignored, with no Reconcile.
        return;
    }
    if (bGone)
        m_pBus->Free(iId);
    Reconcile();
}
