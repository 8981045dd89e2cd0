// Printers that misbehave on the network, all watched at once by the real service and the real
// tool (frame printers and older-protocol printers on 127.0.9.x): late answers, another
// printer's reply, wrong serial numbers, truncated and over-long frames, a failing return
// value. While a fault lasts the status file never takes bytes the checks should reject and a
// printer that gives no usable answer ends up off-line; once the fault is gone every row shows
// what a healthy printer in the same state shows.
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"

#include <QtTest>

#include <memory>

namespace {

enum class enKind { Frame, Std };
enum class enStore {
    Never,  // nothing the printer sends during the fault may reach the status file
    Sent,   // the file may take bytes the printer sent (the older protocol has no frame check)
    Prefix, // the file may take the first 2048 bytes of an over-long datagram
};

struct stCase {
    const char* szName;
    enKind kind;
    QStringList listFault;
    QStringList listRestore;
    enStore store;
    bool bOffline; // the printer reads off-line in the tool before the fault ends
};

// Frame data of an over-long reply: 255 toner items, then padding, more than the 2048 bytes
// the service receives.
QString OverLongItems() {
    QByteArray items = QByteArray::fromHex("FF");
    while (items.size() < 2100)
        items += QByteArray::fromHex("001D0300004B");
    return QStringLiteral("items ") + QString::fromLatin1(items.toHex());
}

QByteArray Lead() {
    return QByteArray(7, '\0');
}

} // namespace

class TestFaultsReplies : public QObject {
    Q_OBJECT

private slots:
    void repliesThatMisbehave();
};

