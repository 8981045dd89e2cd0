// A CUPS queue's device URI read for the status service: which printers it watches and where
// it finds them.
#pragma once

#include <QString>

namespace DeviceUri {

struct stTarget {
    int iConnectType = 0; // CONNECT_TYPE_USB or CONNECT_TYPE_NETWORK
    QString strPort;      // USB: the URI behind "usb://"; network: the printer's host
};

// USB queues ("usb://...") and network queues of the schemes socket, lpd, ipp, ipps, http,
// https (and the maker's quorinsocket) are watched; the URI's own port plays no part (status
// goes to UDP port 9300 of the host). An IPv6 literal gives its address without brackets.
// Service names of DNS-SD (dnssd://, or a host ending in "._tcp..."), implicitclass and any
// other scheme, and URIs libcups cannot read, are not watched: false.
bool Parse(const QString& strURI, stTarget& target);

// The serial number in a USB queue's port ("Quorin/KP4410?serial=AB12"); empty when it names
// none.
QString UsbSerial(const QString& strPort);

} // namespace DeviceUri
