// The service's writer of the printer list file.
#include "paths.h"
#include "printerlistfile.h"
#include "records.h"
#include "tempinstallroot.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int FileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The 07777 mask keeps the permission bits together with setuid, setgid and sticky, and drops
    // the file type; -1 marks a failed stat.
    return static_cast<int>(st.st_mode & 07777);
}

QList<stPrinterInfo> Records(const QStringList& lines) {
    QList<stPrinterInfo> list;
    for (const QString& line : lines)
        list << RecordFromLine(line);
    return list;
}

// A USB printer, a network printer with a non-ASCII name and one on the vendor's own socket
// scheme.
const QStringList c_threePrinters = {
    "KP4410|Quorin KP4410|1|Quorin/KP4410?serial=A1|usb://Quorin/KP4410?serial=A1",
    QString::fromUtf8("打印机|Quorin KP5510 Pro|2|127.0.0.5|socket://127.0.0.5:9100"),
    "net2|Quorin KP4410|2|printhost|quorinsocket://printhost"};

} // namespace

class TestListWriter : public QObject {
    Q_OBJECT
private:
    TempInstallRoot m_root;

private slots:
    void initTestCase() {
        QVERIFY(m_root.Apply());
        // The most permissive creation mask: the file's mode must not depend on it.
        ::umask(0);
    }
    void cleanup() { QDir(QuorinPaths::CfgDir()).removeRecursively(); }

    void groupsKeysAndEncoding() {
        WritePrinterListFile(Records(c_threePrinters), true);
        const QString path = QuorinPaths::PrinterListFile();
        const QByteArray raw = ReadFile(path);
        // The count sits directly under [Main], and for three printers exactly the groups
        // printer_0 to printer_2 exist.
        QVERIFY2(raw.contains("[Main]\nCount=3\n"), raw.constData());
        for (const char* group : {"[printer_0]", "[printer_1]", "[printer_2]"})
            QVERIFY2(raw.contains(group), group);
        QVERIFY(!raw.contains("[printer_3]"));
        // Non-ASCII text is stored as UTF-8, not escaped.
        QVERIFY2(raw.contains(QString::fromUtf8("Name=打印机").toUtf8()), raw.constData());

        // Reading back through QSettings with a UTF-8 codec checks that every field survives the
        // INI escaping.
        QSettings ini(path, QSettings::IniFormat);
        ini.setIniCodec("utf-8");
        for (int i = 0; i < c_threePrinters.size(); ++i) {
            ini.beginGroup(QStringLiteral("printer_%1").arg(i));
            const QString line =
                QStringList{ini.value("Name").toString(), ini.value("Model").toString(),
                            ini.value("ConnectType").toString(), ini.value("Port").toString(),
                            ini.value("URI").toString()}
                    .join('|');
            ini.endGroup();
            QCOMPARE(line, c_threePrinters.at(i));
        }
    }

    // The writer rewrites Count and the groups from printer_0 up only. After three printers and
    // then just net2, printer_0 is net2, while printer_1 and printer_2 still hold the first
    // write's names, so readers must rely on Count.
    void shrinkingLeavesOldGroups() {
        WritePrinterListFile(Records(c_threePrinters), true);
        WritePrinterListFile(Records({c_threePrinters.at(2)}), true);
        QSettings ini(QuorinPaths::PrinterListFile(), QSettings::IniFormat);
        ini.setIniCodec("utf-8");
        QCOMPARE(ini.value("Main/Count").toString(), QStringLiteral("1"));
        QCOMPARE(ini.value("printer_0/Name").toString(), QStringLiteral("net2"));
        QCOMPARE(ini.value("printer_1/Name").toString(), QString::fromUtf8("打印机"));
        QCOMPARE(ini.value("printer_2/Name").toString(), QStringLiteral("net2"));
    }

