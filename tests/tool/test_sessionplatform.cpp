// The platform the tool asks Qt for: Wayland sessions get the X11 platform after Wayland, so that
// the tool still starts where Qt's Wayland plugin is missing or the compositor cannot be reached;
// every other choice stays as the session made it.
#include "sessionplatform.h"

#include <QTest>

class TestSessionPlatform : public QObject {
    Q_OBJECT
private slots:
    void withFallback_data() {
        QTest::addColumn<QByteArray>("requested");
        QTest::addColumn<QByteArray>("list");
        QTest::newRow("wayland") << QByteArray("wayland") << QByteArray("wayland;xcb");
        QTest::newRow("wayland-egl") << QByteArray("wayland-egl") << QByteArray("wayland-egl;xcb");
        QTest::newRow("with an argument")
            << QByteArray("wayland:nodecorations") << QByteArray("wayland:nodecorations;xcb");
        QTest::newRow("blanks around") << QByteArray(" wayland ") << QByteArray("wayland;xcb");
        QTest::newRow("the session's own list")
            << QByteArray("wayland;offscreen") << QByteArray("wayland;offscreen");
        QTest::newRow("xcb") << QByteArray("xcb") << QByteArray("xcb");
        QTest::newRow("offscreen") << QByteArray("offscreen") << QByteArray("offscreen");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("not at the start") << QByteArray("xcbwayland") << QByteArray("xcbwayland");
    }
    void withFallback() {
        QFETCH(QByteArray, requested);
        QFETCH(QByteArray, list);
        QCOMPARE(SessionPlatform::WithFallback(requested), list);
    }

    void appliedToTheEnvironment() {
        qputenv("QT_QPA_PLATFORM", "wayland");
        SessionPlatform::ApplyFallback();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland;xcb"));
        SessionPlatform::ApplyFallback();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland;xcb"));
        qunsetenv("QT_QPA_PLATFORM");
        SessionPlatform::ApplyFallback();
        QVERIFY(!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    }
};

QTEST_APPLESS_MAIN(TestSessionPlatform)
#include "test_sessionplatform.moc"
