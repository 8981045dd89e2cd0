// The install root misbehaving under the real service and tool: missing at start, status files
// deleted, replaced by directories or symbolic links, written by someone else, the heartbeat,
// list and temporary files replaced by links to files outside the root, and the root read-only
// or full (a small tmpfs; skipped where mounting is not permitted). Nothing outside the root is
// ever written, a status file is never left half written, and every row comes back right.
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

ino_t Inode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

bool IsLink(const QString& path) {
    return QFileInfo(path).isSymLink();
}

// A file outside the install root that a link inside it points at.
struct stSentinel {
    QString strPath;
    QByteArray baContent;
    QFile::Permissions perms;

    bool Unchanged() const {
        QFile file(strPath);
        const QFile::Permissions mask = ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        return file.open(QIODevice::ReadOnly) && file.readAll() == baContent &&
               (file.permissions() & mask) == perms;
    }
};

// A tmpfs of its own, unmounted at the end.
class TmpfsMount {
public:
    explicit TmpfsMount(const QString& dir) : m_strDir(dir) {
        m_bMounted = ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0,
                             "size=1m,mode=0755") == 0;
    }
    ~TmpfsMount() {
        if (m_bMounted)
            ::umount2(QFile::encodeName(m_strDir).constData(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    bool SetReadOnly(bool bReadOnly) {
        return ::mount(nullptr, QFile::encodeName(m_strDir).constData(), nullptr,
                       MS_REMOUNT | (bReadOnly ? MS_RDONLY : 0), "size=1m,mode=0755") == 0;
    }

private:
    QString m_strDir;
    bool m_bMounted = false;
};

} // namespace

class TestFaultsInstallRoot : public QObject {
    Q_OBJECT

private slots:
    void filesUnderTheService();
    void readOnlyAndFull();
};

void TestFaultsInstallRoot::filesUnderTheService() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // The root does not exist yet: the service makes what it needs.
    rig.SetRoot(rig.Root() + QStringLiteral("not/yet/there/"));

    SimPrinter std(QStringLiteral("127.0.9.80"));
    SimPrinter frame(QStringLiteral("127.0.9.81"));
    const QString stdName = QStringLiteral("root_std");
    const QString frameName = QStringLiteral("KP4410_root");
    QVERIFY2(rig.AddPrinter({&std,
                             stdName,
                             {QStringLiteral("std-status 2"), QStringLiteral("supply 0x1000=7500")},
                             false}),
             qPrintable(rig.Error()));
    QVERIFY2(
        rig.AddPrinter(
            {&frame, frameName, {QStringLiteral("status 3"), QStringLiteral("toner 60")}, true}),
        qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(rig.StartTool(), qPrintable(rig.Error()));
    const QString stdPath = rig.StatusPath(stdName);
    QVERIFY2(ServiceProcess::WaitForFile(stdPath, 60000), qPrintable(rig.Why()));
    QVERIFY2(ServiceProcess::WaitForFile(rig.StatusPath(frameName), 60000), qPrintable(rig.Why()));
    QVERIFY(QFile::exists(rig.ListPath()));
    QVERIFY(QFile::exists(rig.CfgDir() + QStringLiteral("service.hb")));
    QVERIFY2(WaitUntil([&] { return rig.LastRow(stdName).bFound; }, 60000), qPrintable(rig.Why()));
    auto current = [&] {
        std.Pump();
        return rig.ReadFile(stdPath) == std.LastReply() && !IsLink(stdPath);
    };
    // The state the user sees for the older-protocol printer, for each state used below.
    auto rowOf = [&] { return rig.LastRow(stdName).strStatus; };
    QVERIFY2(WaitUntil(current, 30000), qPrintable(rig.Why()));
    QVERIFY2(WaitUntil([&] { return rowOf() != QStringLiteral("脱机"); }, 30000),
             qPrintable(rig.Why()));
    const QString busyRow = rowOf();

    // Deleted: written again.
    QVERIFY(QFile::remove(stdPath));
    QVERIFY2(WaitUntil(current, 30000), "a deleted status file never came back");

    // Replaced by a directory with something in it: left alone, written again once it is gone.
    QVERIFY(QFile::remove(stdPath));
    QVERIFY(QDir().mkpath(stdPath));
    QVERIFY(ServiceRig::WriteFile(stdPath + QStringLiteral("/keep"), "keep"));
    QTest::qWait(5000);
    QCOMPARE(rig.ReadFile(stdPath + QStringLiteral("/keep")), QByteArray("keep"));
    QVERIFY(QDir(stdPath).removeRecursively());
    QVERIFY2(WaitUntil(current, 30000), "the status file never came back after the directory");

    // Links into the outside world: nothing is written through them.
    stSentinel sentinel{outside.path() + QStringLiteral("/sentinel"), "outside, keep\n",
                        QFile::ReadOwner | QFile::WriteOwner};
    QVERIFY(ServiceRig::WriteFile(sentinel.strPath, sentinel.baContent));
    QVERIFY(QFile::setPermissions(sentinel.strPath, sentinel.perms));
    QVERIFY(sentinel.Unchanged());

    // The status file a link: the next change of the printer replaces the link.
    QVERIFY(QFile::remove(stdPath));
    QVERIFY(QFile::link(sentinel.strPath, stdPath));
    QTest::qWait(3000);
    QVERIFY(std.Command(QStringLiteral("std-status 0")));
    QVERIFY2(WaitUntil(current, 30000), "the status file stayed a link");
    QVERIFY(sentinel.Unchanged());

    // The service's temporary file for the next write a link.
    const QString tempPath = rig.CfgDir() + QLatin1Char('.') + stdName + QStringLiteral(".dat.tmp");
    QVERIFY(QFile::link(sentinel.strPath, tempPath));
    QVERIFY(std.Command(QStringLiteral("std-status 2")));
    QVERIFY2(WaitUntil(current, 30000), "no status written past a linked temporary file");
    QVERIFY2(sentinel.Unchanged(), "written through the temporary file's link");
    QVERIFY2(WaitUntil([&] { return rowOf() == busyRow; }, 30000), qPrintable(rig.Why()));

    // The heartbeat a link: passes go by.
    const QString hbPath = rig.CfgDir() + QStringLiteral("service.hb");
    QVERIFY(QFile::remove(hbPath));
    QVERIFY(QFile::link(sentinel.strPath, hbPath));
    QTest::qWait(11000);
    QVERIFY2(sentinel.Unchanged(), "the heartbeat was written through a link");

    // The list file a link, and a queue added so the list is written.
    QVERIFY(QFile::remove(rig.ListPath()));
    QVERIFY(QFile::link(sentinel.strPath, rig.ListPath()));
    SimPrinter third(QStringLiteral("127.0.9.83"));
    QVERIFY2(rig.AddPrinter(
                 {&third, QStringLiteral("root_third"), {QStringLiteral("std-status 2")}, false}),
             qPrintable(rig.Error()));
    QVERIFY2(
        WaitUntil([&] { return rig.ReadFile(rig.ListPath()).contains("root_third"); }, 30000) ||
            !sentinel.Unchanged(),
        qPrintable(rig.Why()));
    QVERIFY2(sentinel.Unchanged(), "the list file was written through a link");
    QVERIFY(!IsLink(rig.ListPath()));
    QVERIFY(ServiceProcess::WaitForFile(rig.StatusPath(QStringLiteral("root_third")), 60000));

    // Written by someone else: the printer's next change puts its own reply back.
    QVERIFY(ServiceRig::WriteFile(stdPath, QByteArray(40, '\xEE')));
    QVERIFY(std.Command(QStringLiteral("std-status 0")));
    QVERIFY2(WaitUntil(current, 30000), "a foreign write was never replaced");
    QVERIFY(std.Command(QStringLiteral("std-status 2")));
    QVERIFY2(WaitUntil(current, 30000), qPrintable(rig.Why()));
    QVERIFY2(WaitUntil([&] { return rowOf() == busyRow; }, 30000), qPrintable(rig.Why()));

    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.ToolRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
    QVERIFY2(rig.StrayFiles().isEmpty(), qPrintable(rig.StrayFiles().join(' ')));
}

void TestFaultsInstallRoot::readOnlyAndFull() {
    QTemporaryDir mnt;
    QVERIFY(mnt.isValid());
    TmpfsMount tmpfs(mnt.path());
    if (!tmpfs.Mounted())
        QSKIP("mounting a tmpfs is not permitted here");
    ServiceRig rig; // after the mount, so it ends before the unmount
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));
    rig.SetRoot(mnt.path() + QLatin1Char('/'));
    SimPrinter std(QStringLiteral("127.0.9.84"));
    QVERIFY(std.Start({QStringLiteral("std-status 2"), QStringLiteral("supply 0x1000=5000")}));
    const QString name = QStringLiteral("tmpfs_std");
    QVERIFY2(rig.AddQueue(name, std.Address(), false), qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    const QString path = rig.StatusPath(name);
    QVERIFY2(ServiceProcess::WaitForFile(path, 60000), qPrintable(rig.Why()));
    const ino_t first = Inode(path);
    QVERIFY2(WaitUntil([&] { return Inode(path) != first; }, 60000), qPrintable(rig.Why()));
    auto current = [&] {
        std.Pump();
        return rig.ReadFile(path) == std.LastReply();
    };
    QVERIFY(WaitUntil(current, 30000));

    // Read-only: the old file stays whole while the printer changes; back to writable, the new
    // reply is written.
    // (Printing, so that the service keeps asking: a ready printer is asked only while its
    // queue prints.)
    QVERIFY(tmpfs.SetReadOnly(true));
    const QByteArray before = rig.ReadFile(path);
    QVERIFY(std.Command(QStringLiteral("std-status 16")));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 6000) {
        QCOMPARE(rig.ReadFile(path), before);
        QTest::qWait(50);
    }
    QVERIFY(tmpfs.SetReadOnly(false));
    QVERIFY2(WaitUntil(current, 30000), qPrintable(rig.Why()));

    // Full: the same, and the file is never left empty or cut short.
    const QString filler = mnt.path() + QStringLiteral("/filler");
    {
        QFile file(filler);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (file.write(block) == block.size() && file.flush()) {
        }
    }
    const QByteArray full = rig.ReadFile(path);
    QVERIFY(std.Command(QStringLiteral("std-status 2")));
    timer.restart();
    while (timer.elapsed() < 6000) {
        QCOMPARE(rig.ReadFile(path), full);
        QTest::qWait(50);
    }
    QVERIFY(QFile::remove(filler));
    QVERIFY2(WaitUntil(current, 30000), qPrintable(rig.Why()));
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
    rig.StopService();
}

QTEST_GUILESS_MAIN(TestFaultsInstallRoot)
#include "test_faults_installroot.moc"