    // The file is readable by every user's tool and writable by its owner only, whether or not
    // this call writes it; an existing file is rewritten only when forced.
    void forceExistenceAndMode_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("written");
        // A missing file is written even without force.
        QTest::newRow("missing, not forced") << false << false << true;
        QTest::newRow("missing, forced") << false << true << true;
        QTest::newRow("existing, not forced") << true << false << false;
        QTest::newRow("existing, forced") << true << true << true;
    }
    void forceExistenceAndMode() {
        QFETCH(bool, exists);
        QFETCH(bool, force);
        QFETCH(bool, written);
        const QString path = QuorinPaths::PrinterListFile();
        const QByteArray old = "[Main]\nCount=0\n";
        if (exists) {
            QVERIFY(QDir().mkpath(QuorinPaths::CfgDir()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
            file.close();
            // The old file is made 0777, so a mode of 644 afterwards shows the writer resets the
            // mode even when it leaves the content alone.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        }
        WritePrinterListFile(Records(c_threePrinters.mid(0, 1)), force);
        const QByteArray raw = ReadFile(path);
        QCOMPARE(raw.contains("Count=1"), written);
        if (!written)
            QCOMPARE(raw, old);
        // 644 means the owner may read and write, and group and others may only read.
        QCOMPARE(QString::number(FileMode(path), 8), QStringLiteral("644"));
    }

    // What the file carries from one write to the next, as each program's rule sees it: the
    // service compares name, port and URI, the tool name and port; model and connection type
    // count for neither.
    void changeRulesAcrossTheFile_data() {
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("serviceChanged");
        QTest::addColumn<bool>("toolChanged");
        const QStringList& before = c_threePrinters;
        // Replaces field iField (0 name, 1 model, 2 type, 3 port, 4 URI) of row iRow and keeps the
        // others.
        auto edited = [&before](int iRow, int iField, const QString& strValue) {
            QStringList list = before;
            QStringList fields = list[iRow].split('|');
            fields[iField] = strValue;
            list[iRow] = fields.join('|');
            return list;
        };
        QTest::newRow("same") << before << false << false;
        QTest::newRow("name") << edited(1, 0, "other") << true << true;
        QTest::newRow("name letter case") << edited(0, 0, "kp4410") << true << true;
        QTest::newRow("model only") << edited(2, 1, "Quorin KP5510 Pro") << false << false;
        QTest::newRow("connection type only") << edited(2, 2, "1") << false << false;
        QTest::newRow("port") << edited(1, 3, "127.0.0.6") << true << true;
        // A URI change counts for the service but not for the tool.
        QTest::newRow("URI only") << edited(1, 4, "socket://127.0.0.5:9101") << true << false;
        QTest::newRow("removed") << QStringList(before.mid(0, 2)) << true << true;
        QTest::newRow("added") << (before + QStringList{"n|M|2|h|socket://h"}) << true << true;
        QTest::newRow("order") << QStringList{before.at(1), before.at(0), before.at(2)} << true
                               << true;
        QTest::newRow("emptied") << QStringList() << true << true;
    }
    void changeRulesAcrossTheFile() {
        QFETCH(QStringList, after);
        QFETCH(bool, serviceChanged);
        QFETCH(bool, toolChanged);
        WritePrinterListFile(Records(c_threePrinters), true);
        // held is built from the file as first written, and both rules must find it unchanged
        // against that same file before the rewrite.
        const QList<stPrinterManager> held = BuildInitPrinterList(ReadPrinterListFile());
        QCOMPARE(held.size(), c_threePrinters.size());
        QVERIFY(!ServiceListChanged(held, ReadPrinterListFile()));
        QVERIFY(!ToolListChanged(held, ReadPrinterListFile()));

        WritePrinterListFile(Records(after), true);
        const QList<stPrinterInfo> fresh = ReadPrinterListFile();
        // The size is checked first, so a rule's answer cannot come from a short read.
        QCOMPARE(fresh.size(), after.size());
        QCOMPARE(ServiceListChanged(held, fresh), serviceChanged);
        QCOMPARE(ToolListChanged(held, fresh), toolChanged);
    }

    // A list file that cannot be written is skipped without harm.
    void unwritableListFile() {
        // A directory stands where the file should be, so the write cannot succeed; the test
        // passes if the call returns and the directory is left in place.
        QVERIFY(QDir().mkpath(QuorinPaths::PrinterListFile()));
        WritePrinterListFile(Records(c_threePrinters), true);
        QVERIFY(QFileInfo(QuorinPaths::PrinterListFile()).isDir());
    }
};

QTEST_GUILESS_MAIN(TestListWriter)
#include "test_listwriter.moc"
