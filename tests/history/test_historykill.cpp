// The history writer killed (SIGKILL) at random moments while it writes, again and again: the
// file always passes SQLite's integrity check and keeps every change whose commit was reported
// before the kill.
#include "historyread.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace HistoryTest;

class TestHistoryKill : public QObject {
    Q_OBJECT
private slots:
    void killLoop();
};

void TestHistoryKill::killLoop() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strPath = dir.path() + QStringLiteral("/history.db");
    const QString strProgram =
        QStringLiteral(QUORIN_BINARY_DIR "/tests/history/history_writer_loop");
    QRandomGenerator random(22);
    quint64 iNext = 1;
    QSet<quint64> setCommitted;
    int iKilledMidWrite = 0;
    for (int iRound = 0; iRound < 40; ++iRound) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(strProgram, {strPath, QString::number(iNext)});
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        // Let it write a while (the first rounds also while it opens the file).
        QTest::qWait(static_cast<int>(random.bounded(20, 400)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        quint64 iLast = 0;
        for (const QByteArray& line : child.readAll().split('\n')) {
            QVERIFY2(!line.contains("failed"), line.constData());
            if (line.startsWith("committed "))
                iLast = line.mid(10).toULongLong();
        }
        for (quint64 i = iNext; i <= iLast; ++i)
            setCommitted.insert(i);
        if (QFileInfo(strPath + QStringLiteral("-journal")).size() > 0)
            ++iKilledMidWrite;

        // The next writer rolls back what the killed one left half done.
        HistoryDb::Connection db;
        QVERIFY(HistoryDb::OpenForWriting(db, strPath, QDateTime::currentSecsSinceEpoch()) ==
                HistoryDb::enWriteOpen::Ok);
        QVERIFY(IntegrityOk(db));
        const qint64 iPrinter = HistoryDb::PrinterOfQueue(db, QStringLiteral("Loop"));
        QVector<stHistorySample> samples;
        if (!setCommitted.isEmpty()) {
            QVERIFY(iPrinter != 0);
            QVERIFY(HistoryDb::ReadSamples(db, iPrinter, 0, samples));
        }
        QSet<quint64> setStored;
        quint64 iMax = 0;
        for (const stHistorySample& s : qAsConst(samples)) {
            setStored.insert(s.dwPages);
            iMax = qMax(iMax, s.dwPages);
        }
        for (quint64 i : qAsConst(setCommitted))
            QVERIFY2(
                setStored.contains(i),
                qPrintable(QStringLiteral("change %1 lost (round %2, last %3, stored up to %4)")
                               .arg(i)
                               .arg(iRound)
                               .arg(iLast)
                               .arg(iMax)));
        iNext = qMax(iMax, iNext - 1) + 1;
    }
    // Most kills hit a write under way, some while the writer was between transactions.
    qInfo("%d changes committed; %d of 40 kills left a journal to roll back", setCommitted.size(),
          iKilledMidWrite);
    QVERIFY(setCommitted.size() > 1000);
}

QTEST_GUILESS_MAIN(TestHistoryKill)
#include "test_historykill.moc"
