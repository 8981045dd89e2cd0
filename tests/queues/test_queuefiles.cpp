// The service's queue discovery over configuration files and PPDs that CUPS itself never
// writes: odd tags, device URIs of every kind, backup files, cut-off files, NUL bytes and
// Latin-1 in PPD lines. No scheduler and no child process is involved.
#include "fixtures.h"
#include "records.h"
#include "tempinstallroot.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A literal with embedded NUL bytes, whole.
template <int N> QByteArray Bytes(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps every byte up to it, embedded NULs
    // included; "a\0b" has N = 4 and gives 3 bytes, where the const char* constructor would stop
    // after "a".
    return QByteArray(text, N - 1);
}

// QVERIFY2 and QCOMPARE here record a failure and return from this helper only, so the calling
// test goes on and then fails on what it finds.
void WriteFile(const QString& path, const QByteArray& content) {
    // Makes the parent first, so "ppd/q.ppd" can be written into a fresh temporary directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray Block(const QByteArray& name, const QByteArray& uri) {
    return "<Printer " + name + ">\nDeviceURI " + uri + "\n</Printer>\n";
}

} // namespace

// Each case points CUPS_SERVERROOT at its own temporary directory, writes printers.conf,
// printers.conf.O or PPDs there, builds a new TrdDeviceManage and compares what it reads. Expected
// rows have five '|'-separated fields: queue name, model (empty for GetPrinterInfo(false)), 1 for
// usb or 2 for a network device, address and full URI.
class TestQueueFiles : public QObject {
    Q_OBJECT
private:
    // Applied once in initTestCase and kept for every case.
    TempInstallRoot m_root;

    // A plain CUPS directory without a scheduler, for files CUPS never writes.
    QString UseConfDir(QTemporaryDir& dir) {
        // Must be set before the manager is built in the case; each call replaces the directory
        // the previous case used.
        qputenv("CUPS_SERVERROOT", QFile::encodeName(dir.path()));
        // Ends with a slash so callers can append file names directly.
        return dir.path() + QLatin1Char('/');
    }

private slots:
    // A failure here aborts every case of the class.
    void initTestCase() { QVERIFY(m_root.Apply()); }

