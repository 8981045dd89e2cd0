/*
 * Checks the logger's file handling and line format under a temporary root that is set through the
 * environment before any test runs. Slots run in declaration order, and each one that turns
 * logging on turns it off again, so every test starts with logging off and the service program
 * selected. The tests cover: nothing created while off, directory and file name per program, the
 * exact line layout, cutting long messages, rolling over at 1 MiB, restarting the file number, and
 * an unwritable log directory.
 */
#include "paths.h"
#include "testfiles.h"
#include "utillog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestLog : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("QUORIN_Q381_ROOT", m_dir.path().toLocal8Bit());
    }

    // Runs first, so a missing directory shows that the disabled QLOG created nothing.
    void offCreatesNothing() {
        SetLogEnable(false);
        QLOG("nothing %d", 1);
        QVERIFY(!QDir(QuorinPaths::LogDir()).exists());
        QVERIFY(!QDir(QuorinPaths::ToolDir()).exists());
    }

    void lineFormatPerProgram_data() {
        QTest::addColumn<int>("program");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("service") << 0 << QStringLiteral("log/") << QStringLiteral("log_srv_");
        QTest::newRow("tool") << 1 << QStringLiteral("tool/") << QStringLiteral("log_tool_");
    }
    void lineFormatPerProgram() {
        QFETCH(int, program);
        QFETCH(QString, dir);
        QFETCH(QString, prefix);
        QuorinPaths::SetProgram(program ? QuorinPaths::enProgram::Tool
                                        : QuorinPaths::enProgram::Service);
        SetLogEnable(true);
        const QString path = CurrentLogFile();
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath() + "/", QDir(m_dir.path() + "/" + dir).absolutePath() + "/");
        QVERIFY2(QRegularExpression("^" + prefix + "\\d{8}_\\d{6}_0\\.log$")
                     .match(info.fileName())
                     .hasMatch(),
                 qPrintable(info.fileName()));
        const int line = __LINE__ + 1;
        WriteStringLog("src/x.cpp", line, "SlotTaskStart", "printer num:%d", 3);
        const QByteArray content = TestFiles::Read(path);
        // A line is the bracketed timestamp, a space, (file@line function), a space, the formatted
        // text and one newline, and the new file holds nothing else.
        const QRegularExpression re(
            QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] "
                           "\\(src/x\\.cpp@%1 SlotTaskStart\\) printer num:3\\n$")
                .arg(line));
        QVERIFY2(re.match(QString::fromLocal8Bit(content)).hasMatch(), content.constData());
        SetLogEnable(false);
        QuorinPaths::SetProgram(QuorinPaths::enProgram::Service);
    }

    void longMessageIsCut() {
        SetLogEnable(true);
        const QString path = CurrentLogFile();
        // Removing the file first leaves only the new line in it. The message is cut to 1023
        // bytes, so 3000 'x' give 1023 'x' before the newline.
        QFile::remove(path);
        const QByteArray longText(3000, 'x');
        QLOG("%s", longText.constData());
        const QByteArray content = TestFiles::Read(path);
        const int open = content.indexOf(") ");
        QVERIFY(open > 0);
        QCOMPARE(content.mid(open + 2), QByteArray(1023, 'x') + "\n");
        SetLogEnable(false);
    }

    void rollOverBoundary() {
        SetLogEnable(true);
        const QString first = CurrentLogFile();
        QVERIFY(first.endsWith("_0.log"));
        // Exactly 1 MiB: the next line still goes to the current file.
        {
            QFile f(first);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(1048576, 'a'));
        }
        QLOG("at limit");
        QCOMPARE(CurrentLogFile(), first);
        // The size is checked before writing: a file of exactly 1048576 bytes is not past the
        // limit, so this line is appended and makes it larger.
        QVERIFY(QFileInfo(first).size() > 1048576);
        // One byte or more past the limit: the next line opens file number 1.
        QLOG("next");
        const QString second = CurrentLogFile();
        QVERIFY(second.endsWith("_1.log"));
        QVERIFY(TestFiles::Read(second).endsWith(") next\n"));
        QVERIFY(!TestFiles::Read(first).contains("next"));
        SetLogEnable(false);
    }

    // Turning logging on while it is already on starts again at file number 0; turning it off
    // clears the current file name.
    void switchOnAgainRestartsNumbering() {
        SetLogEnable(true);
        QLOG("one");
        SetLogEnable(true);
        QVERIFY(CurrentLogFile().endsWith("_0.log"));
        SetLogEnable(false);
        QVERIFY(CurrentLogFile().isEmpty());
    }

    // The test only needs these calls to return; the root is then set back for any later test.
    void unwritableDirectoryLosesLineSilently() {
        QTemporaryDir dir;
        // A plain file where the log directory should be: nothing can be created below it.
        QFile blocker(dir.path() + "/log");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("QUORIN_Q381_ROOT", dir.path().toLocal8Bit());
        SetLogEnable(true);
        QLOG("lost %d", 7);
        SetLogEnable(false);
        qputenv("QUORIN_Q381_ROOT", m_dir.path().toLocal8Bit());
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
