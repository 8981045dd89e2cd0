// What the tests of announced printers share: the printer of the examples (its instance, UUID
// and host as CUPS lists them), the URIs CUPS writes for it, and the resolver running on its
// thread with a table of its own.
#pragma once

#include "announcedaddresses.h"
#include "childprocess.h"
#include "deviceuri.h"
#include "trdavahiresolver.h"
#include "workerthread.h"

#include <QElapsedTimer>
#include <QString>

#include <unistd.h>

// The private mDNS network needs root (network namespaces): without it the test is skipped.
#define DNSSD_SKIP_UNLESS_ROOT()                                                                   \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            QSKIP("the private mDNS network needs root (network namespaces)");                     \
    } while (false)

namespace DnssdTest {

constexpr const char* c_szInstance = "Quorin KP5510 Pro (Test)";
constexpr const char* c_szInstanceInUri = "Quorin%20KP5510%20Pro%20(Test)";
constexpr const char* c_szUuid = "6c1f2a3e-5510-4d2b-9c0f-0000000c5510";
constexpr const char* c_szHost = "quorin-kp5510.local";
constexpr const char* c_szPdl = "_pdl-datastream._tcp";
constexpr const char* c_szIpp = "_ipp._tcp";
// Resolution follows a change within this bound (generous: a loaded, shared machine).
constexpr int c_iFollowMs = 10000;

// The URI CUPS lists for an instance of _pdl-datastream._tcp in .local (the instance as it
// stands in the URI, percent-encoded where CUPS encodes), with a query such as "?uuid=...".
inline QString PdlUri(const QString& instanceInUri, const QString& query = QString()) {
    return QStringLiteral("dnssd://") + instanceInUri +
           QStringLiteral("._pdl-datastream._tcp.local/") + query;
}

inline QString UuidQuery(const QString& uuid = QString::fromLatin1(c_szUuid)) {
    return QStringLiteral("?uuid=") + uuid;
}

// The example printer's queue URI, with its UUID.
inline QString MainUri() {
    return PdlUri(QString::fromLatin1(c_szInstanceInUri), UuidQuery());
}

// What the service follows for a queue's URI (nothing for a URI of no announced printer).
inline DeviceUri::stAnnounced Announced(const QString& uri) {
    DeviceUri::stTarget target;
    if (!DeviceUri::Parse(uri, target) || !target.announced.IsAnnounced())
        qWarning("not an announced printer's URI: %s", qPrintable(uri));
    return target.announced;
}

// The resolver on its thread with its own table, for the length of a scope. It reaches the
// system bus that DBUS_SYSTEM_BUS_ADDRESS names when it first connects (libdbus reads the
// variable once per process).
struct stResolverRun {
    AnnouncedAddresses table;
    TrdAvahiResolver resolver{table};
    WorkerThread<TrdAvahiResolver> running{resolver, 10000};

    // Waits until the table holds `expected` for the target; the time it took in *pElapsed.
    bool WaitFor(const DeviceUri::stAnnounced& target, const QString& expected,
                 int timeoutMs = c_iFollowMs, qint64* pElapsed = nullptr) {
        QElapsedTimer timer;
        timer.start();
        const bool bOk =
            WaitUntil([&] { return table.Get(target.Key()) == expected; }, timeoutMs, 20);
        if (pElapsed != nullptr)
            *pElapsed = timer.elapsed();
        if (!bOk)
            qWarning("address of %s: '%s', not '%s'",
                     qPrintable(target.strInstance + target.strHost),
                     qPrintable(table.Get(target.Key())), qPrintable(expected));
        return bOk;
    }
};

} // namespace DnssdTest