    // Device URIs one block each, without the driver check.
    void deviceUris_data() {
        QTest::addColumn<QByteArray>("uriLine");
        // An empty string in this column means the test expects an empty list.
        QTest::addColumn<QString>("expected"); // empty: the queue is not listed
        const auto row = [](const char* tag, const QByteArray& line, const QString& expected) {
            QTest::newRow(tag) << line << expected;
        };
        row("usb with query", "DeviceURI usb://Quorin/KP4410?serial=AB12",
            "q||1|Quorin/KP4410?serial=AB12|usb://Quorin/KP4410?serial=AB12");
        row("usb scheme upper case", "DeviceURI USB://Quorin/KP4410",
            "q||1|Quorin/KP4410|USB://Quorin/KP4410");
        row("socket address and port", "DeviceURI socket://127.0.0.5:9100",
            "q||2|127.0.0.5|socket://127.0.0.5:9100");
        row("socket host name, no port", "DeviceURI socket://printhost",
            "q||2|printhost|socket://printhost");
        row("socket with path and options", "DeviceURI socket://10.1.2.3:9100/?waiteof=false",
            "q||2|10.1.2.3|socket://10.1.2.3:9100/?waiteof=false");
        row("socket scheme upper case", "DeviceURI SOCKET://h:1", "q||2|h|SOCKET://h:1");
        row("vendor socket", "DeviceURI quorinsocket://10.0.0.9:9100",
            "q||2|10.0.0.9|quorinsocket://10.0.0.9:9100");
        row("vendor socket mixed case", "DeviceURI QuorinSocket://h", "q||2|h|QuorinSocket://h");
        // Without "://" or with an empty host, no queue is listed at all.
        row("socket without ://", "DeviceURI socket:printhost", QString());
        row("socket with empty host", "DeviceURI socket://", QString());
        // The DeviceURI key is matched without regard to case.
        row("key in lower case", "deviceuri socket://h", "q||2|h|socket://h");
        // Network schemes: the host is the printer; the URI's port plays no part.
        row("ipp", "DeviceURI ipp://127.0.0.5/ipp/print",
            "q||2|127.0.0.5|ipp://127.0.0.5/ipp/print");
        row("ipp with port", "DeviceURI ipp://printhost:631/ipp/print",
            "q||2|printhost|ipp://printhost:631/ipp/print");
        row("ipps", "DeviceURI ipps://10.0.0.7/ipp/print",
            "q||2|10.0.0.7|ipps://10.0.0.7/ipp/print");
        row("lpd", "DeviceURI lpd://127.0.0.5/queue", "q||2|127.0.0.5|lpd://127.0.0.5/queue");
        row("lpd with port and options", "DeviceURI lpd://h.example:515/q?reserve=none",
            "q||2|h.example|lpd://h.example:515/q?reserve=none");
        row("http", "DeviceURI http://10.0.0.8/ipp", "q||2|10.0.0.8|http://10.0.0.8/ipp");
        row("https with port", "DeviceURI https://10.0.0.8:443/ipp",
            "q||2|10.0.0.8|https://10.0.0.8:443/ipp");
        // IPv6 brackets are stripped from the address and the port is dropped: "[::1]:9100" gives
        // "::1".
        row("IPv6 literal with port", "DeviceURI socket://[::1]:9100",
            "q||2|::1|socket://[::1]:9100");
        row("IPv6 literal, ipp", "DeviceURI ipp://[fd00::5]/ipp/print",
            "q||2|fd00::5|ipp://[fd00::5]/ipp/print");
        // User information before '@' is not part of the address.
        row("user in the URI", "DeviceURI lpd://me@10.0.0.9/q",
            "q||2|10.0.0.9|lpd://me@10.0.0.9/q");
        // Printers found through their announcement: the port is what the person knows them
        // by, the instance name as announced or the ".local" host as written.
        row("dnssd", "DeviceURI dnssd://Quorin%20KP4410._ipp._tcp.local/?uuid=1",
            "q||2|Quorin KP4410|dnssd://Quorin%20KP4410._ipp._tcp.local/?uuid=1");
        // The instance part is percent-decoded, "%20" becoming a space. The service types
        // _pdl-datastream, _ipps and _printer are accepted in any case, the domain may be missing,
        // and a final dot is allowed.
        row("dnssd, every printer type",
            "DeviceURI dnssd://Quorin%20KP5510%20Pro%20(Test)._pdl-datastream._tcp.local/"
            "?uuid=6c1f2a3e-5510-4d2b-9c0f-0000000c5510",
            "q||2|Quorin KP5510 Pro (Test)|dnssd://Quorin%20KP5510%20Pro%20(Test)._pdl-datastream."
            "_tcp.local/?uuid=6c1f2a3e-5510-4d2b-9c0f-0000000c5510");
        row("dnssd ipps and printer", "DeviceURI dnssd://P._ipps._tcp.local/",
            "q||2|P|dnssd://P._ipps._tcp.local/");
        row("dnssd lpd type", "DeviceURI DNSSD://P._Printer._TCP.local./",
            "q||2|P|DNSSD://P._Printer._TCP.local./");
        row("dnssd without domain", "DeviceURI dnssd://P._ipp._tcp/",
            "q||2|P|dnssd://P._ipp._tcp/");
        // Only the last service type ends the instance, so "A.B%20x._ipp._tcp%20y" decodes to an
        // instance that keeps its dots and its inner "._ipp._tcp".
        row("dnssd, dots and service text in the instance",
            "DeviceURI dnssd://A.B%20x._ipp._tcp%20y._ipp._tcp.local/",
            "q||2|A.B x._ipp._tcp y|dnssd://A.B%20x._ipp._tcp%20y._ipp._tcp.local/");
        // The decoded instance keeps every shell character as plain text in the record.
        row("dnssd, shell characters in the instance",
            "DeviceURI "
            "dnssd://k$(touch%20x);%60id%60%7C&%3C%3E%22'%5Cz._pdl-datastream._tcp.local/",
            "q||2|k$(touch x);`id`|&<>\"'\\z|dnssd://k$(touch%20x);%60id%60%7C&%3C%3E%22'%5Cz."
            "_pdl-datastream._tcp.local/");
        // 63 bytes is the longest instance accepted, a DNS label's limit; the 64-byte row below
        // lists nothing.
        row("dnssd, 63-byte instance",
            "DeviceURI dnssd://" + QByteArray(63, 'x') + "._ipp._tcp.local/",
            "q||2|" + QString(63, QLatin1Char('x')) + "|dnssd://" + QString(63, QLatin1Char('x')) +
                "._ipp._tcp.local/");
        // An ipp host that is a DNS-SD name is decoded like a dnssd URI, so the address is the
        // instance "Quorin KP4410".
        row("ipp to a DNS-SD name", "DeviceURI ipp://Quorin%20KP4410._ipp._tcp.local/",
            "q||2|Quorin KP4410|ipp://Quorin%20KP4410._ipp._tcp.local/");
        // A ".local" host is kept as written, port dropped; a final dot is removed, as the next
        // row shows.
        row("ipp to an mDNS host", "DeviceURI ipp://quorin-kp5510.local:631/ipp/print",
            "q||2|quorin-kp5510.local|ipp://quorin-kp5510.local:631/ipp/print");
        row("socket to an mDNS host, final dot", "DeviceURI socket://Printer.Local.:9100",
            "q||2|Printer.Local|socket://Printer.Local.:9100");
        // Not watched: service names no printer announces, classes, other schemes, junk.
        row("dnssd, 64-byte instance",
            "DeviceURI dnssd://" + QByteArray(64, 'x') + "._ipp._tcp.local/", QString());
        // A service type that no printer announces, a missing type and an empty instance each drop
        // the queue.
        row("dnssd, other service type", "DeviceURI dnssd://P._scanner._tcp.local/", QString());
        row("dnssd, no service type", "DeviceURI dnssd://printer.local/", QString());
        row("dnssd, empty instance", "DeviceURI dnssd://._ipp._tcp.local/", QString());
        // An instance that decodes to a control byte or to bytes that are not UTF-8 is rejected,
        // not cleaned up.
        row("dnssd, control byte", "DeviceURI dnssd://a%01b._ipp._tcp.local/", QString());
        row("dnssd, not UTF-8", "DeviceURI dnssd://a%FFb._ipp._tcp.local/", QString());
        // "uuid=1" above passes, while a uuid that decodes to ";x" drops the queue.
        row("dnssd, uuid no UUID", "DeviceURI dnssd://P._ipp._tcp.local/?uuid=%3Bx", QString());
        row("implicitclass", "DeviceURI implicitclass://Quorin_KP4410/", QString());
        row("file", "DeviceURI file:///dev/null", QString());
        row("ipp without host", "DeviceURI ipp:///ipp/print", QString());
        // A port beyond the 16-bit range makes the whole URI invalid, even though ports otherwise
        // play no part.
        row("ipp with a bad port", "DeviceURI ipp://h:99999999999/x", QString());
        row("unclosed IPv6 literal", "DeviceURI ipp://[::1/x", QString());
        row("no scheme", "DeviceURI 127.0.0.5", QString());
        row("control byte in the host", "DeviceURI ipp://h\x01x/", QString());
        // A 5000-byte host is rejected outright.
        row("very long", "DeviceURI ipp://" + QByteArray(5000, 'h') + "/", QString());
        row("vendor word without socket", "DeviceURI quorin://127.0.0.5", QString());
        // A key with no value, or only a space after it, gives no queue.
        row("key without value", "DeviceURI", QString());
        row("key and space only", "DeviceURI ", QString());
    }
    void deviceUris() {
        QFETCH(QByteArray, uriLine);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        // A State line follows the URI so each row also shows that later keys in the block leave
        // the parsed URI alone.
        WriteFile(cups + "printers.conf", "<Printer q>\n" + uriLine + "\nState Idle\n</Printer>\n");
        TrdDeviceManage manager;
        // An empty expected string becomes an empty list, so rejected rows also check that nothing
        // else appears.
        QCOMPARE(RecordLines(manager.GetPrinterInfo(false)),
                 expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    // Opening and closing tags, one block each, without the driver check.
    void blockTags_data() {
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<QByteArray>("close");
        QTest::addColumn<QString>("name"); // empty: the queue is not listed
        const auto row = [](const char* tag, const char* open, const char* close,
                            const QString& name) {
            QTest::newRow(tag) << QByteArray(open) << QByteArray(close) << name;
        };
        row("ordinary", "<Printer q1>", "</Printer>", "q1");
        // DefaultPrinter blocks are listed like ordinary ones, and the open and close kinds need
        // not match.
        row("default", "<DefaultPrinter q1>", "</DefaultPrinter>", "q1");
        row("mixed kinds", "<DefaultPrinter q1>", "</Printer>", "q1");
        row("surrounding white space", "  <Printer q1>\t", "\t</Printer>  ", "q1");
        // The name runs from after the first space to the closing bracket, inner spaces included.
        row("space inside the name", "<Printer a b>", "</Printer>", "a b");
        // A missing or empty name drops the block.
        row("no name", "<Printer>", "</Printer>", "");
        row("space but no name", "<Printer >", "</Printer>", "");
        // With no '>', the last character of the tag is cut off as if it were the bracket, so
        // "<Printer ab" gives "a".
        row("closing bracket missing", "<Printer ab", "</Printer>", "a");
        // A closing tag with extra text does not close the block, so its queue is not listed.
        row("closing tag with a space", "<Printer q1>", "</Printer >", "");
        // Names become file names: none may leave the configuration directory.
        row("name with a slash", "<Printer ../evil>", "</Printer>", "");
        row("name with a slash inside", "<Printer a/b>", "</Printer>", "");
        row("dot dot", "<Printer ..>", "</Printer>", "");
        row("dot", "<Printer .>", "</Printer>", "");
        // Shell characters are kept verbatim in the name.
        row("shell characters", "<Printer k$(touch${IFS}x);`id`|&>", "</Printer>",
            "k$(touch${IFS}x);`id`|&");
    }
    void blockTags() {
        QFETCH(QByteArray, open);
        QFETCH(QByteArray, close);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        WriteFile(cups + "printers.conf", open + "\nDeviceURI socket://h\n" + close + "\n");
        TrdDeviceManage manager;
        QCOMPARE(RecordLines(manager.GetPrinterInfo(false)),
                 name.isEmpty() ? QStringList() : QStringList{name + "||2|h|socket://h"});
    }

    // Configuration files CUPS does not write itself.
    void configurationFiles_data() {
        // Fixtures are copied rather than written so the files keep the exact bytes, and the same
        // names, as in the fixtures directory.
        QTest::addColumn<QString>("confFixture");   // copied to printers.conf ("" none)
        QTest::addColumn<QString>("backupFixture"); // copied to printers.conf.O ("" none)
        QTest::addColumn<QStringList>("expected");  // without the driver check
        // Lower-case tags are accepted, and blocks of mixed case in one file are both read.
        QTest::newRow("lower-case tags")
            << "lowercase-tags.conf"
            << ""
            << QStringList{"lower_usb||1|Quorin/KP4410?serial=L1|usb://Quorin/KP4410?serial=L1",
                           "upper_net||2|127.0.3.81|socket://127.0.3.81:9100"};
        // With no printers.conf, printers.conf.O is read instead.
        QTest::newRow("backup only")
            << ""
            << "backup-only.conf"
            << QStringList{"from_backup||2|127.0.3.82|socket://127.0.3.82:9100"};
        // When printers.conf exists, the backup is ignored even though it lists another queue.
        QTest::newRow("main file wins over backup")
            << "lowercase-tags.conf"
            << "backup-only.conf"
            << QStringList{"lower_usb||1|Quorin/KP4410?serial=L1|usb://Quorin/KP4410?serial=L1",
                           "upper_net||2|127.0.3.81|socket://127.0.3.81:9100"};
        // A block without a URI or a name is skipped, while the blocks around it are still listed.
        QTest::newRow("block without URI or name")
            << "block-without-uri.conf"
            << ""
            << QStringList{"first||1|Quorin/KP4410?serial=B1|usb://Quorin/KP4410?serial=B1",
                           "last||2|127.0.3.84|socket://127.0.3.84"};
        // Names are read as UTF-8.
        QTest::newRow("non-ASCII names")
            << "non-ascii-name.conf"
            << ""
            << QStringList{QString::fromUtf8("打印机-Büro||1|Quorin/KP4410?serial=U1|usb://"
                                             "Quorin/KP4410?serial=U1"),
                           QString::fromUtf8("café||2|127.0.3.85|socket://127.0.3.85:9100")};
        // In a cut-off file only the blocks closed before the end are listed.
        QTest::newRow("half-written")
            << "half-written.conf"
            << ""
            << QStringList{"complete||1|Quorin/KP4410?serial=H1|usb://Quorin/KP4410?serial=H1"};
        // Missing both files gives an empty list rather than an error.
        QTest::newRow("neither file") << ""
                                      << "" << QStringList();
    }
    void configurationFiles() {
        QFETCH(QString, confFixture);
        QFETCH(QString, backupFixture);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        // Each file is copied only when its column names a fixture, so rows can leave out either
        // or both.
        if (!confFixture.isEmpty())
            QVERIFY(QFile::copy(Fixtures::Cups(confFixture), cups + "printers.conf"));
        if (!backupFixture.isEmpty())
            QVERIFY(QFile::copy(Fixtures::Cups(backupFixture), cups + "printers.conf.O"));
        TrdDeviceManage manager;
        QCOMPARE(RecordLines(manager.GetPrinterInfo(false)), expected);
    }

    // A printers.conf that cannot be opened (here: a directory) falls back to the backup.
    void unopenableMainFileFallsBackToBackup() {
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        // A directory at the main file's path cannot be opened as a file, and the reader falls
        // back to printers.conf.O.
        QVERIFY(QDir().mkpath(cups + "printers.conf"));
        QVERIFY(QFile::copy(Fixtures::Cups("backup-only.conf"), cups + "printers.conf.O"));
        TrdDeviceManage manager;
        QCOMPARE(RecordLines(manager.GetPrinterInfo(false)),
                 QStringList{"from_backup||2|127.0.3.82|socket://127.0.3.82:9100"});
    }

    // The driver check over the configuration: PPD missing, default and ordinary blocks.
    void driverCheckOverFixtures() {
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        // Four blocks in one file: a default block, two ordinary ones, and one with a non-ASCII
        // name whose PPD is named in UTF-8.
        WriteFile(cups + "printers.conf",
                  "<DefaultPrinter dflt>\nDeviceURI usb://Quorin/KP4410?serial=D1\n"
                  "</DefaultPrinter>\n" +
                      Block("plain", "usb://Quorin/KP5510%20Vor?serial=P1") +
                      Block("noppd", "socket://127.0.3.86") +
                      Block(QByteArray("打印机"), "socket://127.0.3.87"));
        // noppd gets no PPD, so the driver check drops it; the others keep file order.
        QVERIFY(QDir().mkpath(cups + "ppd"));
        QVERIFY(QFile::copy(Fixtures::Ppd(Fixtures::c_szPpdKP4410), cups + "ppd/dflt.ppd"));
        QVERIFY(QFile::copy(Fixtures::Ppd(Fixtures::c_szPpdKP5510Pro), cups + "ppd/plain.ppd"));
        QVERIFY(QFile::copy(Fixtures::Ppd(Fixtures::c_szPpdKP4410),
                            cups + QString::fromUtf8("ppd/打印机.ppd")));
        TrdDeviceManage manager;
        // With the driver check the model comes from each queue's PPD, and a "%20" in a usb URI
        // stays encoded in the address.
        QCOMPARE(RecordLines(manager.GetPrinterInfo(true)),
                 (QStringList{
                     "dflt|Quorin KP4410|1|Quorin/KP4410?serial=D1|usb://Quorin/"
                     "KP4410?serial=D1",
                     "plain|Quorin KP5510 Pro|1|Quorin/KP5510%20Vor?serial=P1|usb://"
                     "Quorin/KP5510%20Vor?serial=P1",
                     QString::fromUtf8("打印机|Quorin KP4410|2|127.0.3.87|socket://127.0.3.87")}));
    }

    void modelNameInPpd_data() {
        QTest::addColumn<QByteArray>("ppd");
        QTest::addColumn<bool>("match");
        QTest::addColumn<QString>("model");
        // Every PPD starts with the same two lines, so a ModelName line is never the file's first.
        const QByteArray head = "*PPD-Adobe: \"4.3\"\n*Manufacturer: \"Quorin\"\n";
        const auto row = [&](const char* tag, const QByteArray& body, bool match,
                             const QString& model) {
            QTest::newRow(tag) << QByteArray(head + body) << match << model;
        };
        // A match copies the value without quotes, as written; an unquoted value and a lower-case
        // value are both accepted.
        row("quoted", "*ModelName: \"Quorin KP4410\"\n", true, "Quorin KP4410");
        row("unquoted", "*ModelName: Quorin KP5510 Pro\n", true, "Quorin KP5510 Pro");
        row("lower case in quotes", "*ModelName: \"quorin kp5510 pro\"\n", true,
            "quorin kp5510 pro");
        // The key is matched without regard to case.
        row("key in lower case", "*modelname: \"Quorin KP4410\"\n", true, "Quorin KP4410");
        // Non-matching ModelName lines and other keys are passed over; among matching lines the
        // first wins.
        row("later line matches",
            "*ModelName: \"Quorin KP3300\"\n*NickName: \"x\"\n*ModelName: \"Quorin KP4410\"\n",
            true, "Quorin KP4410");
        row("first of two matching",
            "*ModelName: \"Quorin KP4410\"\n*ModelName: \"Quorin KP5510 Pro\"\n", true,
            "Quorin KP4410");
        // Spaces around the value and a closing CR are trimmed; a doubled colon still reads.
        row("spaces and CR LF", "*ModelName:   \"Quorin KP4410\"   \r\n", true, "Quorin KP4410");
        row("doubled colon", "*ModelName::\"Quorin KP4410\"\n", true, "Quorin KP4410");
        // Reading stops at a NUL byte, so text after it is ignored, while a NUL inside the key
        // breaks the key.
        row("NUL after the value", Bytes("*ModelName: \"Quorin KP4410\"\0junk\n"), true,
            "Quorin KP4410");
        row("NUL inside the key", Bytes("*Model\0Name: \"Quorin KP4410\"\n"), false, "");
        // The value must equal a known model as a whole: a longer name or another model is no
        // match.
        row("longer model", "*ModelName: \"Quorin KP4410 Plus\"\n", false, "");
        row("other model only", "*ModelName: \"Quorin KP3300\"\n", false, "");
        // Without a colon, with nothing after it, or with a colon inside the value, the line does
        // not match.
        row("no colon", "*ModelName \"Quorin KP4410\"\n", false, "");
        row("nothing after the colon", "*ModelName:\n", false, "");
        row("colon inside the value", "*ModelName: \"Quorin: KP4410\"\n", false, "");
        // Only lines starting with '*' in the first column count.
        row("indented line", " *ModelName: \"Quorin KP4410\"\n", false, "");
        // A Latin-1 byte makes the value differ from every known model.
        row("Latin-1 byte in the value", "*ModelName: \"Quorin KP4410\xe9\"\n", false, "");
        row("no ModelName", "*NickName: \"Quorin KP4410\"\n", false, "");
        row("empty file", QByteArray(), false, "");
    }
    // CheckDriverMatch reads "ppd/<name>.ppd" under the server root, and it writes the model only
    // when it returns true.
    void modelNameInPpd() {
        QFETCH(QByteArray, ppd);
        QFETCH(bool, match);
        QFETCH(QString, model);
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        WriteFile(cups + "ppd/q.ppd", ppd);
        TrdDeviceManage manager;
        // The sentinel shows that a failed match leaves the caller's string as it was.
        QString strModel = QStringLiteral("untouched");
        QCOMPARE(manager.CheckDriverMatch("q", strModel), match);
        QCOMPARE(strModel, match ? model : QStringLiteral("untouched"));
    }

    // A PPD that is missing or cannot be read (here: a directory) matches nothing.
    void unreadablePpdLeavesModelUntouched() {
        QTemporaryDir dir;
        const QString cups = UseConfDir(dir);
        // A directory at the PPD path cannot be read as a file, and "absent" has no file at all.
        QVERIFY(QDir().mkpath(cups + "ppd/dir.ppd"));
        TrdDeviceManage manager;
        // One manager serves both names, so an earlier failed lookup must not affect the next.
        for (const char* name : {"absent", "dir"}) {
            QString strModel = QStringLiteral("untouched");
            QVERIFY2(!manager.CheckDriverMatch(name, strModel), name);
            QCOMPARE(strModel, QStringLiteral("untouched"));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestQueueFiles)
#include "test_queuefiles.moc"
