/*
 * Drives Avahi's D-Bus interface through a private, numbered system-bus connection. Connect opens
 * it, and Subscribe listens for the bus's Disconnected notice, Avahi's object signals and owner
 * changes of Avahi's name, then asks who owns the name now. SetOwner turns owner changes into
 * SgnAvahiUp and SgnAvahiDown: each down forgets every object, and each up raises m_dwEpoch so
 * that answers meant for an earlier Avahi are ignored. An object passes through Prepare (its id is
 * handed out at once), OnPrepared (its path is recorded, Start is sent and early events are
 * replayed) and Free. SlotSignal and Deliver check each signal's sender, path, interface and
 * argument types before emitting it as a typed signal.
 */
#include "avahibus.h"

#include "utillog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QVariant>

#include <atomic>

namespace {

const char c_szService[] = "org.freedesktop.Avahi";
const char c_szServer2[] = "org.freedesktop.Avahi.Server2";
const char c_szServiceBrowser[] = "org.freedesktop.Avahi.ServiceBrowser";
const char c_szServiceResolver[] = "org.freedesktop.Avahi.ServiceResolver";
const char c_szRecordBrowser[] = "org.freedesktop.Avahi.RecordBrowser";

// Avahi's "any interface" and "any protocol", and the record class IN.
constexpr int c_iIfUnspec = -1;
constexpr int c_iProtoUnspec = -1;
constexpr quint16 c_uClassIn = 1;

// While the bus cannot be reached, the connection is tried again this often.
constexpr int c_iRetryMs = 4000;
// Time allowed for an answer of the bus or of Avahi.
constexpr int c_iCallTimeoutMs = 10000;

// Bounds on what Avahi hands over (it relays what printers announce).
constexpr int c_iMaxText = 1024;
constexpr int c_iMaxTxtItems = 256;
constexpr int c_iMaxTxtItem = 255;
constexpr int c_iMaxRdata = 1024;
// Events kept at most for objects whose making Avahi has not answered yet.
constexpr int c_iMaxEarly = 256;

// Each Arg helper reads argument i only when it exists and has exactly the expected D-Bus type,
// with no conversion; when the type or index check fails, the out value is left untouched.
bool ArgInt(const QList<QVariant>& args, int i, int& iValue) {
    if (i >= args.size() || args.at(i).userType() != QMetaType::Int)
        return false;
    iValue = args.at(i).toInt();
    return true;
}

bool ArgUShort(const QList<QVariant>& args, int i, quint16& uValue) {
    if (i >= args.size() || args.at(i).userType() != QMetaType::UShort)
        return false;
    uValue = static_cast<quint16>(args.at(i).toUInt());
    return true;
}

// The text is assigned before its length is checked. A string over 1024 characters is therefore
// stored in strValue even though false is returned.
bool ArgText(const QList<QVariant>& args, int i, QString& strValue) {
    if (i >= args.size() || args.at(i).userType() != QMetaType::QString)
        return false;
    strValue = args.at(i).toString();
    return strValue.size() <= c_iMaxText;
}

bool ArgBytes(const QList<QVariant>& args, int i, QByteArray& baValue) {
    if (i >= args.size() || args.at(i).userType() != QMetaType::QByteArray)
        return false;
    baValue = args.at(i).toByteArray();
    return baValue.size() <= c_iMaxRdata;
}

// An array of byte arrays ("aay", a TXT record); items beyond the bounds are left out.
bool ArgByteArrays(const QList<QVariant>& args, int i, QList<QByteArray>& listValue) {
    listValue.clear();
    // An array of arrays arrives as an unmarshalled QDBusArgument rather than a list, so its
    // signature is checked before anything is read.
    if (i >= args.size() || args.at(i).userType() != qMetaTypeId<QDBusArgument>())
        return false;
    const QDBusArgument arg = args.at(i).value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("aay"))
        return false;
    arg.beginArray();
    while (!arg.atEnd()) {
        QByteArray baItem;
        arg >> baItem;
        // Every item is read so the array is consumed to its end, but only items of at most 255
        // bytes are kept, up to 256 of them. An over-long item is skipped, and a later one may
        // take its place.
        if (listValue.size() < c_iMaxTxtItems && baItem.size() <= c_iMaxTxtItem)
            listValue.append(baItem);
    }
    arg.endArray();
    return true;
}

} // namespace

