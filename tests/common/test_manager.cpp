/*
 * Drives TrdDeviceManage against a temporary root and a temporary CUPS server root, whose
 * printers.conf and ppd/<queue>.ppd files the tests write. Init hands the manager a list to fill;
 * RunPass(true) is the first pass and RunPass(false) a later one that compares the queues again.
 * Most tests turn workers off, so only the list, the per-queue .dat files in the configuration
 * directory and the list file are examined. Status 5 written into a bundle marks it: it survives a
 * pass that keeps the bundle and returns to the default 2 when the bundle is rebuilt. Files under
 * both roots persist between tests.
 */
#include "paths.h"
#include "printerinfo.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A failed open marks the running test failed and returns from this helper only; the truncate
// makes each call replace the file.
void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Only the model name is given; the manager takes it as the queue's type, as the enType check
// shows.
QByteArray Ppd(const char* model) {
    return QByteArray("*PPD-Adobe: \"4.3\"\n*ModelName: \"") + model + "\"\n";
}

// One printers.conf queue with its name and device URI; joined blocks give several queues in
// order.
QByteArray Block(const char* name, const char* uri) {
    return QByteArray("<Printer ") + name + ">\nDeviceURI " + uri + "\nState Idle\n</Printer>\n";
}
} // namespace

class TestManager : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_root;
    QTemporaryDir m_cups;
    QList<stPrinterManager> m_list;

    void SetQueues(const QByteArray& conf) { WriteFile(m_cups.path() + "/printers.conf", conf); }

