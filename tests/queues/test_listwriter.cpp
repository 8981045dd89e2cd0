// The service's writer of the printer list file.
#include "paths.h"
#include "records.h"
#include "tempinstallroot.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int FileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

QList<stPrinterInfo> Records(const QStringList& lines) {
    QList<stPrinterInfo> list;
    for (const QString& line : lines)
        list << RecordFromLine(line);
    return list;
}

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
        TrdDeviceManage manager;
        manager.SavePrinterInfo(Records(c_threePrinters), true);
        const QString path = QuorinPaths::PrinterListFile();
        const QByteArray raw = ReadFile(path);
        QVERIFY2(raw.contains("[Main]\nCount=3\n"), raw.constData());
        for (const char* group : {"[printer_0]", "[printer_1]", "[printer_2]"})
            QVERIFY2(raw.contains(group), group);
        QVERIFY(!raw.contains("[printer_3]"));
        // Non-ASCII text is stored as UTF-8, not escaped.
        QVERIFY2(raw.contains(QString::fromUtf8("Name=打印机").toUtf8()), raw.constData());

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

    void shrinkingLeavesOldGroups() {
        TrdDeviceManage manager;
        manager.SavePrinterInfo(Records(c_threePrinters), true);
        manager.SavePrinterInfo(Records({c_threePrinters.at(2)}), true);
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
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        }
        TrdDeviceManage manager;
        manager.SavePrinterInfo(Records(c_threePrinters.mid(0, 1)), force);
        const QByteArray raw = ReadFile(path);
        QCOMPARE(raw.contains("Count=1"), written);
        if (!written)
            QCOMPARE(raw, old);
        QCOMPARE(QString::number(FileMode(path), 8), QStringLiteral("644"));
    }

    // A list file that cannot be written is skipped without harm.
    void unwritableListFile() {
        QVERIFY(QDir().mkpath(QuorinPaths::PrinterListFile()));
        TrdDeviceManage manager;
        manager.SavePrinterInfo(Records(c_threePrinters), true);
        QVERIFY(QFileInfo(QuorinPaths::PrinterListFile()).isDir());
    }
};

QTEST_GUILESS_MAIN(TestListWriter)
#include "test_listwriter.moc"