// RecordBrowser falls out of the switch to the final return, which also covers any value outside
// the enum.
const char* AvahiBus::InterfaceOf(enKind enWhat) {
    switch (enWhat) {
    case enKind::ServiceBrowser:
        return c_szServiceBrowser;
    case enKind::ServiceResolver:
        return c_szServiceResolver;
    case enKind::RecordBrowser:
        break;
    }
    return c_szRecordBrowser;
}

AvahiBus::AvahiBus(QObject* parent) : QObject(parent) {
    // Single shot: the timer is armed again only by a failed Connect or by LoseBus, so attempts
    // never overlap.
    m_timerRetry.setSingleShot(true);
    m_timerRetry.setInterval(c_iRetryMs);
    connect(&m_timerRetry, &QTimer::timeout, this, &AvahiBus::SlotRetry);
}

AvahiBus::~AvahiBus() {
    // Only a connection opened here is closed. Avahi frees this client's objects itself when the
    // client goes.
    if (!m_strConnection.isEmpty())
        QDBusConnection::disconnectFromBus(m_strConnection);
}

void AvahiBus::Start() {
    // Later connections come only from SlotRetry, so a second Start does nothing.
    if (m_bStarted)
        return;
    m_bStarted = true;
    Connect();
}

void AvahiBus::SlotRetry() {
    // A timer that fires while a connection exists opens no second one.
    if (m_strConnection.isEmpty())
        Connect();
}

void AvahiBus::Connect() {
    // Connection names are the process's: each connection of each object has its own.
    static std::atomic<int> s_iConnections{0};
    m_strConnection = QStringLiteral("quorin-avahi-%1").arg(++s_iConnections);
    const QDBusConnection conn =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_strConnection);
    if (!conn.isConnected()) {
        const QString strWhy = conn.lastError().message();
        // The failed connection stays registered under its name, so it is released before the name
        // is forgotten.
        QDBusConnection::disconnectFromBus(m_strConnection);
        m_strConnection.clear();
        NoteOutage(QStringLiteral("the system bus cannot be reached (%1)").arg(strWhy));
        m_timerRetry.start();
        return;
    }
    // A subscription the bus refuses is handled like a lost bus: the connection is dropped, the
    // outage is logged and the retry timer runs.
    if (!Subscribe())
        LoseBus(QStringLiteral("the system bus refused to pass on Avahi's signals"));
}

bool AvahiBus::Subscribe() {
    QDBusConnection conn(m_strConnection);
    // The connection's own notice that the bus went away.
    if (!conn.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                      QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                      this, SLOT(SlotBusDisconnected())))
        return false;

    // Avahi's signals, whatever the object: each is matched to one of ours by its path. Taken
    // only from the owner of Avahi's name.
    const struct {
        const char* pszInterface;
        const char* pszSignal;
    } c_aSignals[] = {
        {c_szServiceBrowser, "ItemNew"},   {c_szServiceBrowser, "ItemRemove"},
        {c_szServiceBrowser, "Failure"},   {c_szServiceResolver, "Found"},
        {c_szServiceResolver, "Failure"},  {c_szRecordBrowser, "ItemNew"},
        {c_szRecordBrowser, "ItemRemove"}, {c_szRecordBrowser, "Failure"},
    };
    for (const auto& sig : c_aSignals) {
        // The empty path matches every object, because paths are learned only after Prepare
        // answers. Filtering by sender and by path is done in SlotSignal.
        if (!conn.connect(QString::fromLatin1(c_szService), QString(),
                          QString::fromLatin1(sig.pszInterface), QString::fromLatin1(sig.pszSignal),
                          this, SLOT(SlotSignal(QDBusMessage))))
            return false;
    }

    // Avahi's comings and goings.
    if (m_pWatcher == nullptr) {
        m_pWatcher = new QDBusServiceWatcher(this);
        m_pWatcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_pWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &AvahiBus::SlotOwnerChanged);
    }
    m_pWatcher->setConnection(conn);
    m_pWatcher->setWatchedServices({QString::fromLatin1(c_szService)});

    // And whether it is there now. Asked after the watch is set up, so that no change is lost.
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    msg << QString::fromLatin1(c_szService);
    auto* pCall = new QDBusPendingCallWatcher(conn.asyncCall(msg, c_iCallTimeoutMs), this);
    // The connection name is captured by value, so an answer that arrives after a reconnect is
    // recognised as stale and dropped.
    const QString strConnection = m_strConnection;
    connect(pCall, &QDBusPendingCallWatcher::finished, this,
            [this, strConnection](QDBusPendingCallWatcher* p) {
                p->deleteLater();
                if (strConnection != m_strConnection)
                    return; // an answer on a connection since lost
                const QDBusMessage reply = p->reply();
                QString strOwner;
                // An error reply, which comes when the name has no owner, leaves strOwner empty,
                // and SetOwner takes that as Avahi being absent.
                if (reply.type() == QDBusMessage::ReplyMessage)
                    ArgText(reply.arguments(), 0, strOwner);
                SetOwner(strOwner);
            });
    return true;
}

