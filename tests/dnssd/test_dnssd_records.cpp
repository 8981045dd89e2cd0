// The rules behind the addresses of announced printers, without Avahi: which of a host's address
// records a request goes to, when a TXT record carries the queue's UUID, the table the workers
// read, and where a queue's requests go.
#include "announcedaddresses.h"
#include "deviceuri.h"
#include "trdavahiresolver.h"

#include <QtTest>

using AnnouncedRecords::stAddressRecord;

namespace {

// Builds an IPv4 record from dotted text, one byte per part through toInt, so a missing part
// becomes 0; with V6 below, 0 in the second field marks IPv4 and 1 IPv6, and interface 2 is the
// default.
stAddressRecord V4(const char* text, int iInterface = 2) {
    QByteArray ba(4, '\0');
    QStringList parts = QString::fromLatin1(text).split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i)
        ba[i] = static_cast<char>(parts.value(i).toInt());
    return {iInterface, 0, ba};
}

// The hex text gives the 16 address bytes, e.g. "fe80…0020" is fe80::20.
stAddressRecord V6(const char* hex, int iInterface = 2) {
    return {iInterface, 1, QByteArray::fromHex(hex)};
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a list of records as a column value.
Q_DECLARE_METATYPE(QList<stAddressRecord>)

class TestDnssdRecords : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the host's records, the address the table already holds, and the one
    // ChooseAddress must return; an empty result means no request goes anywhere.
    void chooseAddress_data() {
        QTest::addColumn<QList<stAddressRecord>>("records");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        // The link-local record sits on interface 3, so the expected text carries "%3" as its
        // scope.
        const auto ll = V6("fe800000000000000000000000000020", 3);
        const auto global = V6("20010db8000000000000000000000020");
        QTest::newRow("none") << QList<stAddressRecord>{} << QString() << QString();
        QTest::newRow("IPv4") << QList<stAddressRecord>{V4("192.0.2.20")} << QString()
                              << "192.0.2.20";
        QTest::newRow("IPv4 preferred to IPv6")
            << QList<stAddressRecord>{ll, global, V4("192.0.2.20")} << QString() << "192.0.2.20";
        QTest::newRow("global IPv6 preferred to link-local")
            << QList<stAddressRecord>{ll, global} << QString() << "2001:db8::20";
        // fe80::20 seen on interface 3 is written "fe80::20%3".
        QTest::newRow("link-local with its interface")
            << QList<stAddressRecord>{ll} << QString() << "fe80::20%3";
        // Interface 0 leaves a link-local address with no scope, so it is not chosen at all.
        QTest::newRow("link-local without interface")
            << QList<stAddressRecord>{V6("fe800000000000000000000000000020", 0)} << QString()
            << QString();
        QTest::newRow("first of its kind")
            << QList<stAddressRecord>{V4("192.0.2.20"), V4("192.0.2.21")} << QString()
            << "192.0.2.20";
        QTest::newRow("current kept while it is there")
            << QList<stAddressRecord>{V4("192.0.2.20"), V4("192.0.2.21")} << "192.0.2.21"
            << "192.0.2.21";
        QTest::newRow("current gone") << QList<stAddressRecord>{V4("192.0.2.20")} << "192.0.2.21"
                                      << "192.0.2.20";
        // Preferring IPv4 outweighs keeping the current one: the held link-local address gives way
        // as soon as an IPv4 record appears.
        QTest::newRow("current IPv6 left for a new IPv4")
            << QList<stAddressRecord>{ll, V4("192.0.2.20")} << "fe80::20%3"
            << "192.0.2.20";
        // Unspecified, broadcast and multicast addresses of both families, and records of 3 or 17
        // bytes that fit neither family, are all skipped.
        QTest::newRow("no request goes to these")
            << QList<stAddressRecord>{V4("0.0.0.0"),
                                      V4("255.255.255.255"),
                                      V4("224.0.0.251"),
                                      V6("00000000000000000000000000000000"),
                                      V6("ff020000000000000000000000000001"),
                                      {2, 0, QByteArray("abc")},
                                      {2, 0, QByteArray(17, 'x')}}
            << QString() << QString();
        // An unusable record is passed over; the search goes on to the next record.
        QTest::newRow("usable beside unusable")
            << QList<stAddressRecord>{V4("224.0.0.251"), global} << QString() << "2001:db8::20";
    }
    void chooseAddress() {
        QFETCH(QList<stAddressRecord>, records);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        QCOMPARE(AnnouncedRecords::ChooseAddress(records, current), expected);
    }

    // Rows give the TXT items, the UUID the queue's URI names, and whether the record is accepted.
    void txtHasUuid_data() {
        QTest::addColumn<QList<QByteArray>>("txt");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<bool>("expected");
        const QString uuid = QStringLiteral("6c1f2a3e-5510-4d2b-9c0f-0000000c5510");
        const QByteArray item = "UUID=6c1f2a3e-5510-4d2b-9c0f-0000000c5510";
        // A URI that names no UUID accepts any TXT record.
        QTest::newRow("none wanted") << QList<QByteArray>{} << QString() << true;
        QTest::newRow("carried") << QList<QByteArray>{"txtvers=1", item} << uuid << true;
        QTest::newRow("key and value in other case")
            << QList<QByteArray>{"uuid=6C1F2A3E-5510-4D2B-9C0F-0000000C5510"} << uuid << true;
        // mid(5) drops "UUID=", leaving the bare UUID behind the "urn:uuid:" prefix.
        QTest::newRow("as a URN") << QList<QByteArray>{"UUID=urn:uuid:" + item.mid(5)} << uuid
                                  << true;
        QTest::newRow("missing") << QList<QByteArray>{"txtvers=1"} << uuid << false;
        QTest::newRow("another") << QList<QByteArray>{"UUID=6c1f2a3e-5510-4d2b-9c0f-00000000dead"}
                                 << uuid << false;
        QTest::newRow("key without value") << QList<QByteArray>{"UUID"} << uuid << false;
        // The key must be exactly UUID (letter case aside), not a longer key that contains it.
        QTest::newRow("key within another")
            << QList<QByteArray>{"XUUID=" + item.mid(5), "UUIDX=" + item.mid(5)} << uuid << false;
    }
    void txtHasUuid() {
        QFETCH(QList<QByteArray>, txt);
        QFETCH(QString, uuid);
        QFETCH(bool, expected);
        QCOMPARE(AnnouncedRecords::TxtHasUuid(txt, uuid), expected);
    }

    // The table: empty addresses are no entries; waiters hear of changes only, until removed.
    void table() {
        AnnouncedAddresses table;
        int iWakes = 0;
        table.AddWaiter(this, [&]() { ++iWakes; });
        // "b" holds an empty address, so it makes no entry and Get gives the same empty string as
        // for an unknown key.
        table.Replace({{QStringLiteral("a"), QStringLiteral("192.0.2.20")},
                       {QStringLiteral("b"), QString()}});
        QCOMPARE(table.Get(QStringLiteral("a")), QStringLiteral("192.0.2.20"));
        QCOMPARE(table.Get(QStringLiteral("b")), QString());
        QCOMPARE(iWakes, 1);
        // Dropping "b" changes nothing, because its empty address was no entry, so the waiter is
        // not woken.
        table.Replace({{QStringLiteral("a"), QStringLiteral("192.0.2.20")}});
        QCOMPARE(iWakes, 1);
        table.Replace({{QStringLiteral("a"), QStringLiteral("192.0.2.21")}});
        QCOMPARE(iWakes, 2);
        table.RemoveWaiter(this);
        // Replacing with an empty table clears "a", and the removed waiter hears nothing.
        table.Replace({});
        QCOMPARE(iWakes, 2);
        QCOMPARE(table.Get(QStringLiteral("a")), QString());
    }

    // A plain network queue goes to the host its URI names; an announced one to the address
    // the table holds for it, and nowhere while it holds none (the URI's host is never asked).
    void networkDestination() {
        stPrinterInfo plain;
        plain.iConnectType = CONNECT_TYPE_NETWORK;
        // For a plain queue strPort is the destination as it stands.
        plain.strPort = QStringLiteral("127.0.0.5");
        plain.strURI = QStringLiteral("socket://127.0.0.5:9100");
        QCOMPARE(NetworkDestination(plain), QStringLiteral("127.0.0.5"));

        // Both a dnssd service URI and an ordinary URI with a .local host count as announced
        // queues.
        for (const QString& uri :
             {QStringLiteral("dnssd://Quorin%20KP4410._ipp._tcp.local/?uuid=1"),
              QStringLiteral("socket://quorin-kp4410.local:9100")}) {
            stPrinterInfo announced;
            announced.iConnectType = CONNECT_TYPE_NETWORK;
            announced.strURI = uri;
            DeviceUri::stTarget target;
            QVERIFY(DeviceUri::Parse(uri, target));
            // strPort is taken from the parse, as the queue's settings would hold it.
            announced.strPort = target.strPort;
            QCOMPARE(NetworkDestination(announced), QString());
            // Addresses() is the table NetworkDestination reads; it is emptied again below so the
            // next URI starts with no entry.
            Addresses().Replace({{target.announced.Key(), QStringLiteral("192.0.2.20")}});
            QCOMPARE(NetworkDestination(announced), QStringLiteral("192.0.2.20"));
            Addresses().Replace({});
        }
    }

    // Names compare as DNS compares them: ASCII letters without regard to case, nothing else.
    void keys() {
        // URIs that do not parse give an empty key.
        const auto key = [](const QString& uri) {
            DeviceUri::stTarget target;
            return DeviceUri::Parse(uri, target) ? target.announced.Key() : QString();
        };
        // The scheme does not count, and the service type and domain compare without regard to
        // case.
        QCOMPARE(key(QStringLiteral("dnssd://Quorin%20KP4410._IPP._tcp.local/")),
                 key(QStringLiteral("ipp://quorin%20kp4410._ipp._tcp.LOCAL/")));
        // É and é differ: only ASCII letters are folded.
        QVERIFY(key(QStringLiteral("dnssd://%C3%89._ipp._tcp.local/")) !=
                key(QStringLiteral("dnssd://%C3%A9._ipp._tcp.local/")));
        // The UUID is part of the key, so queues for two UUIDs are followed apart.
        QVERIFY(key(QStringLiteral("dnssd://P._ipp._tcp.local/?uuid=1")) !=
                key(QStringLiteral("dnssd://P._ipp._tcp.local/?uuid=2")));
        QVERIFY(key(QStringLiteral("dnssd://P._ipp._tcp.local/")) !=
                key(QStringLiteral("dnssd://P._ipps._tcp.local/")));
        // For hosts, the scheme, the port and a trailing dot after "local" do not count.
        QCOMPARE(key(QStringLiteral("ipp://Printer.local/")),
                 key(QStringLiteral("socket://printer.LOCAL.:9100")));
        // An IP literal is no announced printer, so it has no key.
        QCOMPARE(key(QStringLiteral("socket://10.0.0.5:9100")), QString());
    }
};

QTEST_GUILESS_MAIN(TestDnssdRecords)
#include "test_dnssd_records.moc"
