// Device URIs read by libcups (httpSeparateURI).
#include "deviceuri.h"

#include "printerinfo.h"

#include <QList>
#include <QTextCodec>
#include <QUrlQuery>

#include <cups/cups.h>

namespace DeviceUri {

namespace {

// DNS labels are at most 63 bytes; a name at most 255.
constexpr int c_iMaxLabel = 63;
// Bounds the UTF-8 length of an mDNS host name in Parse; four times it bounds the raw name given
// to SplitServiceName.
constexpr int c_iMaxName = 255;
// What a "uuid=" may hold (a UUID, perhaps as a URN); anything longer is no UUID.
constexpr int c_iMaxUuid = 128;

// The DNS-SD service types of printers whose status the service can ask.
const char* const c_apszServiceTypes[] = {"_pdl-datastream._tcp", "_ipp._tcp", "_ipps._tcp",
                                          "_printer._tcp"};

// Flags the C0 controls and DEL; bytes from 0x80 up pass here and are left to the UTF-8 check.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// A label as text: UTF-8 without control characters, else false.
bool LabelText(const QByteArray& baLabel, QString& strText) {
    for (const char c : baLabel) {
        if (IsControl(static_cast<unsigned char>(c)))
            return false;
    }
    // ConvertInvalidToNull makes the codec count invalid sequences. remainingChars catches a
    // multi-byte sequence cut off at the label's end, such as a lone 0xC3.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    strText =
        QTextCodec::codecForName("UTF-8")->toUnicode(baLabel.constData(), baLabel.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// The length limit of 2 to 16 counts the underscore, so names of 1 to 15 characters pass, e.g.
// "_ipp" or "_pdl-datastream".
bool IsServiceLabel(const QByteArray& baLabel) {
    // "_" and a service name of letters, digits and hyphens.
    if (baLabel.size() < 2 || baLabel.size() > 16 || baLabel.at(0) != '_')
        return false;
    for (int i = 1; i < baLabel.size(); ++i) {
        const char c = baLabel.at(i);
        const bool bOk =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-';
        if (!bOk)
            return false;
    }
    return true;
}

// Compared in lower case, so "_TCP" also counts.
bool IsProtocolLabel(const QByteArray& baLabel) {
    const QByteArray lower = baLabel.toLower();
    return lower == "_tcp" || lower == "_udp";
}

// An empty label passes here; SplitServiceName checks for emptiness and length itself.
bool IsDomainLabel(const QByteArray& baLabel) {
    for (const char c : baLabel) {
        const bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) ||
                         c == '-' || c == '_';
        if (!bOk)
            return false;
    }
    return true;
}

// The comparison is case-sensitive; SplitServiceName lower-cases the type first, so "_IPP._TCP"
// still matches.
bool IsWatchedServiceType(const QString& strType) {
    for (const char* pszType : c_apszServiceTypes) {
        if (strType == QLatin1String(pszType))
            return true;
    }
    return false;
}

// The value of "uuid=" in a URI's resource ("/?uuid=..."), lower case, without a "urn:uuid:".
// False for a value that is no UUID's text.
bool UuidOfResource(const QByteArray& baResource, QString& strUuid) {
    // No query, or no "uuid=" part, gives true with an empty UUID; only the first "uuid=" part is
    // read. Example: "/?uuid=urn:uuid:ABC-1" gives "abc-1".
    strUuid.clear();
    const int iQuery = baResource.indexOf('?');
    if (iQuery < 0)
        return true;
    for (const QByteArray& part : baResource.mid(iQuery + 1).split('&')) {
        if (!part.toLower().startsWith("uuid="))
            continue;
        QByteArray value = part.mid(5).toLower();
        if (value.startsWith("urn:uuid:"))
            value = value.mid(9);
        // A malformed UUID makes the whole URI unusable, not just the UUID.
        if (value.isEmpty() || value.size() > c_iMaxUuid)
            return false;
        for (const char c : value) {
            const bool bOk = (c >= 'a' && c <= 'f') || IsAsciiDigit(c) || c == '-';
            if (!bOk)
                return false;
        }
        strUuid = QString::fromLatin1(value);
        return true;
    }
    return true;
}

// A service instance as a target, when its type is one of a printer's.
bool ServiceTarget(const QByteArray& baHost, const QByteArray& baResource, stTarget& target) {
    // target is written only when every check passes. Its port is the instance name, and announced
    // carries instance, type, domain and UUID.
    stAnnounced announced;
    announced.enWhat = stAnnounced::enKind::Service;
    if (!SplitServiceName(baHost, announced.strInstance, announced.strType, announced.strDomain))
        return false;
    if (!IsWatchedServiceType(announced.strType))
        return false;
    if (!UuidOfResource(baResource, announced.strUuid))
        return false;
    target.iConnectType = CONNECT_TYPE_NETWORK;
    target.strPort = announced.strInstance;
    target.announced = announced;
    return true;
}

// Example: "printer.local" counts. ".local" (size 6) and ".x.local" (leading dot) do not.
bool IsMdnsHost(const QString& strHost) {
    const QString strLower = FoldName(strHost);
    return strLower.size() > 6 && strLower.endsWith(QLatin1String(".local")) &&
           !strLower.startsWith(QLatin1Char('.'));
}

} // namespace

// Folds ASCII letters only; other characters stay as they are, so the result does not depend on
// the locale.
QString FoldName(const QString& strName) {
    QString strFolded = strName;
    for (QChar& c : strFolded) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return strFolded;
}

// The kind comes first, so a service key and a host key never coincide. The instance is folded
// here, while type and domain are already lower case from SplitServiceName. None gives an empty
// key.
QString stAnnounced::Key() const {
    switch (enWhat) {
    case enKind::Service:
        return QStringLiteral("service\n") + FoldName(strInstance) + QLatin1Char('\n') + strType +
               QLatin1Char('\n') + strDomain + QLatin1Char('\n') + strUuid;
    case enKind::Host:
        return QStringLiteral("host\n") + strHost;
    case enKind::None:
        break;
    }
    return QString();
}

bool SplitServiceName(const QByteArray& baName, QString& strInstance, QString& strType,
                      QString& strDomain) {
    // A fully qualified name's trailing dot is dropped before the labels are split.
    QByteArray baFull = baName;
    if (baFull.endsWith('.'))
        baFull.chop(1);
    if (baFull.isEmpty() || baFull.size() > 4 * c_iMaxName)
        return false;
    const QList<QByteArray> labels = baFull.split('.');
    // The last "_service._tcp" pair followed by a valid domain: an instance name may hold dots
    // and such text, a domain may not.
    int iType = -1;
    // Searches from the right; i >= 1 keeps at least one label for the instance. Example:
    // "Lab._ipp._tcp.Printer._ipp._tcp.local" tries i = 5 ("_tcp", no match), then i = 4 with
    // domain "local", giving instance "Lab._ipp._tcp.Printer" and type "_ipp._tcp". At i = size -
    // 2 the domain is empty, which counts as valid.
    for (int i = labels.size() - 2; i >= 1 && iType < 0; --i) {
        if (!IsServiceLabel(labels.at(i)) || !IsProtocolLabel(labels.at(i + 1)))
            continue;
        bool bDomain = true;
        for (int j = i + 2; j < labels.size(); ++j)
            bDomain = bDomain && !labels.at(j).isEmpty() && labels.at(j).size() <= c_iMaxLabel &&
                      IsDomainLabel(labels.at(j));
        if (bDomain)
            iType = i;
    }
    if (iType < 1)
        return false;
    // The instance, one DNS label, as it stands: CUPS writes it unescaped, dots and all.
    const QByteArray baInstance = labels.mid(0, iType).join('.');
    // The joined instance must be 1 to 63 bytes of valid UTF-8 without control characters.
    if (baInstance.isEmpty() || baInstance.size() > c_iMaxLabel ||
        !LabelText(baInstance, strInstance))
        return false;
    strType =
        QString::fromLatin1(labels.at(iType).toLower() + '.' + labels.at(iType + 1).toLower());
    const QByteArray baDomain = labels.mid(iType + 2).join('.').toLower();
    // A name that ends at the protocol label, e.g. "Name._ipp._tcp", gets the domain "local".
    strDomain = baDomain.isEmpty() ? QStringLiteral("local") : QString::fromLatin1(baDomain);
    return true;
}

bool Parse(const QString& strURI, stTarget& target) {
    // USB as ever: everything behind the scheme's "usb://" names the device.
    if (strURI.startsWith(QLatin1String("usb"), Qt::CaseInsensitive)) {
        target = stTarget();
        target.iConnectType = CONNECT_TYPE_USB;
        target.strPort = strURI.mid(6);
        return true;
    }

    const QByteArray baURI = strURI.toUtf8();
    // Empty input, a NUL byte, or HTTP_MAX_URI bytes or more are refused before libcups sees the
    // URI, so its parts always fit the buffers below.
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
    // Errors are negative; OK and the positive warning statuses are accepted.
    if (enStatus < HTTP_URI_STATUS_OK)
        return false;

    const QString strScheme = QString::fromUtf8(szScheme);
    const QByteArray baHost(szHost);
    const QByteArray baResource(szResource);
    stTarget found;
    // For "dnssd" the host is a service instance name; a name that does not split or has an
    // unwatched type rejects the URI.
    if (strScheme.compare(QLatin1String("dnssd"), Qt::CaseInsensitive) == 0) {
        if (!ServiceTarget(baHost, baResource, found))
            return false;
        target = found;
        return true;
    }

    static const char* const c_apszSchemes[] = {"socket", "lpd",   "ipp",         "ipps",
                                                "http",   "https", "quorinsocket"};
    bool bKnown = false;
    for (const char* pszScheme : c_apszSchemes)
        bKnown = bKnown || strScheme.compare(QLatin1String(pszScheme), Qt::CaseInsensitive) == 0;
    if (!bKnown)
        return false;

    // A DNS-SD service instance as the host ("Name._ipp._tcp.local"), as driverless queues have.
    if (baHost.toLower().contains("._tcp") || baHost.toLower().contains("._udp")) {
        if (!ServiceTarget(baHost, baResource, found))
            return false;
        target = found;
        return true;
    }

    QString strHost = QString::fromUtf8(baHost);
    // Example: "[fe80::1%eth0]" becomes "fe80::1%eth0", which the ':' and '%' allowed below
    // accept. isLetterOrNumber is Unicode-aware, so non-ASCII host names also pass.
    if (strHost.size() > 2 && strHost.startsWith(QLatin1Char('[')) &&
        strHost.endsWith(QLatin1Char(']')))
        strHost = strHost.mid(1, strHost.size() - 2);
    if (strHost.isEmpty())
        return false;
    // Only what a host name or address may hold.
    for (const QChar c : strHost) {
        const bool bOk = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
                         c == QLatin1Char('_') || c == QLatin1Char(':') || c == QLatin1Char('%');
        if (!bOk)
            return false;
    }
    found.iConnectType = CONNECT_TYPE_NETWORK;
    // The trailing dot is removed only from an mDNS name: "printer.local." becomes
    // "printer.local", while "example.com." keeps its dot.
    if (strHost.endsWith(QLatin1Char('.')) && IsMdnsHost(strHost.left(strHost.size() - 1)))
        strHost.chop(1);
    found.strPort = strHost;
    // The port keeps the host as written, while the announced host is folded to lower case for
    // Key().
    if (IsMdnsHost(strHost)) {
        if (strHost.toUtf8().size() > c_iMaxName)
            return false;
        found.announced.enWhat = stAnnounced::enKind::Host;
        found.announced.strHost = FoldName(strHost);
    }
    target = found;
    return true;
}

// Returns the fully decoded "serial" query value, or an empty string when there is no '?' or no
// such item. Example: "Vendor/Model?serial=AB%31" gives "AB1".
QString UsbSerial(const QString& strPort) {
    const int iQuery = strPort.indexOf(QLatin1Char('?'));
    if (iQuery < 0)
        return QString();
    return QUrlQuery(strPort.mid(iQuery + 1))
        .queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
}

} // namespace DeviceUri