void AvahiBus::SlotOwnerChanged(const QString& strName, const QString& strOld,
                                const QString& strNew) {
    if (strName != QLatin1String(c_szService))
        return;
    // When ownership passes straight from one owner to another, clearing first emits SgnAvahiDown
    // and forgets objects before SgnAvahiUp for the newcomer. If strNew is empty, the second call
    // matches the cleared owner and does nothing.
    if (!strOld.isEmpty() && strOld == m_strOwner)
        SetOwner(QString()); // the one we knew has gone (perhaps straight to a successor)
    SetOwner(strNew);
}

void AvahiBus::SetOwner(const QString& strOwner) {
    // An answer that repeats the current owner, such as a GetNameOwner reply after the owner
    // change was already seen, emits nothing.
    if (strOwner == m_strOwner)
        return;
    if (IsAvahiUp()) {
        ForgetObjects();
        m_strOwner.clear();
        emit SgnAvahiDown();
    }
    if (strOwner.isEmpty()) {
        NoteOutage(QStringLiteral("Avahi is not on the system bus"));
        return;
    }
    m_strOwner = strOwner;
    // Answers captured with the previous epoch, from Prepare or Start calls, now fail their epoch
    // check and are ignored.
    ++m_dwEpoch;
    // Recovery is logged only when an outage was logged, mirroring NoteOutage's once-only start
    // message.
    if (m_bInOutage)
        QLOG("Avahi: reached again");
    m_bInOutage = false;
    emit SgnAvahiUp();
}

void AvahiBus::SlotBusDisconnected() {
    LoseBus(QStringLiteral("the system bus went away"));
}

void AvahiBus::LoseBus(const QString& strWhy) {
    // Clearing the name also makes a pending GetNameOwner answer on this connection stale, and
    // Prepare and CallObject refuse to send until a new connection exists.
    if (!m_strConnection.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_strConnection);
        m_strConnection.clear();
    }
    if (IsAvahiUp()) {
        ForgetObjects();
        m_strOwner.clear();
        emit SgnAvahiDown();
    }
    NoteOutage(strWhy);
    // Only the bus outage retries on a timer; Avahi's own absence is followed through owner
    // changes instead.
    m_timerRetry.start();
}

void AvahiBus::NoteOutage(const QString& strWhy) {
    if (m_bInOutage)
        return;
    m_bInOutage = true;
    QLOG("Avahi: %s; announced printers are off-line until it is reached",
         strWhy.toUtf8().constData());
}

void AvahiBus::ForgetObjects() {
    // Avahi frees a client's objects itself when the client or Avahi goes.
    m_mapObject.clear();
    m_mapPath.clear();
    // Pending Prepare answers are already stale by epoch or by Avahi being down, so nothing
    // remains for them to replay.
    m_setPreparing.clear();
    m_listEarly.clear();
}

int AvahiBus::NewServiceBrowser(const QString& strType, const QString& strDomain) {
    return Prepare(enKind::ServiceBrowser, QStringLiteral("ServiceBrowserPrepare"),
                   {c_iIfUnspec, c_iProtoUnspec, strType, strDomain, 0u});
}

int AvahiBus::NewServiceResolver(const QString& strName, const QString& strType,
                                 const QString& strDomain) {
    // The second protocol argument is the address protocol the resolver should report, left
    // unspecified; the flags are 0.
    return Prepare(enKind::ServiceResolver, QStringLiteral("ServiceResolverPrepare"),
                   {c_iIfUnspec, c_iProtoUnspec, strName, strType, strDomain, c_iProtoUnspec, 0u});
}

int AvahiBus::NewRecordBrowser(const QString& strName, quint16 uType) {
    // Class and type are wrapped as quint16 so that they marshal as D-Bus uint16, not int32; the
    // class is always IN.
    return Prepare(enKind::RecordBrowser, QStringLiteral("RecordBrowserPrepare"),
                   {c_iIfUnspec, c_iProtoUnspec, strName, QVariant::fromValue(c_uClassIn),
                    QVariant::fromValue(uType), 0u});
}

