// Avahi, the desktop's mDNS service, through its D-Bus interface (org.freedesktop.Avahi) on the
// system bus, with QtDBus: the bus connection (made again after the bus went away), whether Avahi
// is on the bus, and Avahi's browser and resolver objects with their events.
//
// Lives on one thread with a running event loop; every call to the bus but the connection
// itself is asynchronous, and nothing here polls: Avahi's comings and goings arrive as the bus's
// name-owner changes, its objects' events as their signals. Only while the bus itself cannot be
// reached is the connection tried again, every few seconds.
//
// Objects are made with the "Prepare" calls of Avahi's Server2 interface and started once their
// path is known. Their signals are listened for before any object is made, whatever the path,
// and taken only from the owner of org.freedesktop.Avahi and only for paths made here; events
// that come before Avahi's answer naming their object (a resolver may report before it is
// started) wait for that answer.
#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

class AvahiBus : public QObject {
    Q_OBJECT
public:
    // Avahi's record types of the address records.
    static constexpr quint16 c_uTypeA = 1;
    static constexpr quint16 c_uTypeAAAA = 28;

    explicit AvahiBus(QObject* parent = nullptr);
    ~AvahiBus() override;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, or the system's socket) and watches
    // for Avahi. Once is enough: a lost bus is connected again on its own.
    void Start();
    bool IsAvahiUp() const { return !m_strOwner.isEmpty(); }

    // Avahi objects, on every interface and protocol. Each call returns an id (> 0) that the
    // object's events carry; 0 while Avahi is not up. All ids are void after SgnAvahiDown.
    int NewServiceBrowser(const QString& strType, const QString& strDomain);
    int NewServiceResolver(const QString& strName, const QString& strType,
                           const QString& strDomain);
    int NewRecordBrowser(const QString& strName, quint16 uType);
    void Free(int iId);

signals:
    // Avahi is on the bus (again): objects may be made.
    void SgnAvahiUp();
    // Avahi or the bus went away: every object is gone.
    void SgnAvahiDown();
    // A service browser saw an instance come or go on one interface and protocol.
    void SgnServiceItem(int iId, bool bNew, int iInterface, int iProtocol, const QString& strName);
    // A service resolver found (again) the instance's host and TXT record.
    void SgnServiceFound(int iId, const QString& strHost, const QList<QByteArray>& listTxt);
    // A record browser saw a record come or go.
    void SgnRecordItem(int iId, bool bNew, int iInterface, int iProtocol, quint16 uType,
                       const QByteArray& baRdata);
    // Avahi refused to make an object (bGone), or reported that it failed: a browser has then
    // stopped (bGone; its id is to be freed), a resolver goes on looking (not bGone).
    void SgnObjectFailed(int iId, const QString& strError, bool bGone);

private slots:
    void SlotRetry();
    void SlotBusDisconnected();
    void SlotOwnerChanged(const QString& strName, const QString& strOld, const QString& strNew);
    // Every signal of Avahi's browsers and resolvers.
    void SlotSignal(const QDBusMessage& msg);

private:
    enum class enKind { ServiceBrowser, ServiceResolver, RecordBrowser };
    struct stObject {
        enKind enWhat = enKind::ServiceBrowser;
        QString strPath; // empty until Avahi answered the Prepare call
    };

    static const char* InterfaceOf(enKind enWhat);
    void Connect();
    // Connected: listens for Avahi's signals and its presence, then asks whether it is there.
    bool Subscribe();
    void SetOwner(const QString& strOwner);
    void LoseBus(const QString& strWhy);
    // Logs the start of an outage once; the end of one is logged when Avahi is reached.
    void NoteOutage(const QString& strWhy);
    int Prepare(enKind enWhat, const QString& strMethod, const QList<QVariant>& listArgs);
    void OnPrepared(int iId, enKind enWhat, quint64 dwEpoch, QDBusPendingCallWatcher* pCall);
    void CallObject(const QString& strPath, const char* pszInterface, const char* pszMethod);
    // Hands a signal of one of our objects on as the event it carries.
    void Deliver(const QDBusMessage& msg);
    void ForgetObjects();

    QString m_strConnection; // name of the current connection; empty while none
    QString m_strOwner;      // Avahi's unique name on the bus while it is there
    bool m_bStarted = false;
    bool m_bInOutage = false;
    quint64 m_dwEpoch = 0; // counts Avahi's appearances: answers of an older one are stale
    int m_iNextId = 1;
    QHash<int, stObject> m_mapObject;
    QHash<QString, int> m_mapPath;   // object path -> id
    QSet<int> m_setPreparing;        // objects whose making Avahi has not answered yet
    QList<QDBusMessage> m_listEarly; // their events that came before that answer
    QTimer m_timerRetry;
    QDBusServiceWatcher* m_pWatcher = nullptr;
};
