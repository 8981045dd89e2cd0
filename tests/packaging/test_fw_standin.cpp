// The firmware update stand-in tells the user that no update program is installed: on standard
// error always, and in a message box that waits for the user when there is a display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

namespace {
const QByteArray c_baMessage = "No printer firmware update program is installed.";
}

class TestFwStandin : public QObject {
    Q_OBJECT
private slots:
    void tellsTheUser_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("waitsForUser");
        QTest::newRow("no display") << QString() << false;
        QTest::newRow("display") << QStringLiteral("offscreen") << true;
    }
    void tellsTheUser() {
        QFETCH(QString, platform);
        QFETCH(bool, waitsForUser);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORIN_FW_STANDIN), QStringList());
        QVERIFY(p.waitForStarted(10000));
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains(c_baMessage), 30000);
        QVERIFY(err.contains("未安装打印机固件更新程序"));

        if (waitsForUser) {
            // The message box stays until the user closes it.
            QVERIFY(!p.waitForFinished(1500));
            p.kill();
            QVERIFY(p.waitForFinished(10000));
        } else {
            QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestFwStandin)
#include "test_fw_standin.moc"
