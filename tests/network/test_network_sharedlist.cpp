// The shared list of printer bundles under load: the real manager replaces it again and again
// (three queues, one queue, three queues with another address) while the real status workers
// read their bundles, ask busy simulators (127.0.0.70 to 127.0.0.72) and publish. Built with the
// race detector this shows that every access holds the list's lock. No scheduler runs: the
// CUPS configuration is written here, and CUPS_SERVER names a socket nobody listens on.
#include "simprinter.h"
#include "trddevicemanage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

struct stQueue {
    QString strName;
    QString strURI;
};

bool WriteConf(const QString& dir, const QList<stQueue>& queues) {
    QByteArray conf;
    for (const stQueue& q : queues) {
        conf += "<Printer " + q.strName.toUtf8() + ">\nDeviceURI " + q.strURI.toUtf8() +
                "\n</Printer>\n";
        QFile ppd(dir + QStringLiteral("/ppd/") + q.strName + QStringLiteral(".ppd"));
        if (!ppd.exists()) {
            if (!ppd.open(QIODevice::WriteOnly))
                return false;
            ppd.write("*PPD-Adobe: \"4.3\"\n*ModelName: \"Quorin KP4410\"\n");
        }
    }
    QFile file(dir + QStringLiteral("/printers.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(conf) == conf.size();
}

} // namespace

class TestNetworkSharedList : public QObject {
    Q_OBJECT

private slots:
    void managerReplacesWhileWorkersPublish();
};

void TestNetworkSharedList::managerReplacesWhileWorkersPublish() {
    QTemporaryDir root;
    QTemporaryDir cups;
    QVERIFY(root.isValid() && cups.isValid());
    QVERIFY(QDir().mkpath(cups.path() + QStringLiteral("/ppd")));
    qputenv("QUORIN_Q381_ROOT", QFile::encodeName(root.path() + QStringLiteral("/")));
    qputenv("CUPS_SERVERROOT", QFile::encodeName(cups.path()));
    qputenv("CUPS_SERVER", QFile::encodeName(cups.path() + QStringLiteral("/none.sock")));

    QList<SimPrinter*> sims;
    for (const char* address : {"127.0.0.70", "127.0.0.71", "127.0.0.72"}) {
        sims.append(new SimPrinter(QString::fromLatin1(address)));
        QVERIFY2(sims.last()->Start({QStringLiteral("status 3")}),
                 qPrintable(sims.last()->Diagnostics()));
    }
    const QList<stQueue> full{{QStringLiteral("P0"), QStringLiteral("socket://127.0.0.70:9100")},
                              {QStringLiteral("P1"), QStringLiteral("socket://127.0.0.71:9100")},
                              {QStringLiteral("P2"), QStringLiteral("socket://127.0.0.72:9100")}};
    const QList<stQueue> one{full.first()};
    QList<stQueue> moved = full;
    moved[1].strURI = QStringLiteral("socket://127.0.0.71:9101");
    const QList<QList<stQueue>> configs{full, one, moved, one};

    QList<stPrinterManager> list;
    {
        TrdDeviceManage manager;
        manager.Init(&list);

        // Many replacements while the workers run.
        QElapsedTimer timer;
        timer.start();
        int iPass = 0;
        while (timer.elapsed() < 12000) {
            QVERIFY(WriteConf(cups.path(), configs.at(iPass % configs.size())));
            manager.RunPass(iPass == 0);
            ++iPass;
            QThread::msleep(150);
        }
        // One worker per index ever seen, however often the list grew again.
        QCOMPARE(manager.StatusWorkerCount(), 3);

        // Then a steady list: every worker publishes what its printer says (busy), while the
        // manager's passes go on marking the bundles.
        QVERIFY(WriteConf(cups.path(), full));
        bool bAllBusy = false;
        timer.restart();
        while (!bAllBusy && timer.elapsed() < 40000) {
            manager.RunPass(false);
            QThread::msleep(200);
            QMutexLocker lock(&SharedListMutex());
            bAllBusy = list.size() == 3;
            for (const stPrinterManager& bundle : list)
                bAllBusy = bAllBusy && bundle.stState.enCurrentStatus == 5;
        }
        QVERIFY(bAllBusy);
        QMutexLocker lock(&SharedListMutex());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list.at(i).stInfo.strName, full.at(i).strName);
            QCOMPARE(list.at(i).stInfo.strURI, full.at(i).strURI);
            QVERIFY(list.at(i).bNeedStatus);
        }
    } // the manager stops its workers here
    qDeleteAll(sims);
}

QTEST_GUILESS_MAIN(TestNetworkSharedList)
#include "test_network_sharedlist.moc"