int AvahiBus::Prepare(enKind enWhat, const QString& strMethod, const QList<QVariant>& listArgs) {
    // Returns 0, which is never a real id because ids start at 1, when there is no connection or
    // no Avahi.
    if (!IsAvahiUp() || m_strConnection.isEmpty())
        return 0;
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QString::fromLatin1(c_szService), QStringLiteral("/"),
                                       QString::fromLatin1(c_szServer2), strMethod);
    msg.setArguments(listArgs);
    // Calls reach only an Avahi that is already running; the bus is not allowed to start it.
    msg.setAutoStartService(false);
    const int iId = m_iNextId++;
    stObject object;
    object.enWhat = enWhat;
    // The object is recorded before the call, so a Free during preparation drops it and OnPrepared
    // then frees Avahi's side.
    m_mapObject.insert(iId, object);
    m_setPreparing.insert(iId);
    auto* pCall = new QDBusPendingCallWatcher(
        QDBusConnection(m_strConnection).asyncCall(msg, c_iCallTimeoutMs), this);
    const quint64 dwEpoch = m_dwEpoch;
    connect(pCall, &QDBusPendingCallWatcher::finished, this,
            [this, iId, enWhat, dwEpoch](QDBusPendingCallWatcher* p) {
                OnPrepared(iId, enWhat, dwEpoch, p);
            });
    return iId;
}

void AvahiBus::OnPrepared(int iId, enKind enWhat, quint64 dwEpoch, QDBusPendingCallWatcher* pCall) {
    pCall->deleteLater();
    // Objects of an Avahi that has gone went with it.
    if (dwEpoch != m_dwEpoch || !IsAvahiUp())
        return;
    m_setPreparing.remove(iId);
    // What this object said before its path was known (taken out first: handling it may free
    // objects); what came early for others keeps waiting while any other is being made.
    QString strPath;
    const QDBusMessage reply = pCall->reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().at(0).userType() == qMetaTypeId<QDBusObjectPath>())
        strPath = reply.arguments().at(0).value<QDBusObjectPath>().path();
    QList<QDBusMessage> listEarly;
    for (int i = 0; i < m_listEarly.size();) {
        if (!strPath.isEmpty() && m_listEarly.at(i).path() == strPath)
            listEarly.append(m_listEarly.takeAt(i));
        else
            ++i;
    }
    // Once no object is pending, queued events can belong to no object of ours and are dropped.
    // For example, with ids 3 and 4 pending, events for 4's path stay queued when 3's answer
    // comes.
    if (m_setPreparing.isEmpty())
        m_listEarly.clear();

    auto it = m_mapObject.find(iId);
    // A missing path, the root path, or a path already mapped to another id fails the object.
    // Nothing is emitted when the caller freed it already.
    if (strPath.isEmpty() || strPath == QLatin1String("/") || m_mapPath.contains(strPath)) {
        if (it != m_mapObject.end()) {
            m_mapObject.erase(it);
            emit SgnObjectFailed(iId,
                                 reply.type() == QDBusMessage::ErrorMessage
                                     ? reply.errorName() + QStringLiteral(": ") +
                                           reply.errorMessage()
                                     : QStringLiteral("no object path"),
                                 true);
        }
        return;
    }
    if (it == m_mapObject.end()) {
        // Freed while Avahi made it.
        CallObject(strPath, InterfaceOf(enWhat), "Free");
        return;
    }
    it->strPath = strPath;
    m_mapPath.insert(strPath, iId);

    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(c_szService), strPath,
                                                      QString::fromLatin1(InterfaceOf(enWhat)),
                                                      QStringLiteral("Start"));
    msg.setAutoStartService(false);
    auto* pStart = new QDBusPendingCallWatcher(
        QDBusConnection(m_strConnection).asyncCall(msg, c_iCallTimeoutMs), this);
    connect(pStart, &QDBusPendingCallWatcher::finished, this,
            [this, iId, dwEpoch](QDBusPendingCallWatcher* p) {
                p->deleteLater();
                if (dwEpoch != m_dwEpoch || !m_mapObject.contains(iId))
                    return;
                const QDBusMessage reply = p->reply();
                if (reply.type() != QDBusMessage::ErrorMessage)
                    return;
                Free(iId);
                emit SgnObjectFailed(
                    iId, reply.errorName() + QStringLiteral(": ") + reply.errorMessage(), true);
            });
    // Replay checks the mapping again, because a slot connected to an earlier emitted event may
    // have freed this id.
    for (const QDBusMessage& early : listEarly) {
        if (m_mapPath.value(early.path()) == iId)
            Deliver(early);
    }
}

