// A private local network for printers found through their announcement (multicast DNS):
// two network namespaces of the test's own joined by a veth pair on 192.0.2.0/24 (TEST-NET-1,
// which exists nowhere else), each side with a private "system" bus and its own avahi-daemon.
//
// - The printer side (192.0.2.20) announces what the test asks for: address records of host
//   names (avahi-publish -a) and service instances (avahi-publish -s). Its Avahi publishes no
//   address of its own, so the test decides every address a name has.
// - The desktop side (192.0.2.1) has an Avahi that publishes nothing: the one the programs
//   under test ask. Its bus is a socket on this machine, reachable from any namespace
//   (DesktopBus()).
//
// Programs run on a side through Launcher(side): inside the side's network namespace, with the
// side's own directory as /run (so the system bus and Avahi's socket at their usual paths are
// the side's), a private /etc/nsswitch.conf ("mdns4_minimal" before DNS) and empty Avahi service
// and host directories. Nothing reaches the machine's own buses, Avahi, /run or network.
//
// Needs root, iproute2, dbus-daemon, avahi-daemon and avahi-utils. Every process is ended and
// both namespaces are removed by the destructor; Start() first removes what runs of test
// processes that no longer exist left behind ("qav-<pid>-..."), so a killed test leaves nothing
// for long.
//
//   MdnsLan lan;
//   QVERIFY2(lan.Start(), qPrintable(lan.Error()));
//   QVERIFY(lan.PublishHost("quorin-kp5510.local", MdnsLan::c_szPrinterAddress) > 0);
//   QVERIFY(lan.PublishService("Quorin KP5510 Pro (Test)", "_pdl-datastream._tcp", 9100,
//                              {"UUID=..."}, "quorin-kp5510.local") > 0);
#pragma once

#include "childprocess.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class MdnsLan {
public:
    enum class enSide { Desktop, Printer };

    static constexpr const char* c_szDesktopAddress = "192.0.2.1";
    static constexpr const char* c_szPrinterAddress = "192.0.2.20";
    // The link-local IPv6 addresses of the two sides (with Options::bIpv6).
    static constexpr const char* c_szDesktopAddress6 = "fe80::1";
    static constexpr const char* c_szPrinterAddress6 = "fe80::20";

    struct stOptions {
        // Whether the desktop side gets a bus and an avahi-daemon (a system booted into its
        // namespace brings its own).
        bool bDesktopAvahi = true;
        // Whether the veth pair carries IPv6 (link-local addresses above) beside IPv4.
        bool bIpv6 = false;
    };

    MdnsLan();
    ~MdnsLan(); // Stop()
    MdnsLan(const MdnsLan&) = delete;
    MdnsLan& operator=(const MdnsLan&) = delete;

    // Builds the network, the buses and the Avahi daemons; true once the desktop's Avahi is
    // ready to answer. On failure Error() says why.
    bool Start(const stOptions& options);
    bool Start() { return Start(stOptions()); }
    void Stop();
    QString Error() const { return m_strError; }

    // The argument list that runs a program on a side: Launcher(side) + {program, args...}.
    QStringList Launcher(enSide enWhere) const;
    // The namespace file of a side (for systemd-nspawn --network-namespace-path and the like).
    QString NetnsPath(enSide enWhere) const;
    // The D-Bus address of the desktop side's system bus.
    QString DesktopBus() const;
    // The interface of a side's end of the veth pair (its index on that side: InterfaceIndex).
    QString Interface(enSide enWhere) const;
    int InterfaceIndex(enSide enWhere) const;

    // Printer side: an address (IPv4, or IPv6 as "fe80::21") added to or removed from its end
    // of the pair, for simulators and sinks to listen on.
    bool AddPrinterAddress(const QString& address);
    bool RemovePrinterAddress(const QString& address);
    // Announces the host name with the address (an A or AAAA record); a handle (> 0) for
    // Withdraw, 0 on failure.
    int PublishHost(const QString& host, const QString& address);
    // Announces a service instance on `host` (empty: the printer Avahi's own name), with its TXT
    // items; a handle (> 0), 0 on failure (Avahi refusing the name, e.g. over 63 bytes).
    int PublishService(const QString& instance, const QString& type, quint16 port,
                       const QStringList& txt, const QString& host = QString());
    // Several services at once (each announcement takes about a second): handles in order,
    // or an empty list on failure.
    struct stService {
        QString strInstance;
        QString strType;
        quint16 uPort;
        QStringList txt;
        QString strHost;
    };
    QList<int> PublishServices(const QList<stService>& listService);
    // Withdraws an announcement (avahi-publish ends, Avahi says goodbye).
    bool Withdraw(int handle);

    // Desktop side: its Avahi stopped and started again, its bus stopped and started again
    // (Avahi goes after the bus; StartDesktopBus starts both).
    bool StopDesktopAvahi();
    bool StartDesktopAvahi();
    bool StopDesktopBus();
    bool StartDesktopBus();

    // The daemons' output and the announcements', for failure messages.
    QString Diagnostics() const;

private:
    bool Fail(const QString& error);
    bool Ip(const QStringList& args);
    bool StartBus(enSide enWhere);
    bool StartAvahi(enSide enWhere);
    // Starts one avahi-publish per argument list on the printer side; their handles once every
    // one is established, else an empty list (and none left running).
    QList<int> Announce(const QList<QStringList>& listArgs);
    QString PublishLog(int handle) const;
    QString SideName(enSide enWhere) const;
    QString Bus(enSide enWhere) const;
    QProcessEnvironment Environment(enSide enWhere) const;
    QString RunDir(enSide enWhere) const;
    static void RemoveStale();

    std::unique_ptr<QTemporaryDir> m_pDir;
    QString m_strId; // "qav-<pid>-<n>"
    QString m_strIp;
    QString m_strNetnsRun;
    stOptions m_options;
    bool m_bNetns = false;
    std::unique_ptr<ChildProcess> m_apBus[2];
    std::unique_ptr<ChildProcess> m_apAvahi[2];
    QHash<int, ChildProcess*> m_mapPublish;
    int m_iNextHandle = 1;
    QString m_strError;
};
