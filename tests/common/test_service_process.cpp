// The service as a process under its own name: single copy, heartbeat. The test runs in a
// process namespace of its own, so copies elsewhere on the machine (an installed service,
// another test run) are not counted.
#include "pidnamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestServiceProcess : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_root;
    QTemporaryDir m_cups;

    QProcessEnvironment Env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORIN_Q381_ROOT", m_root.path());
        env.insert("CUPS_SERVERROOT", m_cups.path());
        env.insert("CUPS_SERVER", m_cups.path() + "/no-scheduler.sock");
        // Never the machine's own node exporter directory (this one does not exist).
        env.insert("QUORIN_Q381_NODE_EXPORTER_DIR", m_root.path() + "/node-exporter/");
        return env;
    }
    static QString ServicePath() {
        return QStringLiteral(QUORIN_BINARY_DIR "/service/printer-service");
    }
    QByteArray Heartbeat() const {
        QFile f(m_root.path() + "/cfg/service.hb");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

private slots:
    void secondCopyExitsAndHeartbeatIsRewritten() {
        QProcess first;
        first.setProcessEnvironment(Env());
        first.start(ServicePath(), QStringList());
        QVERIFY(first.waitForStarted(5000));

        QTRY_VERIFY_WITH_TIMEOUT(Heartbeat().size() == 25, 10000);
        const QByteArray stamp = Heartbeat();
        QVERIFY(QRegularExpression("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]$")
                    .match(QString::fromLatin1(stamp))
                    .hasMatch());

        // A second copy ends at once with 0 and leaves the first one running.
        QProcess second;
        second.setProcessEnvironment(Env());
        QElapsedTimer timer;
        timer.start();
        second.start(ServicePath(), QStringList());
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(first.state(), QProcess::Running);

        // The first copy rewrites the heartbeat about every 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(Heartbeat().size() == 25 && Heartbeat() != stamp, 15000);
        // An empty configuration still publishes an empty printer list.
        QVERIFY(QFile::exists(m_root.path() + "/cfg/printerlist.ini"));

        first.terminate();
        QVERIFY(first.waitForFinished(5000));
        // Nothing is written outside the install root.
        QCOMPARE(QDir(m_cups.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
    }
};

PIDNS_QTEST_GUILESS_MAIN(TestServiceProcess)
#include "test_service_process.moc"
