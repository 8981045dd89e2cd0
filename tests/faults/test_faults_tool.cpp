// The tool and the service out of step: the tool started before the service, the service
// stopped and restarted under a running tool while a printer changes, and the printer list
// changing under the tool's status readers, with hand-edited lists holding odd values (counts
// that are negative, not numbers or huge, names that climb out of the directory, binary
// garbage). The tool keeps running and its rows end up showing what the printers report.
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"

#include <QFile>
#include <QtTest>

namespace {

QByteArray ListOf(const QList<QByteArray>& names, const QList<QByteArray>& ports) {
    QByteArray text = "[Main]\nCount=" + QByteArray::number(names.size()) + "\n";
    for (int i = 0; i < names.size(); ++i)
        text += "\n[printer_" + QByteArray::number(i) + "]\nConnectType=2\nModel=Quorin KP4410\n" +
                "Name=" + names.at(i) + "\nPort=" + ports.at(i) + "\nURI=socket://" + ports.at(i) +
                ":9100\n";
    return text;
}

} // namespace

class TestFaultsTool : public QObject {
    Q_OBJECT

private slots:
    void toolAndServiceOutOfStep();
};

void TestFaultsTool::toolAndServiceOutOfStep() {
    ServiceRig rig;
    SimPrinter a(QStringLiteral("127.0.9.90"));
    SimPrinter b(QStringLiteral("127.0.9.91"));
    SimPrinter frame(QStringLiteral("127.0.9.92"));
    const QString aName = QStringLiteral("tool_a");
    const QString bName = QStringLiteral("tool_b");
    const QString frameName = QStringLiteral("KP4410_tool");
    QVERIFY2(
        rig.Start({
            {&a,
             aName,
             {QStringLiteral("std-status 2"), QStringLiteral("supply 0x1000=7500")},
             false},
            {&b,
             bName,
             {QStringLiteral("std-status 2"), QStringLiteral("supply 0x1000=2500")},
             false},
            {&frame, frameName, {QStringLiteral("status 3"), QStringLiteral("toner 60")}, true},
        }),
        qPrintable(rig.Error()));
    const QString offline = QStringLiteral("脱机");

    // The tool first, with no list and no status files.
    QVERIFY2(rig.StartTool(), qPrintable(rig.Error()));
    QTest::qWait(4000);
    QVERIFY2(rig.ToolRunning(), qPrintable(rig.Why()));
    QVERIFY(!rig.LastRow(aName).bFound);

    // The service comes: every row shows its printer.
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    auto live = [&](const QString& name, const QString& toner) {
        const stToolRow row = rig.LastRow(name);
        return row.bFound && row.strStatus != offline && row.strToner == toner;
    };
    QVERIFY2(WaitUntil(
                 [&] {
                     return live(aName, QStringLiteral("75.00%")) &&
                            live(bName, QStringLiteral("25.00%")) &&
                            live(frameName, QStringLiteral("60.00%"));
                 },
                 90000),
             qPrintable(rig.Why()));
    const QString busy = rig.LastRow(aName).strStatus;

    // The service stops; the tool keeps the last states (the files stay), and a printer that
    // changes meanwhile shows its new state once the service is back.
    rig.StopService();
    QVERIFY(a.Command(QStringLiteral("errors 0x1203")));
    QTest::qWait(8000);
    QVERIFY2(rig.ToolRunning(), qPrintable(rig.Why()));
    QCOMPARE(rig.LastRow(aName).strStatus, busy);
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(WaitUntil(
                 [&] {
                     const stToolRow row = rig.LastRow(aName);
                     return row.strStatus != busy && row.strStatus != offline;
                 },
                 60000),
             qPrintable(rig.Why()));
    const QString error = rig.LastRow(aName).strStatus;

    // The list changes under the readers: the service stops and the file is edited by hand,
    // in place, again and again, with odd values among the valid lists.
    rig.StopService();
    const QList<QByteArray> names = {"tool_a", "tool_b", "KP4410_tool"};
    const QList<QByteArray> ports = {"127.0.9.90", "127.0.9.91", "127.0.9.92"};
    const QByteArray whole = rig.ReadFile(rig.ListPath());
    QVERIFY(whole.contains("KP4410_tool"));
    const QList<QByteArray> edits = {
        ListOf({"tool_b"}, {"127.0.9.91"}),
        "[Main]\nCount=abc\n",
        "[Main]\nCount=-3\n[printer_0]\nName=tool_a\n",
        ListOf({"../../../../etc/passwd", "", QByteArray(5000, 'n')},
               {"127.0.9.90", "", "not an address"}),
        "[Main]\nCount=2\n[printer_0]\nName=tool_b\nConnectType=zz\nPort=127.0.9.91\n",
        QByteArray("\x00\xff\x01[Main]\nCount=\xff\xfe\n\x00", 17),
        "[Main]\nCount=300\n",
        ListOf(names, ports),
        ListOf({"tool_b", "tool_a"}, {"127.0.9.91", "127.0.9.90"}),
        "",
    };
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray& edit : edits) {
            QVERIFY(ServiceRig::WriteFile(rig.ListPath(), edit));
            QTest::qWait(1700);
            QVERIFY2(rig.ToolRunning(),
                     qPrintable(QString::fromLatin1(edit.left(80).toHex()) + rig.Why()));
        }
    }

    // The service back: it writes its list again, and the rows show the printers.
    QVERIFY(ServiceRig::WriteFile(rig.ListPath(), ""));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    QVERIFY2(WaitUntil([&] { return rig.ReadFile(rig.ListPath()) == whole; }, 30000),
             qPrintable(rig.Why()));
    QVERIFY2(WaitUntil(
                 [&] {
                     return rig.LastRow(aName).strStatus == error &&
                            live(bName, QStringLiteral("25.00%")) &&
                            live(frameName, QStringLiteral("60.00%"));
                 },
                 60000),
             qPrintable(rig.Why()));
    QVERIFY2(rig.ToolRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
    QVERIFY2(rig.StrayFiles().isEmpty(), qPrintable(rig.StrayFiles().join(' ')));
}

QTEST_GUILESS_MAIN(TestFaultsTool)
#include "test_faults_tool.moc"