private slots:
    void initTestCase() {
        qputenv("QUORIN_Q381_ROOT", m_root.path().toLocal8Bit());
        qputenv("CUPS_SERVERROOT", m_cups.path().toLocal8Bit());
        // PPD files go with queues by name: A.ppd belongs to queue A.
        WriteFile(m_cups.path() + "/ppd/A.ppd", Ppd("Quorin KP4410"));
        WriteFile(m_cups.path() + "/ppd/B.ppd", Ppd("Quorin KP5510 Pro"));
    }

    // InitStPrinterState resets the status to 2 and empties lists, counts and toner.
    // GetInitPrinterList wraps each info in order with that default state and bNeedStatus false.
    void records() {
        stPrinterState state;
        state.enCurrentStatus = 8;
        state.listError = {1};
        state.dwRemainingToner = 5;
        InitStPrinterState(state);
        QCOMPARE(state.enCurrentStatus, 2);
        QVERIFY(state.listError.isEmpty() && state.listWarning.isEmpty());
        QCOMPARE(state.iNumberOfError + state.iNumberOfWarning, 0);
        QCOMPARE(state.dwRemainingToner, quint64(0));

        QList<stPrinterInfo> infos;
        for (int i = 0; i < 3; ++i) {
            stPrinterInfo info;
            info.strName = QString("q%1").arg(i);
            info.strURI = QString("socket://127.0.92.%1").arg(i);
            infos << info;
        }
        const QList<stPrinterManager> bundles = TrdDeviceManage::GetInitPrinterList(infos);
        QCOMPARE(bundles.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(bundles.at(i).stInfo == infos.at(i));
            QVERIFY(!bundles.at(i).bNeedStatus);
            QCOMPARE(bundles.at(i).stState.enCurrentStatus, 2);
        }
        QVERIFY(TrdDeviceManage::GetInitPrinterList({}).isEmpty());
        // The URI model of row 1 is compared against raw URI text: a real space does not match.
        QVERIFY(!QStringLiteral("Quorin/KP5510 Pro?serial=1")
                     .contains(c_stModelInfoList[0].strURIModel));
    }

    // The heartbeat is exactly 25 bytes, a bracketed timestamp with milliseconds and no newline.
    // After a 20 ms wait a second write replaces it, so the size stays 25 and the text differs.
    void heartbeatExactForm() {
        TrdDeviceManage manager;
        manager.WriteHeartbeat();
        QFile f(QuorinPaths::HeartbeatFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray first = f.readAll();
        f.close();
        QCOMPARE(first.size(), 25);
        QVERIFY2(
            QRegularExpression("^\\[\\d{4}-\\d{2}-\\d{2} [0-2]\\d:[0-5]\\d:[0-5]\\d\\.\\d{3}\\]$")
                .match(QString::fromLatin1(first))
                .hasMatch(),
            first.constData());
        QTest::qWait(20);
        manager.WriteHeartbeat();
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray second = f.readAll();
        QCOMPARE(second.size(), 25);
        QVERIFY(second != first);
    }

    void firstPassWithoutQueues() {
        SetQueues("");
        // A status file that belongs to no queue; with no queue change on the first pass it
        // survives, and it is removed at the end so later tests start without it.
        WriteFile(QuorinPaths::CfgDir() + "old.dat", "x");
        TrdDeviceManage manager;
        manager.Init(&m_list);
        manager.RunPass(true);
        QVERIFY(m_list.isEmpty());
        QCOMPARE(manager.StatusWorkerCount(), 0);
        // Nothing changed: no status file is deleted, but the first pass writes the list file.
        QVERIFY(QFile::exists(QuorinPaths::CfgDir() + "old.dat"));
        QSettings ini(QuorinPaths::PrinterListFile(), QSettings::IniFormat);
        QCOMPARE(ini.value("Main/Count").toInt(), 0);
        QFile::remove(QuorinPaths::CfgDir() + "old.dat");
    }

    void staleStatusFilesFollowExactNames() {
        SetQueues(Block("A", "usb://Quorin/KP4410?serial=AB12"));
        const QString cfg = QuorinPaths::CfgDir();
        // Only regular files named exactly <queue>.dat for a queue not in the list are deleted:
        // a.dat differs from A in case and B has no queue, so both go. A.dat stays, A.dat.bak and
        // notes.txt do not end in .dat, and the directory and the symbolic link named .dat are
        // left.
        for (const char* name : {"A.dat", "a.dat", "B.dat", "A.dat.bak", "notes.txt"})
            WriteFile(cfg + name, "x");
        QDir(cfg).mkpath("dir.dat");
        QVERIFY(QFile::link(cfg + "notes.txt", cfg + "link.dat"));

        QList<stPrinterManager> list;
        TrdDeviceManage manager;
        manager.Init(&list);
        manager.SetWorkersEnabled(false); // the list alone is examined
        manager.RunPass(true);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).stInfo.strName, QStringLiteral("A"));
        // A queue found by a pass gets bNeedStatus set, unlike the bundles GetInitPrinterList
        // makes.
        QVERIFY(list.at(0).bNeedStatus);

        QVERIFY(QFile::exists(cfg + "A.dat"));
        QVERIFY(!QFile::exists(cfg + "a.dat"));
        QVERIFY(!QFile::exists(cfg + "B.dat"));
        QVERIFY(QFile::exists(cfg + "A.dat.bak"));
        QVERIFY(QFileInfo(cfg + "dir.dat").isDir());
        QVERIFY(QFileInfo(cfg + "link.dat").isSymLink());
    }

    void whatCountsAsChange_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("rebuilt");
        const QByteArray a = Block("A", "socket://127.0.91.1:9100");
        const QByteArray b = Block("B", "socket://127.0.91.3:9100");
        QTest::newRow("same") << a << a << false;
        // A changed URI, even only its port, rebuilds the first bundle; adding or removing a later
        // queue does not.
        QTest::newRow("new host address") << a << Block("A", "socket://127.0.91.2:9100") << true;
        QTest::newRow("new port only in URI")
            << a << Block("A", "socket://127.0.91.1:9101") << true;
        // The list changes, but not the first queue: it keeps its printer's state.
        QTest::newRow("another queue added") << a << a + b << false;
        QTest::newRow("another queue removed") << a + b << a << false;
    }
    void whatCountsAsChange() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, rebuilt);
        SetQueues(before);
        QList<stPrinterManager> list;
        TrdDeviceManage manager;
        manager.Init(&list);
        manager.SetWorkersEnabled(false); // the list alone is examined
        manager.RunPass(true);
        QVERIFY(!list.isEmpty());
        for (auto& bundle : list)
            bundle.stState.enCurrentStatus = 5;
        SetQueues(after);
        manager.RunPass(false);
        QCOMPARE(list.at(0).stState.enCurrentStatus, rebuilt ? 2 : 5);
        // A queue new at its index starts from the default status.
        for (int i = 1; i < list.size(); ++i)
            QCOMPARE(list.at(i).stState.enCurrentStatus, 2);
    }

    void modelOrTypeChangeAloneIsNoChange() {
        SetQueues(Block("A", "socket://127.0.91.1:9100"));
        QList<stPrinterManager> list;
        TrdDeviceManage manager;
        manager.Init(&list);
        manager.SetWorkersEnabled(false); // the list alone is examined
        manager.RunPass(true);
        QCOMPARE(list.size(), 1);
        list[0].stState.enCurrentStatus = 5;
        // Only the case of the model name changes. The bundle keeps its state, and its stored type
        // keeps the old text, so the type is not refreshed without a rebuild.
        WriteFile(m_cups.path() + "/ppd/A.ppd", Ppd("quorin kp4410"));
        manager.RunPass(false);
        QCOMPARE(list.at(0).stState.enCurrentStatus, 5);
        QCOMPARE(list.at(0).stInfo.enType, QStringLiteral("Quorin KP4410"));
        // The original PPD is restored for later tests.
        WriteFile(m_cups.path() + "/ppd/A.ppd", Ppd("Quorin KP4410"));
    }

    void shrinkingDeletesRemovedQueuesFile() {
        SetQueues(Block("A", "socket://127.0.91.1") + Block("B", "socket://127.0.91.2"));
        const QString cfg = QuorinPaths::CfgDir();
        QList<stPrinterManager> list;
        TrdDeviceManage manager;
        manager.Init(&list);
        manager.SetWorkersEnabled(false); // the list alone is examined
        manager.RunPass(true);
        QCOMPARE(list.size(), 2);
        WriteFile(cfg + "A.dat", "a");
        WriteFile(cfg + "B.dat", "b");
        // Dropping queue B deletes B.dat, keeps A.dat and rewrites the list file with count 1.
        SetQueues(Block("A", "socket://127.0.91.1"));
        manager.RunPass(false);
        QCOMPARE(list.size(), 1);
        QVERIFY(QFile::exists(cfg + "A.dat"));
        QVERIFY(!QFile::exists(cfg + "B.dat"));
        QSettings ini(QuorinPaths::PrinterListFile(), QSettings::IniFormat);
        QCOMPARE(ini.value("Main/Count").toInt(), 1);
    }

    void unreadableConfigurationEmptiesTheList() {
        SetQueues(Block("A", "socket://127.0.91.1"));
        QList<stPrinterManager> list;
        TrdDeviceManage manager;
        manager.Init(&list);
        manager.SetWorkersEnabled(false); // the list alone is examined
        manager.RunPass(true);
        QCOMPARE(list.size(), 1);
        WriteFile(QuorinPaths::CfgDir() + "A.dat", "a");
        // A missing printers.conf is read as no queues: the list empties, and A.dat, now without a
        // queue, is deleted.
        QFile::remove(m_cups.path() + "/printers.conf");
        manager.RunPass(false);
        QVERIFY(list.isEmpty());
        QVERIFY(!QFile::exists(QuorinPaths::CfgDir() + "A.dat"));
    }
};

QTEST_GUILESS_MAIN(TestManager)
#include "test_manager.moc"
