// The private scheduler itself: queues of every scheme the product meets, a job kept printing
// by the TCP sink, restart keeping the queues, and no scheduler left behind.
#include "fixtures.h"
#include "privatecups.h"
#include "tcpsink.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestPrivateCups : public QObject {
    Q_OBJECT
private slots:
    // Everything runs in one scope so that destroying PrivateCups can be checked afterwards
    // through the server root it leaves behind.
    void queuesJobsAndRestart() {
        QString strRoot;
        {
            PrivateCups cups;
            QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
            strRoot = cups.ServerRoot();
            // A Unix socket path must fit in the 108-byte sun_path field on Linux.
            QVERIFY(cups.Socket().toUtf8().size() < 108);
            // Client programs get an environment aimed at this scheduler's configuration.
            QCOMPARE(cups.Environment().value("CUPS_SERVERROOT"), strRoot);

            const struct {
                const char* name;
                const char* uri;
            } queues[] = {
                {"usb1", "usb://Quorin/KP4410?serial=AB12"},
                {"net1", "socket://127.0.3.61:9100"},
                {"vendor1", "quorinsocket://127.0.3.61:9100"},
                {"ipp1", "ipp://127.0.3.61/ipp/print"},
            };
            // All four queues use the same PPD, and each needs a backend for its scheme.
            for (const auto& q : queues)
                QVERIFY2(cups.AddQueue(q.name, q.uri, Fixtures::Ppd(Fixtures::c_szPpdKP4410)),
                         qPrintable(cups.LastError()));
            QVERIFY(QFile::exists(cups.PpdDir() + "vendor1.ppd"));
            // A scheme without a backend is refused by CUPS itself.
            QVERIFY(
                !cups.AddQueue("bad1", "nosuchscheme://x", Fixtures::Ppd(Fixtures::c_szPpdKP4410)));

            // A job to a sink that reads nothing stays printing until it is cancelled.
            TcpSink sink;
            // The sink takes the address in vendor1's URI, so the job's connection arrives here.
            QVERIFY(sink.Listen("127.0.3.61", 9100));
            QString strJob;
            QVERIFY2(cups.SubmitRawJob("vendor1", QByteArray(2048, 'x'), &strJob),
                     qPrintable(cups.LastError()));
            QVERIFY(strJob.startsWith("vendor1-"));
            // An accepted connection shows that the backend reached the sink before the job state
            // is polled.
            QVERIFY(QTest::qWaitFor([&] { return sink.AcceptedCount() > 0; }, 20000));
            const auto jobLine = [&] {
                return cups.RunClient("lpstat", {"-W", "not-completed", "-l", "-o", "vendor1"})
                    .baOut;
            };
            // On failure the message shows the last lpstat output.
            QVERIFY2(QTest::qWaitFor([&] { return jobLine().contains("job-printing"); }, 20000),
                     jobLine().constData());
            QVERIFY2(cups.Cancel(strJob), qPrintable(cups.LastError()));
            // The job is gone once it no longer appears among the not-completed jobs.
            QVERIFY(QTest::qWaitFor([&] { return !jobLine().contains(strJob.toUtf8()); }, 20000));

            // After the restart the queue list must still hold vendor1's device URI.
            QVERIFY2(cups.Restart(), qPrintable(cups.LastError()));
            const QByteArray devices = cups.RunClient("lpstat", {"-v"}).baOut;
            QVERIFY2(devices.contains("quorinsocket://127.0.3.61:9100"), devices.constData());
            QVERIFY2(cups.RemoveQueue("net1"), qPrintable(cups.LastError()));
            QVERIFY(!cups.ReadPrintersConf().contains("<Printer net1>"));
            cups.Stop();
            QVERIFY(!cups.IsRunning());
            // The client no longer reaches a running scheduler.
            QVERIFY(!cups.RunClient("lpstat", {"-r"}).baOut.contains("scheduler is running"));
        }
        // Destroying PrivateCups removes its server root.
        QVERIFY(!QDir(strRoot).exists());
    }
};

QTEST_GUILESS_MAIN(TestPrivateCups)
#include "test_privatecups.moc"
