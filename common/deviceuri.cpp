// Device URIs read by libcups (httpSeparateURI).
#include "deviceuri.h"

#include "printerinfo.h"

#include <QUrlQuery>

#include <cups/cups.h>

namespace DeviceUri {

bool Parse(const QString& strURI, stTarget& target) {
    // USB as ever: everything behind the scheme's "usb://" names the device.
    if (strURI.startsWith(QLatin1String("usb"), Qt::CaseInsensitive)) {
        target.iConnectType = CONNECT_TYPE_USB;
        target.strPort = strURI.mid(6);
        return true;
    }

    const QByteArray baURI = strURI.toUtf8();
    if (baURI.isEmpty() || baURI.contains('\0') || baURI.size() >= HTTP_MAX_URI)
        return false;
    char szScheme[HTTP_MAX_URI] = {};
    char szUser[HTTP_MAX_URI] = {};
    char szHost[HTTP_MAX_URI] = {};
    char szResource[HTTP_MAX_URI] = {};
    int iPort = 0;
    const http_uri_status_t enStatus = httpSeparateURI(
        HTTP_URI_CODING_ALL, baURI.constData(), szScheme, sizeof(szScheme), szUser, sizeof(szUser),
        szHost, sizeof(szHost), &iPort, szResource, sizeof(szResource));
    if (enStatus < HTTP_URI_STATUS_OK)
        return false;

    static const char* const c_apszSchemes[] = {"socket", "lpd",   "ipp",         "ipps",
                                                "http",   "https", "quorinsocket"};
    const QString strScheme = QString::fromUtf8(szScheme);
    bool bKnown = false;
    for (const char* pszScheme : c_apszSchemes)
        bKnown = bKnown || strScheme.compare(QLatin1String(pszScheme), Qt::CaseInsensitive) == 0;
    if (!bKnown)
        return false;

    QString strHost = QString::fromUtf8(szHost);
    if (strHost.size() > 2 && strHost.startsWith(QLatin1Char('[')) &&
        strHost.endsWith(QLatin1Char(']')))
        strHost = strHost.mid(1, strHost.size() - 2);
    // A DNS-SD service instance ("Name._ipp._tcp.local") is no host.
    if (strHost.isEmpty() || strHost.contains(QLatin1String("._tcp"), Qt::CaseInsensitive) ||
        strHost.contains(QLatin1String("._udp"), Qt::CaseInsensitive))
        return false;
    // Only what a host name or address may hold.
    for (const QChar c : strHost) {
        const bool bOk = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
                         c == QLatin1Char('_') || c == QLatin1Char(':') || c == QLatin1Char('%');
        if (!bOk)
            return false;
    }
    target.iConnectType = CONNECT_TYPE_NETWORK;
    target.strPort = strHost;
    return true;
}

QString UsbSerial(const QString& strPort) {
    const int iQuery = strPort.indexOf(QLatin1Char('?'));
    if (iQuery < 0)
        return QString();
    return QUrlQuery(strPort.mid(iQuery + 1))
        .queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
}

} // namespace DeviceUri