void TestFaultsReplies::repliesThatMisbehave() {
    ServiceRig rig;
    QVERIFY2(rig.Start(), qPrintable(rig.Error()));

    // Controls first: a healthy printer of each kind, in the same state as the faulty ones.
    const QStringList listFrameState = {QStringLiteral("status 3"), QStringLiteral("toner 75")};
    const QStringList listStdState = {QStringLiteral("std-status 2"),
                                      QStringLiteral("supply 0x1000=7500")};
    SimPrinter frameControl(QStringLiteral("127.0.9.1"));
    SimPrinter stdControl(QStringLiteral("127.0.9.2"));
    QVERIFY2(
        rig.AddPrinter({&frameControl, QStringLiteral("KP4410_control"), listFrameState, true}),
        qPrintable(rig.Error()));
    QVERIFY2(rig.AddPrinter({&stdControl, QStringLiteral("std_control"), listStdState, false}),
             qPrintable(rig.Error()));

    const QList<stCase> cases = {
        {"KP4410_late", enKind::Frame, {"delay 2500"}, {"delay 0"}, enStore::Never, true},
        {"KP4410_wrongsn", enKind::Frame, {"sn wrong"}, {"sn ok"}, enStore::Never, true},
        {"KP4410_foreign", enKind::Frame, {}, {"raw off"}, enStore::Never, true},
        {"KP4410_short", enKind::Frame, {"truncate 20"}, {"truncate 0"}, enStore::Never, true},
        {"KP4410_cut", enKind::Frame, {"truncate 35"}, {"truncate 0"}, enStore::Never, true},
        {"KP4410_ret", enKind::Frame, {"ret 1"}, {"ret 0"}, enStore::Never, true},
        {"KP4410_long", enKind::Frame, {OverLongItems()}, {"items auto"}, enStore::Prefix, false},
        {"std_late", enKind::Std, {"delay 2500"}, {"delay 0"}, enStore::Never, true},
        {"std_short", enKind::Std, {"truncate 7"}, {"truncate 0"}, enStore::Never, true},
        {"std_cut", enKind::Std, {"truncate 20"}, {"truncate 0"}, enStore::Sent, true},
    };

    std::vector<std::unique_ptr<SimPrinter>> sims;
    for (int i = 0; i < cases.size(); ++i) {
        const stCase& c = cases.at(i);
        sims.emplace_back(new SimPrinter(QStringLiteral("127.0.9.%1").arg(10 + i)));
        QVERIFY2(rig.AddPrinter({sims.back().get(), QString::fromLatin1(c.szName),
                                 c.kind == enKind::Frame ? listFrameState : listStdState,
                                 c.kind == enKind::Frame}),
                 qPrintable(QString::fromLatin1(c.szName) + rig.Error()));
    }
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(rig.StartTool(), qPrintable(rig.Error()));

    // Everyone healthy first: a status file for every printer and the controls' rows shown.
    for (const stCase& c : cases)
        QVERIFY2(ServiceProcess::WaitForFile(rig.StatusPath(QString::fromLatin1(c.szName)), 60000),
                 qPrintable(QString::fromLatin1(c.szName) + rig.Why()));
    const QString frameName = QStringLiteral("KP4410_control");
    const QString stdName = QStringLiteral("std_control");
    QVERIFY2(WaitUntil([&] { return rig.LastRow(frameName).bFound && rig.LastRow(stdName).bFound; },
                       60000),
             qPrintable(rig.Why()));

    // Faults on.
    frameControl.Pump();
    const QByteArray foreign = frameControl.LastReply();
    QVERIFY(!foreign.isEmpty());
    QList<QList<QByteArray>> allowed;
    for (int i = 0; i < cases.size(); ++i) {
        SimPrinter& sim = *sims.at(i);
        QStringList fault = cases.at(i).listFault;
        if (QByteArray(cases.at(i).szName).endsWith("foreign"))
            fault << QStringLiteral("raw ") + QString::fromLatin1(foreign.toHex());
        for (const QString& cmd : fault)
            QVERIFY2(sim.Command(cmd), qPrintable(cmd));
        allowed.append(sim.Replies()); // everything sent before the fault
    }

    // While the faults last: every status file is absent or holds what the rules allow.
    auto fileAllowed = [&](int i, QString* why) {
        const stCase& c = cases.at(i);
        const QByteArray file = rig.ReadFile(rig.StatusPath(QString::fromLatin1(c.szName)));
        if (file.isEmpty())
            return true;
        const QByteArray body = c.kind == enKind::Frame ? file.mid(7) : file;
        if (c.kind == enKind::Frame && !file.startsWith(Lead())) {
            *why = QStringLiteral("no 7 zero bytes in front");
            return false;
        }
        QList<QByteArray> ok = allowed.at(i);
        if (c.store != enStore::Never)
            ok = sims.at(i)->Replies();
        for (const QByteArray& r : ok) {
            if (body == r)
                return true;
            if (c.store == enStore::Prefix && r.size() > 2048 && body == r.left(2048))
                return true;
        }
        *why = QStringLiteral("%1 holds bytes the printer never sent in good order: %2")
                   .arg(QString::fromLatin1(c.szName), QString::fromLatin1(body.left(64).toHex()));
        return false;
    };
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        for (int i = 0; i < cases.size(); ++i) {
            sims.at(i)->Pump();
            QString why;
            QVERIFY2(fileAllowed(i, &why), qPrintable(why + sims.at(i)->Diagnostics()));
        }
        QTest::qWait(100);
    }
    // A printer that gives no usable answer is shown off-line.
    for (const stCase& c : cases) {
        if (!c.bOffline)
            continue;
        const QString name = QString::fromLatin1(c.szName);
        QVERIFY2(rig.WaitForRow(name, QStringLiteral("脱机"), QString(), 60000),
                 qPrintable(name + QStringLiteral(" never off-line; row ") +
                            rig.LastRow(name).strStatus + rig.Why()));
    }

    // Faults off: every row comes back to what the healthy printer of its kind shows.
    for (int i = 0; i < cases.size(); ++i)
        for (const QString& cmd : cases.at(i).listRestore)
            QVERIFY2(sims.at(i)->Command(cmd), qPrintable(cmd));
    const stToolRow frameRow = rig.LastRow(frameName);
    const stToolRow stdRow = rig.LastRow(stdName);
    QVERIFY(frameRow.strStatus != QStringLiteral("脱机"));
    QVERIFY(stdRow.strStatus != QStringLiteral("脱机"));
    for (const stCase& c : cases) {
        const QString name = QString::fromLatin1(c.szName);
        const stToolRow& want = c.kind == enKind::Frame ? frameRow : stdRow;
        QVERIFY2(rig.WaitForRow(name, want.strStatus, want.strToner, 60000),
                 qPrintable(QStringLiteral("%1 shows %2 %3, a healthy printer %4 %5\n")
                                .arg(name, rig.LastRow(name).strToner, rig.LastRow(name).strStatus,
                                     want.strToner, want.strStatus) +
                            rig.Why()));
    }
    // The older protocol's file holds the printer's current reply again.
    for (int i = 0; i < cases.size(); ++i) {
        if (cases.at(i).kind != enKind::Std)
            continue;
        SimPrinter& sim = *sims.at(i);
        QVERIFY2(WaitUntil(
                     [&] {
                         sim.Pump();
                         return rig.ReadFile(rig.StatusPath(
                                    QString::fromLatin1(cases.at(i).szName))) == sim.LastReply();
                     },
                     30000),
                 cases.at(i).szName);
    }

    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.ToolRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
    QVERIFY2(rig.StrayFiles().isEmpty(), qPrintable(rig.StrayFiles().join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestFaultsReplies)
#include "test_faults_replies.moc"
