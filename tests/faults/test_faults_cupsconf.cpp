// The CUPS configuration misbehaving under the service's queue discovery: a printers.conf cut
// short at every byte, replaced again and again while it is read, and unreadable while the real
// service runs (the ".O" backup then stands in, and nothing the service had is lost).
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"
#include "fixtures.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Lines a real scheduler writes around the ones the service reads.
QByteArray Block(const QByteArray& tag, const QByteArray& name, const QByteArray& uri) {
    return "# Printer configuration file for CUPS v2.4.2\n<" + tag + " " + name +
           ">\nPrinterId 3\nUUID urn:uuid:0f6b8d2e-0000-3000-8000-000000000000\nInfo " + name +
           "\nLocation\nMakeModel Quorin\nDeviceURI " + uri +
           "\nState Idle\nStateTime 1797090467\nType 8388628\nAccepting Yes\nShared No\n"
           "JobSheets none none\nQuotaPeriod 0\nPageLimit 0\nKLimit 0\nOpPolicy default\n"
           "ErrorPolicy stop-printer\n</" +
           tag + ">\n";
}

QString Describe(const QList<stPrinterInfo>& list) {
    QStringList parts;
    for (const stPrinterInfo& i : list)
        parts << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(i.strName, i.enType)
                     .arg(i.iConnectType)
                     .arg(i.strPort, i.strURI);
    return parts.join(QLatin1Char(';'));
}

bool WriteAtomically(const QString& path, const QByteArray& data) {
    const QString temp = path + QStringLiteral(".N");
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) ==
           0;
}

