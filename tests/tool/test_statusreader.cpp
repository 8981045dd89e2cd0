// The tool's status reader against real status files in a temporary install root, and its
// cancel passed on to a private CUPS scheduler.
#include "paths.h"
#include "printingqueue.h"
#include "statusfiles.h"
#include "tempinstallroot.h"
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QDir>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

using namespace ToolTest;

namespace {
stPrinterManager Bundle(const QString& name, const QString& model) {
    stPrinterManager bundle;
    bundle.stInfo.strName = name;
    bundle.stInfo.enType = model;
    bundle.stInfo.iConnectType = CONNECT_TYPE_NETWORK;
    bundle.stInfo.strPort = QStringLiteral("127.0.0.40");
    bundle.stInfo.strURI = QStringLiteral("socket://127.0.0.40:9100");
    return bundle;
}

stPrinterState StateAt(const QList<stPrinterManager>& list, int i) {
    QMutexLocker lock(&SharedListMutex());
    return list.at(i).stState;
}

// The queue "Office" (a model of its own protocol) in a list served by a status reader, with a
// spy on the reader's update signal and the queue's status file.
struct stOffice {
    QList<stPrinterManager> list{Bundle("Office", "Quorin KP3300")};
    TrdGetPrinterStatus reader;
    const bool bInit = (reader.Init(0, &list), true);
    QSignalSpy spy{&reader, &TrdGetPrinterStatus::SgnUpdatePrinterStatus};
    const QString path = QuorinPaths::StatusFile("Office");
};

const QDateTime c_dtOld = QDateTime::fromSecsSinceEpoch(1700000000);
} // namespace

class TestStatusReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        QVERIFY(m_pRoot->Apply());
    }
    void cleanup() {
        SetLogEnable(false);
        m_pRoot.reset();
    }

    void unchangedFileIsNotReadAgain() {
        stOffice o;
        QVERIFY(WriteFile(o.path, StandardRecord(0, {}, {}, 8537), c_dtOld));

        o.reader.RunCycle();
        QCOMPARE(o.spy.count(), 1);
        QCOMPARE(o.spy.at(0).at(0).toInt(), 0);
        QCOMPARE(StateAt(o.list, 0).enCurrentStatus, 3);
        QCOMPARE(StateAt(o.list, 0).dwRemainingToner, quint64(8537));

        // New content behind the old modification time stays unseen: the file is not read.
        QVERIFY(WriteFile(o.path, StandardRecord(16, {0x1200}, {}, 100), c_dtOld));
        for (int i = 0; i < 3; ++i)
            o.reader.RunCycle();
        QCOMPARE(o.spy.count(), 1);
        QCOMPARE(StateAt(o.list, 0).enCurrentStatus, 3);
        QCOMPARE(o.reader.GetPrinterStatusFile("Office", false), 1);
    }

    void sameContentNewTimeIsDecodedWithoutSignal() {
        stOffice o;
        QVERIFY(WriteFile(o.path, StandardRecord(0, {}, {0x110D}, 5000), c_dtOld));
        o.reader.RunCycle();
        QCOMPARE(o.spy.count(), 1);

        // A mark in a field the decode rewrites shows whether the file was decoded again.
        {
            QMutexLocker lock(&SharedListMutex());
            o.list[0].stState.strFWVersion = QStringLiteral("mark");
        }
        QVERIFY(SetMTime(o.path, c_dtOld.addSecs(10)));
        o.reader.RunCycle();
        QCOMPARE(StateAt(o.list, 0).strFWVersion, QStringLiteral("1.0"));
        QCOMPARE(o.spy.count(), 1);
    }

    void firmwareTextChangeUpdatesListWithoutSignal() {
        stOffice o;
        QVERIFY(WriteFile(o.path, StandardRecord(0, {}, {}, 5000, "1.0"), c_dtOld));
        o.reader.RunCycle();
        QVERIFY(WriteFile(o.path, StandardRecord(0, {}, {}, 5000, "2.07"), c_dtOld.addSecs(5)));
        o.reader.RunCycle();
        QCOMPARE(StateAt(o.list, 0).strFWVersion, QStringLiteral("2.07"));
        QCOMPARE(o.spy.count(), 1);
    }

    // The family follows the queue's model (the list's "Model"), never its name.
    void familyDecidedByModel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("status");
        QTest::addColumn<quint64>("toner");
        QTest::addColumn<QList<int>>("warnings");

        QTest::newRow("family model, plain queue name")
            << "Office"
            << "Quorin KP4410" << ZRList(1, 2, 0, 0x110D, 85) << 8 << quint64(85) << QList<int>{11};
        QTest::newRow("family model KP5510 Pro")
            << "Quorin_KP5510_Pro"
            << "Quorin KP5510 Pro" << ZRList(1, 0, 0, 0, 40) << 3 << quint64(40) << QList<int>{};
        QTest::newRow("other model, family-like queue name")
            << "Quorin_KP4410"
            << "Quorin KP3300" << StandardRecord(16, {}, {0x110D}, 8537) << 8 << quint64(8537)
            << QList<int>{11};
        QByteArray longFile = StandardRecord(0, {}, {}, 1234);
        longFile.append(QByteArray(5000, '\xA5'));
        QTest::newRow("file longer than any reply")
            << "Long"
            << "Quorin KP3300" << longFile << 3 << quint64(1234) << QList<int>{};
    }
    void familyDecidedByModel() {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QByteArray, content);
        QFETCH(int, status);
        QFETCH(quint64, toner);
        QFETCH(QList<int>, warnings);
        QList<stPrinterManager> list{Bundle(name, model)};
        TrdGetPrinterStatus reader;
        reader.Init(0, &list);
        QVERIFY(WriteFile(QuorinPaths::StatusFile(name), content, c_dtOld));
        reader.RunCycle();
        const stPrinterState state = StateAt(list, 0);
        QCOMPARE(state.enCurrentStatus, status);
        QCOMPARE(state.dwRemainingToner, toner);
        QCOMPARE(state.listWarning, warnings);
    }

    void undecodableInputNeverCrashes_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("content");
        QByteArray noise(64 * 1024, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        QTest::newRow("empty, standard") << "Quorin KP3300" << QByteArray();
        QTest::newRow("empty, family") << "Quorin KP4410" << QByteArray();
        QTest::newRow("truncated record")
            << "Quorin KP3300" << StandardRecord(0, {}, {}, 1).left(30);
        QTest::newRow("noise, standard") << "Quorin KP3300" << noise;
        QTest::newRow("noise, family") << "Quorin KP4410" << noise;
        QTest::newRow("all 0xFF, family") << "Quorin KP4410" << QByteArray(2100, '\xFF');
    }
    void undecodableInputNeverCrashes() {
        QFETCH(QString, model);
        QFETCH(QByteArray, content);
        QList<stPrinterManager> list{Bundle("Junk", model)};
        TrdGetPrinterStatus reader;
        reader.Init(0, &list);
        QVERIFY(WriteFile(QuorinPaths::StatusFile("Junk"), content, c_dtOld));
        reader.RunCycle();
        const stPrinterState state = StateAt(list, 0);
        QVERIFY(state.enCurrentStatus >= 0 && state.enCurrentStatus <= 12);
        for (int e : state.listError)
            QVERIFY(e >= 0 && e <= 49);
        for (int w : state.listWarning)
            QVERIFY(w >= 0 && w <= 49);
    }

    // A missing file means the service removed it after its own failed requests: off-line at
    // the first cycle. A file that is there but does not decode counts one failure each time
    // it is read: nothing visible changes for ten cycles, the eleventh shows off-line. Either
    // way the signal comes only when the printer was not off-line already.
    void failedReadsGoOffLine_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("startStatus");
        QTest::addColumn<QList<int>>("startWarnings");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<int>("cycles");
        QTest::newRow("missing, was ready") << false << 3 << QList<int>{} << true << 1;
        QTest::newRow("missing, was off-line with a warning")
            << false << 2 << QList<int>{11} << true << 1;
        QTest::newRow("missing, was off-line") << false << 2 << QList<int>{} << false << 1;
        QTest::newRow("undecodable, was ready") << true << 3 << QList<int>{} << true << 11;
        QTest::newRow("undecodable, was off-line with a warning")
            << true << 2 << QList<int>{11} << true << 11;
        QTest::newRow("undecodable, was off-line") << true << 2 << QList<int>{} << false << 11;
    }
    void failedReadsGoOffLine() {
        QFETCH(bool, present);
        QFETCH(int, startStatus);
        QFETCH(QList<int>, startWarnings);
        QFETCH(bool, signalled);
        QFETCH(int, cycles);
        stPrinterManager bundle = Bundle("Gone", "Quorin KP3300");
        bundle.stState.enCurrentStatus = startStatus;
        bundle.stState.listWarning = startWarnings;
        QList<stPrinterManager> list{bundle};
        TrdGetPrinterStatus reader;
        reader.Init(0, &list);
        QSignalSpy spy(&reader, &TrdGetPrinterStatus::SgnUpdatePrinterStatus);
        const QString path = QuorinPaths::StatusFile("Gone");
        // Rewritten before every cycle, so that every cycle reads it.
        auto rewrite = [&](int i) {
            return !present || WriteFile(path, QByteArray(), c_dtOld.addSecs(i));
        };
        for (int i = 1; i < cycles; ++i) {
            QVERIFY(rewrite(i));
            reader.RunCycle();
            QCOMPARE(StateAt(list, 0).enCurrentStatus, startStatus);
            QCOMPARE(StateAt(list, 0).listWarning, startWarnings);
        }
        QCOMPARE(spy.count(), 0);
        QVERIFY(rewrite(cycles));
        reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 2);
        QVERIFY(StateAt(list, 0).listWarning.isEmpty());
        QCOMPARE(StateAt(list, 0).iConnectFailCount, 0);
        QCOMPARE(spy.count(), signalled ? 1 : 0);
    }

    // A file that reappears with the modification time it had before is read anyway while
    // the printer shows off-line.
    void offLinePrinterReadsOldFileAgain() {
        QList<stPrinterManager> list{Bundle("Back", "Quorin KP3300")};
        TrdGetPrinterStatus reader;
        reader.Init(0, &list);
        const QString path = QuorinPaths::StatusFile("Back");
        const QByteArray content = StandardRecord(0, {}, {}, 7000);
        QVERIFY(WriteFile(path, content, c_dtOld));
        reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 3);

        QVERIFY(QFile::remove(path));
        for (int i = 0; i < 11; ++i)
            reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 2);
        QVERIFY(WriteFile(path, content, c_dtOld));
        QSignalSpy spy(&reader, &TrdGetPrinterStatus::SgnUpdatePrinterStatus);
        reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 3);
        QCOMPARE(spy.count(), 1);

        // The same when the bundle was reset to off-line (a list rebuild) while the file
        // kept its time: the unchanged file is read because the printer shows off-line.
        {
            QMutexLocker lock(&SharedListMutex());
            InitStPrinterState(list[0].stState);
        }
        reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 3);
        QCOMPARE(StateAt(list, 0).dwRemainingToner, quint64(7000));
    }

    // A reader whose index lies beyond the list waits; a bundle now holding another queue is
    // never written.
    void indexBeyondListAndForeignBundleUntouched() {
        QList<stPrinterManager> list{Bundle("First", "Quorin KP3300")};
        TrdGetPrinterStatus reader;
        reader.Init(1, &list);
        QSignalSpy spy(&reader, &TrdGetPrinterStatus::SgnUpdatePrinterStatus);
        QVERIFY(
            WriteFile(QuorinPaths::StatusFile("Second"), StandardRecord(0, {}, {}, 10), c_dtOld));
        reader.RunCycle();
        QCOMPARE(spy.count(), 0);
        {
            QMutexLocker lock(&SharedListMutex());
            list.append(Bundle("Second", "Quorin KP3300"));
        }
        reader.RunCycle();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(StateAt(list, 1).enCurrentStatus, 3);
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 2);
    }

    // Printing (8) turning to cancelling (6) cancels the queue's job in CUPS once; the queue
    // name holds shell metacharacters and reaches `cancel` unchanged.
    void cancellingPrinterCancelsQueueOnce() {
        PrintingQueue printing;
        const QString queue = QStringLiteral("k$(id)");
        QVERIFY2(printing.Start(queue, QStringLiteral("127.0.0.80")), qPrintable(printing.Error()));
        printing.Cups().ApplyToThisProcess();

        SetLogEnable(true);
        QList<stPrinterManager> list{Bundle(queue, "Quorin KP3300")};
        TrdGetPrinterStatus reader;
        reader.Init(0, &list);
        const QString path = QuorinPaths::StatusFile(queue);
        QVERIFY(WriteFile(path, StandardRecord(16, {}, {}, 5000), c_dtOld));
        reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 8);
        QVERIFY(printing.FirstPending());

        QVERIFY(WriteFile(path, StandardRecord(3, {}, {}, 5000), c_dtOld.addSecs(1)));
        reader.RunCycle();
        QCOMPARE(StateAt(list, 0).enCurrentStatus, 6);
        QVERIFY2(WaitUntil([&] { return !printing.FirstPending(); }, 30000),
                 printing.NotCompleted().constData());

        // Still cancelling in later cycles, also after a rewrite: nothing more is cancelled.
        QVERIFY(SetMTime(path, c_dtOld.addSecs(2)));
        for (int i = 0; i < 3; ++i)
            reader.RunCycle();
        QTest::qWait(500);
        QVERIFY2(printing.SecondPending(), printing.NotCompleted().constData());

        QFile log(CurrentLogFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QCOMPARE(text.count(QByteArray("cancel by printer k$(id)")), 1);
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

QTEST_GUILESS_MAIN(TestStatusReader)
#include "test_statusreader.moc"
