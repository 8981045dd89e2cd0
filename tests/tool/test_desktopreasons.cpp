// The desktop's own printer notifications on a real private session bus, where a stand-in owns
// the name of GNOME's print-notifications service, beside a real private CUPS scheduler: the
// tool leaves a printer's message to the desktop exactly while a job of its user prints on the
// queue (when the desktop announces the reasons the service puts there), and sends it itself
// when the desktop has no such service, when the printer is idle, and once the service left.
#include "desktopreasons.h"
#include "fixtures.h"
#include "privatebus.h"
#include "privatecups.h"
#include "tcpsink.h"

#include <QSignalSpy>
#include <QtTest>

class TestDesktopReasons : public QObject {
    Q_OBJECT

private slots:
    void leftToTheDesktopWhileTheUsersJobPrints() {
        PrivateBus bus;
        QVERIFY2(!bus.Address().isEmpty(), "no private session bus");
        const QDBusConnection conn = bus.Connection();
        QVERIFY(conn.isConnected());

        TcpSink sink;
        QVERIFY(sink.Listen(QStringLiteral("127.0.23.30"), 9100));
        PrivateCups cups;
        QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
        cups.ApplyToThisProcess();
        const QString queue = QStringLiteral("KP4410_desk");
        QVERIFY2(cups.AddQueue(queue, QStringLiteral("socket://127.0.23.30:9100"),
                               Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                 qPrintable(cups.LastError()));

        DesktopReasons reasons(conn);
        QSignalSpy decided(&reasons, &DesktopReasons::SgnDecided);
        int iSent = 0;
        const auto offer = [&] { reasons.Offer(queue, [&iSent] { ++iSent; }); };

        // No such service on the bus: sent at once.
        QTest::qWait(300);
        QVERIFY(!reasons.DesktopNotifies());
        offer();
        QCOMPARE(iSent, 1);

        // The desktop's service appears; the printer is idle: sent, after CUPS was asked.
        QDBusConnection standIn =
            QDBusConnection::connectToBus(bus.Address(), QStringLiteral("print-notifications"));
        QVERIFY(standIn.registerService(QString::fromLatin1(DesktopReasons::c_szServiceName)));
        QTRY_VERIFY_WITH_TIMEOUT(reasons.DesktopNotifies(), 10000);
        decided.clear();
        offer();
        QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 1, 15000);
        QCOMPARE(iSent, 2);
        QCOMPARE(decided.at(0).at(1).toBool(), false);

        // A job of this user prints on the queue: the desktop announces the queue's reasons;
        // three messages in a row are one question and nothing sent.
        QString job;
        QVERIFY(cups.SubmitRawJob(queue, QByteArray(4096, 'j'), &job));
        QTRY_VERIFY_WITH_TIMEOUT(DesktopReasons::UserPrintsOn(queue), 30000);
        decided.clear();
        offer();
        offer();
        offer();
        QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 1, 15000);
        QCOMPARE(decided.at(0).at(1).toBool(), true);
        QTest::qWait(300);
        QCOMPARE(iSent, 2);
        QCOMPARE(decided.count(), 1);

        // The desktop's service leaves: the tool tells again, at once.
        standIn.unregisterService(QString::fromLatin1(DesktopReasons::c_szServiceName));
        QTRY_VERIFY_WITH_TIMEOUT(!reasons.DesktopNotifies(), 10000);
        offer();
        QCOMPARE(iSent, 3);
        QVERIFY(cups.Cancel(job));
        QDBusConnection::disconnectFromBus(QStringLiteral("print-notifications"));
    }

    // A desktop whose service runs before the tool starts is seen too.
    void serviceThereBeforeTheTool() {
        PrivateBus bus;
        QVERIFY2(!bus.Address().isEmpty(), "no private session bus");
        QDBusConnection standIn =
            QDBusConnection::connectToBus(bus.Address(), QStringLiteral("print-notifications"));
        QVERIFY(standIn.registerService(QString::fromLatin1(DesktopReasons::c_szServiceName)));
        DesktopReasons reasons(bus.Connection());
        QTRY_VERIFY_WITH_TIMEOUT(reasons.DesktopNotifies(), 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("print-notifications"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopReasons)
#include "test_desktopreasons.moc"
