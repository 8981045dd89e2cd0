// The service's queue discovery against a private CUPS scheduler.
#include "fixtures.h"
#include "privatecups.h"
#include "records.h"
#include "tempinstallroot.h"
#include "trddevicemanage.h"

#include <QtTest>

namespace {

// One queue to create on the scheduler: its name, its device URI and the PPD fixture it is created
// with.
struct stQueue {
    const char* name;
    const char* uri;
    const char* ppd;
};

// Names start with distinct letters so that CUPS's name order is the order of this table.
const stQueue c_queues[] = {
    {"a5510usb", "usb://Quorin/KP5510%20Vor?serial=S5510", Fixtures::c_szPpdKP5510Pro},
    {"b4410usb", "usb://Quorin/KP4410?serial=S4410", Fixtures::c_szPpdKP4410},
    {"c5510net", "socket://127.0.3.71:9100", Fixtures::c_szPpdKP5510Pro},
    {"d4410net", "socket://127.0.3.72:9100", Fixtures::c_szPpdKP4410},
    {"e4410host", "socket://printhost.invalid", Fixtures::c_szPpdKP4410},
    {"f4410ipp", "ipp://127.0.3.73/ipp/print", Fixtures::c_szPpdKP4410},
    {"g3300net", "socket://127.0.3.74:9100", Fixtures::c_szPpdOtherModel},
    {"h5510lower", "socket://127.0.3.75:9100", Fixtures::c_szPpdLowerCaseQuoted},
    {"i4410vendor", "quorinsocket://127.0.3.76:9100", Fixtures::c_szPpdKP4410},
    {"j3300usb", "usb://Quorin/KP3300?serial=X1", Fixtures::c_szPpdOtherModel},
};

} // namespace

class TestCupsQueues : public QObject {
    Q_OBJECT
private:
    TempInstallRoot m_root;
    PrivateCups m_cups;

private slots:
    void initTestCase() {
        QVERIFY(m_root.Apply());
        QVERIFY2(m_cups.Start(), qPrintable(m_cups.LastError()));
        for (const stQueue& q : c_queues)
            QVERIFY2(m_cups.AddQueue(q.name, q.uri, Fixtures::Ppd(q.ppd)),
                     qPrintable(m_cups.LastError()));
        QVERIFY2(m_cups.SetDefault("b4410usb"), qPrintable(m_cups.LastError()));
        // ApplyToThisProcess is called last, once every queue and the default exist, so each test
        // sees the full table.
        m_cups.ApplyToThisProcess();
    }

    void queuesOfTheScheduler_data() {
        QTest::addColumn<bool>("checkDriver");
        QTest::addColumn<QStringList>("expected");
        // With the driver check, the two queues created from the other model's PPD (g3300net and
        // j3300usb) are left out, while the lower-case model string is kept exactly as the PPD
        // spells it.
        QTest::newRow("driver check")
            << true
            << QStringList{
                   "a5510usb|Quorin KP5510 Pro|1|Quorin/KP5510%20Vor?serial=S5510|usb://Quorin/"
                   "KP5510%20Vor?serial=S5510",
                   "b4410usb|Quorin KP4410|1|Quorin/KP4410?serial=S4410|usb://Quorin/"
                   "KP4410?serial=S4410",
                   "c5510net|Quorin KP5510 Pro|2|127.0.3.71|socket://127.0.3.71:9100",
                   "d4410net|Quorin KP4410|2|127.0.3.72|socket://127.0.3.72:9100",
                   "e4410host|Quorin KP4410|2|printhost.invalid|socket://printhost.invalid",
                   "f4410ipp|Quorin KP4410|2|127.0.3.73|ipp://127.0.3.73/ipp/print",
                   "h5510lower|quorin kp5510 pro|2|127.0.3.75|socket://127.0.3.75:9100",
                   "i4410vendor|Quorin KP4410|2|127.0.3.76|quorinsocket://127.0.3.76:9100"};
        // Without the check all ten queues are listed and the model field stays empty.
        QTest::newRow("no driver check")
            << false
            << QStringList{
                   "a5510usb||1|Quorin/KP5510%20Vor?serial=S5510|usb://Quorin/"
                   "KP5510%20Vor?serial=S5510",
                   "b4410usb||1|Quorin/KP4410?serial=S4410|usb://Quorin/KP4410?serial=S4410",
                   "c5510net||2|127.0.3.71|socket://127.0.3.71:9100",
                   "d4410net||2|127.0.3.72|socket://127.0.3.72:9100",
                   "e4410host||2|printhost.invalid|socket://printhost.invalid",
                   "f4410ipp||2|127.0.3.73|ipp://127.0.3.73/ipp/print",
                   "g3300net||2|127.0.3.74|socket://127.0.3.74:9100",
                   "h5510lower||2|127.0.3.75|socket://127.0.3.75:9100",
                   "i4410vendor||2|127.0.3.76|quorinsocket://127.0.3.76:9100",
                   "j3300usb||1|Quorin/KP3300?serial=X1|usb://Quorin/KP3300?serial=X1"};
    }
    void queuesOfTheScheduler() {
        QFETCH(bool, checkDriver);
        QFETCH(QStringList, expected);
        // The default queue is written as its own kind of block.
        QVERIFY(m_cups.ReadPrintersConf().contains("<DefaultPrinter b4410usb>"));
        TrdDeviceManage manager;
        // Both rows expect the order of c_queues, which is also the scheduler's name order here.
        QCOMPARE(RecordLines(manager.GetPrinterInfo(checkDriver)), expected);
    }
};

QTEST_GUILESS_MAIN(TestCupsQueues)
#include "test_cupsqueues.moc"
