// A CUPS queue's device URI read for the status service: which printers it watches and where
// it finds them.
#pragma once

#include <QByteArray>
#include <QString>

namespace DeviceUri {

// A network printer that is found through its announcement on the local network (multicast DNS,
// asked of the desktop's Avahi) rather than at an address the URI names.
struct stAnnounced {
    enum class enKind { None, Service, Host };
    enKind enWhat = enKind::None;
    // Service: a DNS-SD service instance, as the desktop's printer settings add it.
    QString strInstance; // the instance name as announced, e.g. "Quorin KP5510 Pro (Test)"
    QString strType;     // the service type in lower case, e.g. "_pdl-datastream._tcp"
    QString strDomain;   // the domain in lower case without a final dot, e.g. "local"
    QString strUuid;     // the URI's "uuid=" in lower case; empty when it has none
    // Host: an mDNS host name ("NAME.local") in lower case, without a final dot.
    QString strHost;

    bool IsAnnounced() const { return enWhat != enKind::None; }
    // One text per printer: equal for the same instance (names compared as DNS compares them,
    // ASCII letters without regard to case) or the same host, different otherwise.
    QString Key() const;
};

struct stTarget {
    int iConnectType = 0; // CONNECT_TYPE_USB or CONNECT_TYPE_NETWORK
    // USB: the URI behind "usb://". Network: the printer's host as the URI names it; for a
    // service instance, the instance name (what the person saw when adding the printer).
    QString strPort;
    stAnnounced announced; // set for a printer found through its announcement
};

// USB queues ("usb://...") and network queues are watched. Network: the schemes socket, lpd,
// ipp, ipps, http, https (and the maker's quorinsocket) with a host name, an IPv4 address or an
// IPv6 address (without brackets); a host in ".local" is an mDNS host. dnssd:// URIs, and those
// schemes with a service instance as their host ("Name._ipp._tcp.local"), name a DNS-SD
// instance of the types _pdl-datastream._tcp, _ipp._tcp, _ipps._tcp or _printer._tcp. The URI's
// own port plays no part (status goes to UDP port 9300 of the printer). implicitclass and any
// other scheme, other service types, instance names that no printer can announce and URIs
// libcups cannot read are not watched: false.
bool Parse(const QString& strURI, stTarget& target);

// The serial number in a USB queue's port ("Quorin/KP4410?serial=AB12"); empty when it names
// none.
QString UsbSerial(const QString& strPort);

// The DNS-SD service name of a URI's host ("Instance._type._tcp.domain") split into its instance
// name, service type (lower case) and domain (lower case, "local" when missing). The instance is
// taken as it stands, dots and backslashes included, as CUPS writes and resolves it: everything
// before the last "_type._tcp" (or "._udp") pair that a valid domain follows. False for a name
// that is no such service name, or whose instance is empty, longer than a DNS label (63 bytes),
// not UTF-8 or holds a control character.
bool SplitServiceName(const QByteArray& baName, QString& strInstance, QString& strType,
                      QString& strDomain);

// DNS's comparison of names: ASCII letters folded to lower case, every other character kept.
QString FoldName(const QString& strName);

} // namespace DeviceUri
