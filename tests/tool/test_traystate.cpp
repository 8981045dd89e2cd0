// What the tray tells at a glance and how its messages travel: the worst state of all printers,
// the badge drawn on the icon, the tool tip, the fallback from the desktop's notification service
// to Qt's balloon, and the window shown when no tray host appears.
#include "desktopnotifier.h"
#include "paths.h"
#include "privatebus.h"
#include "printercodes.h"
#include "statusbadge.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"
#include "teststate.h"
#include "trayhostwatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

using namespace ToolTest;
using TestStates::State;

// Registers the enum with Qt's meta-type system, so QTest::addColumn<enTrayState> and QFETCH can
// carry it through the QVariant-based data rows.
Q_DECLARE_METATYPE(enTrayState)

namespace {
// Sets only the state and leaves every other field at its default, because worstState feeds
// WorstTrayState rows that differ in state alone.
stTrayRow Row(enTrayState enState) {
    stTrayRow row;
    row.enState = enState;
    return row;
}

// A notification service that answers every call after iDelayMs, or not at all when silent; it
// records each call's replaces_id and body.
class SlowNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The replies go out through conn, which is the connection the service object is registered
    // on. iDelayMs is how long each reply is held back.
    SlowNotifications(const QDBusConnection& conn, int iDelayMs)
        : m_conn(conn), m_iDelayMs(iDelayMs) {}
    QList<QPair<uint, QString>> Calls() const { return m_listCalls; }
    void SetSilent(bool bSilent) { m_bSilent = bSilent; }

public slots:
    // Records the call before anything else, so even silent calls show up in Calls().
    // setDelayedReply(true) makes Qt D-Bus drop the returned 0 and wait for a reply sent by hand.
    // In silent mode none is ever sent, so the caller only hears back when its call times out.
    uint Notify(const QString& /*app*/, uint uReplaces, const QString& /*icon*/,
                const QString& /*summary*/, const QString& strBody, const QStringList& /*acts*/,
                const QVariantMap& /*hints*/, int /*expire*/) {
        m_listCalls.append({uReplaces, strBody});
        setDelayedReply(true);
        if (m_bSilent)
            return 0;
        // Like a real service: a replaced notification keeps its id.
        const uint uId = uReplaces != 0 ? uReplaces : ++m_uLastId;
        // message() is only valid while the slot runs, so the reply is built now and captured by
        // value for the timer.
        const QDBusMessage reply = message().createReply(QVariant::fromValue(uId));
        // The timer uses this as its context, so the lambda does not run if the service is
        // destroyed before the delay ends.
        QTimer::singleShot(m_iDelayMs, this, [this, reply] { m_conn.send(reply); });
        return 0;
    }

private:
    QDBusConnection m_conn;
    int m_iDelayMs;
    bool m_bSilent = false;
    // The ids start at 0, so the first answered call gets id 1, the value LastId is checked
    // against.
    uint m_uLastId = 0;
    QList<QPair<uint, QString>> m_listCalls;
};
} // namespace