ino_t Inode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestFaultsCupsConf : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_strConf;
    QByteArray m_baConf;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("CUPS_SERVERROOT", QFile::encodeName(m_dir.path()));
        QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/ppd")));
        const struct {
            const char* name;
            const char* ppd;
        } ppds[] = {{"Front", Fixtures::c_szPpdKP4410},
                    {"Back", Fixtures::c_szPpdKP5510Pro},
                    {"Side", Fixtures::c_szPpdKP4410},
                    {"Other", Fixtures::c_szPpdOtherModel}};
        for (const auto& p : ppds)
            QVERIFY(QFile::copy(Fixtures::Ppd(QString::fromLatin1(p.ppd)),
                                m_dir.path() + QStringLiteral("/ppd/") + p.name + ".ppd"));
        m_strConf = m_dir.path() + QStringLiteral("/printers.conf");
        m_baConf = Block("DefaultPrinter", "Front", "socket://127.0.9.70:9100") +
                   Block("Printer", "Other", "socket://127.0.9.71:9100") +
                   Block("Printer", "Back", "usb://Quorin/KP5510%20Pro?serial=B1") +
                   Block("Printer", "Side", "quorinsocket://printhost.invalid");
    }

    // Cut after every byte: the queues found are always the first queues of the whole file, each
    // complete, never a queue made of a half-read name or address.
    void truncatedAtEveryByte() {
        QVERIFY(TempFile(m_baConf));
        TrdDeviceManage manager(nullptr);
        const QList<stPrinterInfo> whole = manager.GetPrinterInfo(true);
        QCOMPARE(whole.size(), 3);
        for (int cut = 0; cut <= m_baConf.size(); ++cut) {
            QVERIFY(TempFile(m_baConf.left(cut)));
            const QList<stPrinterInfo> part = manager.GetPrinterInfo(true);
            QVERIFY2(part.size() <= whole.size() &&
                         Describe(part) == Describe(whole.mid(0, part.size())),
                     qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(Describe(part))));
        }
    }

    // Replaced by renames while it is read, as the scheduler replaces it: every read sees one of
    // the two versions whole.
    void replacedWhileRead() {
        const QByteArray a = m_baConf;
        const QByteArray b = Block("Printer", "Side", "socket://127.0.9.72:9100") +
                             Block("Printer", "Front", "socket://127.0.9.73");
        QVERIFY(TempFile(a));
        TrdDeviceManage manager(nullptr);
        const QString wantA = Describe(manager.GetPrinterInfo(true));
        QVERIFY(TempFile(b));
        const QString wantB = Describe(manager.GetPrinterInfo(true));
        QVERIFY(wantA != wantB);

        std::atomic<bool> stop{false};
        std::atomic<int> writes{0};
        std::thread writer([&] {
            for (int i = 0; !stop; ++i) {
                if (WriteAtomically(m_strConf, i % 2 ? a : b))
                    ++writes;
            }
        });
        QStringList bad;
        for (int i = 0; i < 300 && bad.isEmpty(); ++i) {
            const QString got = Describe(manager.GetPrinterInfo(true));
            if (got != wantA && got != wantB)
                bad << got;
        }
        stop = true;
        writer.join();
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
        QVERIFY(writes > 10);
    }

    // The real service while printers.conf cannot be read: the backup stands in, so neither
    // the status files nor the list file change; a configuration replaced over and over with
    // the same content changes nothing either. With both files unreadable the printers go, and
    // they come back with the file.
    void unreadableUnderTheService() {
        ServiceRig rig;
        SimPrinter one(QStringLiteral("127.0.9.74"));
        SimPrinter two(QStringLiteral("127.0.9.75"));
        const QStringList state = {QStringLiteral("std-status 2")};
        QVERIFY2(rig.Start({
                     {&one, QStringLiteral("conf_one"), state, false},
                     {&two, QStringLiteral("conf_two"), state, false},
                 }),
                 qPrintable(rig.Error()));
        QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
        const QStringList names = {QStringLiteral("conf_one"), QStringLiteral("conf_two")};
        for (const QString& n : names)
            QVERIFY2(ServiceProcess::WaitForFile(rig.StatusPath(n), 60000), qPrintable(rig.Why()));
        // Replies that never change: each file is written a second time with the second reply
        // (nothing is remembered from the first one), then left alone.
        for (const QString& n : names) {
            const QByteArray asked = "try to connect " + n.toUtf8() + "\n";
            QVERIFY2(WaitUntil([&] { return rig.ServiceLog().count(asked) >= 3; }, 90000),
                     qPrintable(rig.Why()));
        }

        // The scheduler stops (as it does when the machine shuts down); its files stay.
        const QString conf = rig.Cups().PrintersConf();
        const QByteArray content = rig.ReadFile(conf);
        rig.Cups().Stop();
        auto snapshot = [&] {
            QStringList s;
            for (const QString& n : names)
                s << QString::number(Inode(rig.StatusPath(n)));
            s << QString::fromLatin1(rig.ReadFile(rig.ListPath()));
            s << QString::number(QFileInfo(rig.ListPath()).lastModified().toMSecsSinceEpoch());
            return s;
        };
        const QStringList before = snapshot();
        QVERIFY(!before.contains(QStringLiteral("0")));

        // printers.conf unreadable (a link to nowhere), its backup there: three passes.
        QVERIFY(WriteAtomically(conf + QStringLiteral(".O"), content));
        QVERIFY(QFile::remove(conf));
        QVERIFY(QFile::link(m_dir.path() + QStringLiteral("/nowhere"), conf));
        QTest::qWait(16000);
        QVERIFY2(snapshot() == before, qPrintable(snapshot().join('|') + QStringLiteral("\n") +
                                                  before.join('|') + rig.Why()));

        // Replaced again and again with the same content: still nothing changes.
        QVERIFY(QFile::remove(conf));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop)
                WriteAtomically(conf, content);
        });
        QTest::qWait(16000);
        stop = true;
        writer.join();
        QCOMPARE(snapshot(), before);

        // Neither readable: no printers, their files go.
        QVERIFY(QFile::remove(conf));
        QVERIFY(QFile::remove(conf + QStringLiteral(".O")));
        for (const QString& n : names)
            QVERIFY2(WaitUntil([&] { return !QFile::exists(rig.StatusPath(n)); }, 30000),
                     qPrintable(rig.Why()));
        // Back: the printers and their files return.
        QVERIFY(WriteAtomically(conf, content));
        for (const QString& n : names)
            QVERIFY2(ServiceProcess::WaitForFile(rig.StatusPath(n), 60000), qPrintable(rig.Why()));
        QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
        QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
        QVERIFY2(rig.StrayFiles().isEmpty(), qPrintable(rig.StrayFiles().join(' ')));
        // The service never wrote into the scheduler's directory.
        QVERIFY(!QFile::exists(rig.Cups().ServerRoot() + QStringLiteral("/printers.conf.N.tmp")));
    }

private:
    bool TempFile(const QByteArray& data) { return WriteAtomically(m_strConf, data); }
};

QTEST_GUILESS_MAIN(TestFaultsCupsConf)
#include "test_faults_cupsconf.moc"