// Fire and forget: no reply is awaited, and nothing is sent while no connection exists.
void AvahiBus::CallObject(const QString& strPath, const char* pszInterface, const char* pszMethod) {
    if (m_strConnection.isEmpty())
        return;
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(c_szService), strPath,
                                                      QString::fromLatin1(pszInterface),
                                                      QString::fromLatin1(pszMethod));
    msg.setAutoStartService(false);
    QDBusConnection(m_strConnection).send(msg);
}

void AvahiBus::Free(int iId) {
    const auto it = m_mapObject.find(iId);
    if (it == m_mapObject.end())
        return;
    // An empty path means Avahi has not answered yet. The id stays in m_setPreparing, and
    // OnPrepared frees Avahi's side when it finds no entry.
    if (!it->strPath.isEmpty()) {
        CallObject(it->strPath, InterfaceOf(it->enWhat), "Free");
        m_mapPath.remove(it->strPath);
    }
    // An object still being made is freed when Avahi names it (OnPrepared).
    m_mapObject.erase(it);
}

void AvahiBus::SlotSignal(const QDBusMessage& msg) {
    // Only Avahi's current unique name is accepted; while none is known, every signal is dropped.
    if (msg.service() != m_strOwner)
        return;
    if (!m_mapPath.contains(msg.path())) {
        // Avahi may send an object's first events before its answer that names the object
        // (seen with ServiceResolverPrepare, whose resolver runs before Start): while objects are
        // being made, such events wait for that answer, a bounded number of them.
        if (!m_setPreparing.isEmpty() && m_listEarly.size() < c_iMaxEarly)
            m_listEarly.append(msg);
        return;
    }
    Deliver(msg);
}

void AvahiBus::Deliver(const QDBusMessage& msg) {
    const int iId = m_mapPath.value(msg.path());
    const auto object = m_mapObject.constFind(iId);
    // A signal whose interface does not match the object's kind is ignored, as is a path whose id
    // was freed.
    if (object == m_mapObject.constEnd() ||
        msg.interface() != QLatin1String(InterfaceOf(object->enWhat)))
        return;
    const QList<QVariant> args = msg.arguments();
    const QString strMember = msg.member();
    if (strMember == QLatin1String("Failure")) {
        QString strError;
        ArgText(args, 0, strError);
        // The object is not removed here; a browser's id is left for the receiver to free. A
        // missing error text gives an empty string.
        emit SgnObjectFailed(iId, strError, object->enWhat != enKind::ServiceResolver);
        return;
    }
    const bool bNew = strMember == QLatin1String("ItemNew");
    // Any other member is ignored.
    if (!bNew && strMember != QLatin1String("ItemRemove") && strMember != QLatin1String("Found"))
        return;
    int iInterface = 0;
    int iProtocol = 0;
    // Every kept event must start with interface and protocol as int32; otherwise it is dropped
    // whole.
    if (!ArgInt(args, 0, iInterface) || !ArgInt(args, 1, iProtocol))
        return;
    switch (object->enWhat) {
    case enKind::ServiceBrowser: {
        // (interface, protocol, name, type, domain, flags)
        QString strName;
        if (ArgText(args, 2, strName))
            emit SgnServiceItem(iId, bNew, iInterface, iProtocol, strName);
        break;
    }
    case enKind::ServiceResolver: {
        // (interface, protocol, name, type, domain, host, aprotocol, address, port, txt, flags)
        QString strHost;
        QList<QByteArray> listTxt;
        // Only Found carries a host and TXT record, at arguments 5 and 9; ItemNew or ItemRemove on
        // a resolver emits nothing.
        if (strMember == QLatin1String("Found") && ArgText(args, 5, strHost) &&
            ArgByteArrays(args, 9, listTxt))
            emit SgnServiceFound(iId, strHost, listTxt);
        break;
    }
    case enKind::RecordBrowser: {
        // (interface, protocol, name, class, type, rdata, flags)
        quint16 uClass = 0;
        quint16 uType = 0;
        QByteArray baRdata;
        // Records of any class other than IN are ignored, even though the browser asked for IN.
        if (ArgUShort(args, 3, uClass) && uClass == c_uClassIn && ArgUShort(args, 4, uType) &&
            ArgBytes(args, 5, baRdata))
            emit SgnRecordItem(iId, bNew, iInterface, iProtocol, uType, baRdata);
        break;
    }
    }
}