class TestTrayState : public QObject {
    Q_OBJECT
private slots:
    // Selects the tool program before any test asks QuorinPaths for a path, such as StatusFile and
    // PrinterListFile in widgetSumsUpRows.
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }

    // Each row gives a printer status, error codes, warning codes and the expected tray state. The
    // rows pin down the ranking: any error code makes the state Error, even with READY status or
    // an added warning. VERSION_MISMATCH alone gives Warning, and UNKNOWN counts as OffLine.
    void printerState_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<QList<int>>("warnings");
        QTest::addColumn<enTrayState>("expected");
        QTest::newRow("ready") << int(PRINTER_STATUS_READY) << QList<int>{} << QList<int>{}
                               << enTrayState::AllWell;
        QTest::newRow("printing") << int(PRINTER_STATUS_PRINTING) << QList<int>{} << QList<int>{}
                                  << enTrayState::AllWell;
        QTest::newRow("off-line") << int(PRINTER_STATUS_OFFLINE) << QList<int>{} << QList<int>{}
                                  << enTrayState::OffLine;
        QTest::newRow("unknown") << int(PRINTER_STATUS_UNKNOWN) << QList<int>{} << QList<int>{}
                                 << enTrayState::OffLine;
        QTest::newRow("printing, toner low") << int(PRINTER_STATUS_PRINTING) << QList<int>{}
                                             << QList<int>{13} << enTrayState::Warning;
        QTest::newRow("firmware mismatch") << int(PRINTER_STATUS_VERSION_MISMATCH) << QList<int>{}
                                           << QList<int>{} << enTrayState::Warning;
        QTest::newRow("error status")
            << int(PRINTER_STATUS_ERROR) << QList<int>{} << QList<int>{} << enTrayState::Error;
        QTest::newRow("ready with an error")
            << int(PRINTER_STATUS_READY) << QList<int>{6} << QList<int>{} << enTrayState::Error;
        QTest::newRow("error and warning")
            << int(PRINTER_STATUS_ERROR) << QList<int>{6} << QList<int>{13} << enTrayState::Error;
    }
    void printerState() {
        QFETCH(int, status);
        QFETCH(QList<int>, errors);
        QFETCH(QList<int>, warnings);
        QFETCH(enTrayState, expected);
        // State turns the raw status and code lists into the record that PrinterTrayState reads.
        QCOMPARE(PrinterTrayState(State(status, errors, warnings)), expected);
    }

    // The rows fix the order Error over Warning over OffLine over AllWell. An empty list gives
    // None, and the error-first and error-last rows show that position in the list does not
    // matter.
    void worstState_data() {
        QTest::addColumn<QList<enTrayState>>("rows");
        QTest::addColumn<enTrayState>("expected");
        using E = enTrayState;
        QTest::newRow("no printer") << QList<E>{} << E::None;
        QTest::newRow("one well") << QList<E>{E::AllWell} << E::AllWell;
        QTest::newRow("well and off-line") << QList<E>{E::AllWell, E::OffLine} << E::OffLine;
        QTest::newRow("off-line and warning") << QList<E>{E::OffLine, E::Warning} << E::Warning;
        QTest::newRow("error first") << QList<E>{E::Error, E::AllWell, E::Warning} << E::Error;
        QTest::newRow("error last") << QList<E>{E::OffLine, E::Warning, E::Error} << E::Error;
        QTest::newRow("all off-line") << QList<E>{E::OffLine, E::OffLine} << E::OffLine;
    }
    void worstState() {
        QFETCH(QList<enTrayState>, rows);
        QFETCH(enTrayState, expected);
        QList<stTrayRow> listRow;
        for (enTrayState e : rows)
            listRow << Row(e);
        QCOMPARE(WorstTrayState(listRow), expected);
    }

    // The badge sits in the lower right corner in the state's colour; the upper left corner is
    // the icon's own; no printer, no badge.
    void badge_data() {
        QTest::addColumn<enTrayState>("state");
        QTest::newRow("error") << enTrayState::Error;
        QTest::newRow("warning") << enTrayState::Warning;
        QTest::newRow("off-line") << enTrayState::OffLine;
        QTest::newRow("all well") << enTrayState::AllWell;
    }
    void badge() {
        QFETCH(enTrayState, state);
        // This loads the icon from the compiled-in resource. The isNull check stops the colour
        // checks from running against an empty image.
        const QIcon base(QStringLiteral(":/Icon/Resource/Quorin.png"));
        QVERIFY(!base.isNull());
        const QIcon badged = BadgedTrayIcon(base, state);
        for (int iSize : {22, 32, 64}) {
            const QImage img = badged.pixmap(iSize, iSize).toImage();
            QCOMPARE(img.size(), QSize(iSize, iSize));
            // Inside the dot (half the icon wide, in the corner), left of the exclamation mark.
            const double dDot = iSize * 0.5;
            const double dCentre = iSize - dDot / 2;
            const QColor c = img.pixelColor(int(dCentre - 0.3 * dDot), int(dCentre));
            const QColor want = TrayBadgeColor(state);
            // A tolerance of 24 per channel leaves room for anti-aliasing and scaling while still
            // telling the badge colours apart.
            QVERIFY2(qAbs(c.red() - want.red()) < 24 && qAbs(c.green() - want.green()) < 24 &&
                         qAbs(c.blue() - want.blue()) < 24,
                     qPrintable(QStringLiteral("size %1: %2 instead of %3")
                                    .arg(iSize)
                                    .arg(c.name(), want.name())));
            // Converting to the badged image's format makes the raw pixel() values comparable. The
            // point (size/4, size/4), e.g. (8, 8) at 32 px, lies outside the lower-right badge.
            const QImage plain = base.pixmap(iSize, iSize).toImage().convertToFormat(img.format());
            QCOMPARE(img.pixel(iSize / 4, iSize / 4), plain.pixel(iSize / 4, iSize / 4));
        }
        // An equal cacheKey shows that None returns the base icon itself, not a redrawn copy.
        QCOMPARE(BadgedTrayIcon(base, enTrayState::None).cacheKey(), base.cacheKey());
    }

    // The expected text is the title, then one line per row in list order as "name: status". The
    // toner part is added only for rows a and c, which set dToner; 12.0 shows as 12% and 85.37 as
    // 85%.
    void toolTip() {
        stTrayRow a;
        a.strName = QStringLiteral("Office");
        a.strStatusText = QStringLiteral("正在打印(碳粉不足)");
        a.dToner = 12.0;
        stTrayRow b;
        // A name that looks like a QString::arg template must come out literally, not be filled in
        // by the formatting.
        b.strName = QStringLiteral("%1%2");
        b.strStatusText = QStringLiteral("脱机");
        stTrayRow c;
        c.strName = QStringLiteral("Plain");
        c.strStatusText = QStringLiteral("就绪");
        c.dToner = 85.37;
        QCOMPARE(TrayToolTipText(QStringLiteral("T"), {a, b, c}),
                 QStringLiteral("T\nOffice: 正在打印(碳粉不足), 碳粉 12%\n%1%2: 脱机\n"
                                "Plain: 就绪, 碳粉 85%"));
        // With no rows, the tool tip is the bare title.
        QCOMPARE(TrayToolTipText(QStringLiteral("T"), {}), QStringLiteral("T"));
    }

    // No bus at all: the notifier declines at once. A bus without the notification service: the
    // message is sent, the bus refuses it, and the notifier hands it back for Qt's balloon.
    void notifierWithoutService() {
        // There is no socket at this path, so the connection named "none" stays unconnected. Its
        // name is freed again further down with disconnectFromBus.
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/quorin-test-bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        DesktopNotifier noBus(QStringLiteral("app"), QStringLiteral("printer"), QIcon(), none);
        // With no connected bus, Notify returns false at once and stores no id.
        QVERIFY(!noBus.Notify(QStringLiteral("Office"), QStringLiteral("Office"),
                              QStringLiteral("text"), DesktopNotifier::enUrgency::Critical));
        QCOMPARE(noBus.LastId(QStringLiteral("Office")), 0u);
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));

        PrivateBus bus;
        QVERIFY2(!bus.Address().isEmpty(), "no private session bus");
        const QDBusConnection conn = bus.Connection();
        QVERIFY(conn.isConnected());
        QVERIFY(!conn.interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));
        DesktopNotifier noService(QStringLiteral("app"), QStringLiteral("printer"), QIcon(), conn);
        QSignalSpy failed(&noService, &DesktopNotifier::SgnFailed);
        QSignalSpy notified(&noService, &DesktopNotifier::SgnNotified);
        // Notify returns true here because the call was sent. The refusal comes later, through
        // SgnFailed, whose first argument is the key and whose third is the body.
        QVERIFY(noService.Notify(QStringLiteral("Office"), QStringLiteral("Office"),
                                 QStringLiteral("text"), DesktopNotifier::enUrgency::Normal));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Office"));
        QCOMPARE(failed.at(0).at(2).toString(), QStringLiteral("text"));
        QCOMPARE(notified.count(), 0);
        QCOMPARE(noService.LastId(QStringLiteral("Office")), 0u);
    }

    // A notification service that answers late: the tool never waits for it; messages for one
    // printer that come while its call is unanswered are folded into the newest, which replaces
    // the first notification; a service that never answers hands the message back after the
    // call's time-out.
    void notifierWithSlowService() {
        PrivateBus bus;
        QVERIFY2(!bus.Address().isEmpty(), "no private session bus");
        const QDBusConnection conn = bus.Connection();
        QVERIFY(conn.isConnected());
        // This second connection to the same private bus plays the service side. Registering the
        // object path and the well-known name is what routes the notifier's calls to
        // SlowNotifications.
        QDBusConnection serviceConn =
            QDBusConnection::connectToBus(bus.Address(), QStringLiteral("slow-service"));
        SlowNotifications service(serviceConn, 1000);
        QVERIFY(serviceConn.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           &service, QDBusConnection::ExportAllSlots));
        QVERIFY(serviceConn.registerService(QStringLiteral("org.freedesktop.Notifications")));

        DesktopNotifier notifier(QStringLiteral("app"), QStringLiteral("printer"), QIcon(), conn);
        QSignalSpy notified(&notifier, &DesktopNotifier::SgnNotified);
        QSignalSpy failed(&notifier, &DesktopNotifier::SgnFailed);
        const QString key = QStringLiteral("Office");
        QElapsedTimer t;
        t.start();
        // Three messages for one key go out back to back. Each reply takes 1000 ms, so the 800 ms
        // bound below proves that none of the calls blocks.
        for (const char* szBody : {"first", "second", "third"})
            QVERIFY(notifier.Notify(key, key, QString::fromLatin1(szBody),
                                    DesktopNotifier::enUrgency::Critical));
        QVERIFY2(t.elapsed() < 800, "Notify waited for the service");
        // There are two SgnNotified: one for "first", and one for the follow-up. "second" arrived
        // while "first" was still unanswered, so it was superseded by "third", which is sent with
        // the id that the first reply returned.
        QTRY_COMPARE_WITH_TIMEOUT(notified.count(), 2, 15000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(service.Calls(), (QList<QPair<uint, QString>>{{0u, QStringLiteral("first")},
                                                               {1u, QStringLiteral("third")}}));
        QCOMPARE(notifier.LastId(key), 1u);

        // From here on no reply comes, so the 15 s wait only passes if the notifier's call
        // time-out is shorter than that.
        service.SetSilent(true);
        QVERIFY(notifier.Notify(key, key, QStringLiteral("unanswered"),
                                DesktopNotifier::enUrgency::Normal));
        QVERIFY(failed.wait(15000));
        QCOMPARE(failed.at(0).at(2).toString(), QStringLiteral("unanswered"));
        // The failed call leaves the id stored from the earlier answered call untouched.
        QCOMPARE(notifier.LastId(key), 1u);
        // Frees the connection name "slow-service" for any later use.
        QDBusConnection::disconnectFromBus(QStringLiteral("slow-service"));
    }

    // The window's tray state and tool tip follow the rows read from the status files.
    void widgetSumsUpRows() {
        // This gives the widget a private home, so the status and printer-list files written below
        // are the only ones it reads.
        TempInstallRoot root;
        QVERIFY(root.Apply(TempInstallRoot::enHome::Private));
        // Going by the tool tip expected below, the last argument 4000 shows as 40% toner and 8537
        // as 85%.
        QVERIFY(WriteFile(QuorinPaths::StatusFile(QStringLiteral("Cover")),
                          StandardRecord(16, {0x1106}, {}, 4000)));
        QVERIFY(WriteFile(QuorinPaths::StatusFile(QStringLiteral("Plain")),
                          StandardRecord(0, {}, {}, 8537)));
        // "Gone" is listed but has no status file, so it reads as off-line. The tool tip follows
        // this list's order, not the order the files were written in.
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"Plain", "Quorin KP3300", 2, "127.0.16.2", "socket://127.0.16.2:9100"},
                          {"Cover", "Quorin KP3300", 2, "127.0.16.3", "socket://127.0.16.3:9100"},
                          {"Gone", "Quorin KP3300", 2, "127.0.16.4", "socket://127.0.16.4:9100"}});
        TamoPrinterToolWidget w;
        // Cover's error code outranks Gone being off-line, so the state is Error.
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayState(), enTrayState::Error, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayIcon()->toolTip(),
                                  TamoPrinterToolWidget::ToolTitle() +
                                      QStringLiteral("\nPlain: 就绪, 碳粉 85%\n"
                                                     "Cover: 前盖已打开, 碳粉 40%\nGone: 脱机"),
                                  10000);

        // The session bus of these tests is not there: the error went to Qt's balloon.
        QTRY_VERIFY_WITH_TIMEOUT(w.QtBalloonCount() >= 1, 10000);
        // With no notification service, nothing got an id, and the error went to the Qt balloon
        // counted above.
        QCOMPARE(w.Notifier()->LastId(QStringLiteral("Cover")), 0u);

        // The error cleared: the off-line printer is now the worst.
        QVERIFY(WriteFile(QuorinPaths::StatusFile(QStringLiteral("Cover")),
                          StandardRecord(0, {}, {}, 4000)));
        // Cover is rewritten without errors, so the next refresh leaves Gone's OffLine as the
        // worst state.
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayState(), enTrayState::OffLine, 10000);
    }

    // Started hidden with no tray host (the offscreen platform has none): the window is shown
    // after the checks; started shown, nothing changes and the watch goes on for a host.
    void windowShownWithoutTray_data() {
        QTest::addColumn<bool>("startedHidden");
        QTest::newRow("hidden") << true;
        QTest::newRow("shown") << false;
    }
    void windowShownWithoutTray() {
        QFETCH(bool, startedHidden);
        // These preconditions make sure that neither tray host type is present. Otherwise the
        // watch would never see a missing tray.
        QVERIFY(!TrayHostWatch::StatusNotifierHostPresent());
        QVERIFY(!TrayHostWatch::X11TrayPresent());
        QWidget window;
        if (!startedHidden)
            window.show();
        TrayHostWatch watch(&window);
        QSignalSpy spyShown(&watch, &TrayHostWatch::SgnWindowShownForMissingTray);
        QSignalSpy spyHost(&watch, &TrayHostWatch::SgnTrayHostAppeared);
        QElapsedTimer t;
        t.start();
        // In the hidden case the window must stay hidden at first and may appear only after at
        // least 1.5 s, as checked below.
        watch.Start(startedHidden, 2);
        QVERIFY(watch.IsWatching());
        if (startedHidden) {
            QVERIFY(window.isHidden());
            QTRY_VERIFY_WITH_TIMEOUT(!window.isHidden(), 10000);
            QVERIFY(t.elapsed() >= 1500);
            QCOMPARE(spyShown.count(), 1);
        } else {
            // The shown case waits 3 s, long enough for the hidden case's checks to have finished,
            // and expects no signal.
            QTest::qWait(3000);
            QCOMPARE(spyShown.count(), 0);
            QVERIFY(!window.isHidden());
        }
        // The watch keeps running in both cases, so a host that appears later can still be
        // reported.
        QVERIFY(watch.IsWatching());
        QCOMPARE(spyHost.count(), 0);
    }
};

// QTEST_MAIN builds a full application object here, which the widget and the tray icon need.
QTEST_MAIN(TestTrayState)
#include "test_traystate.moc"
