// The table from the printer's codes to the state reasons a CUPS queue shows, and the rules
// around it: severity from the list a code came in, the message and its language, and how the
// service's own keywords are merged with everybody else's.
#include "printerstatusenum.h"
#include "statereasons.h"
#include "teststate.h"
#include "utillanguagectrl.h"

#include <QtTest>

using namespace StateReasons;

// Registers stPrinterState with Qt's meta-type system so that QTest::addColumn and QFETCH can
// carry it as a column type in queueState_data and queueState.
Q_DECLARE_METATYPE(stPrinterState)

using TestStates::State;

class TestQueueStateTable : public QObject {
    Q_OBJECT

private slots:
    // One row for each code from 0 to 49, plus -1 and c_iErrorStatusCount to test both ends of the
    // range check. Many codes fall back to "other", so the rows pin down exactly which codes get a
    // specific keyword. Some keywords are shared, e.g. 12 and 13 both give "toner-empty", and 34
    // to 36 all give "media-jam".
    void conditionTable_data() {
        QTest::addColumn<int>("condition");
        QTest::addColumn<QString>("keyword"); // without the severity suffix
        const QList<QPair<int, const char*>> rows = {
            {0, "other"},
            {1, "other"},
            {2, "laser-failure"},
            {3, "other"},
            {4, "other"},
            {5, "other"},
            {6, "cover-open"},
            {7, "other"},
            {8, "other"},
            {9, "other"},
            {10, "other"},
            {11, "toner-low"},
            {12, "toner-empty"},
            {13, "toner-empty"},
            {14, "toner-low"},
            {15, "marker-supply-low"},
            {16, "marker-supply-empty"},
            {17, "marker-toner-cartridge-missing"},
            {18, "marker-waste-almost-full"},
            {19, "marker-waste-full"},
            {20, "marker-supply-low"},
            {21, "marker-supply-empty"},
            {22, "subunit-life-almost-over"},
            {23, "subunit-life-over"},
            {24, "subunit-memory-exhausted"},
            {25, "subunit-cooling-down"},
            {26, "other"},
            {27, "other"},
            {28, "other"},
            {29, "other"},
            {30, "media-empty"},
            {31, "media-needed"},
            {32, "input-media-tray-failure"},
            {33, "media-needed"},
            {34, "media-jam"},
            {35, "media-jam"},
            {36, "media-jam"},
            {37, "input-cannot-feed-size-selected"},
            {38, "other"},
            {39, "other"},
            {40, "other"},
            {41, "other"},
            {42, "other"},
            {43, "other"},
            {44, "other"},
            {45, "other"},
            {46, "other"},
            {47, "other"},
            {48, "other"},
            {49, "other"},
            // Codes outside the table count as the unknown condition.
            {-1, "other"},
            {c_iErrorStatusCount, "other"},
        };
        // Each row is named after its code in decimal, e.g. "34", so a failing row names the code
        // it checked.
        for (const auto& row : rows)
            QTest::newRow(qPrintable(QString::number(row.first)))
                << row.first << QString::fromLatin1(row.second);
    }

    // Every condition in both severities; each keyword is one the queue may carry for the
    // service, and no other program's keyword is taken for the service's.
    void conditionTable() {
        QFETCH(int, condition);
        QFETCH(QString, keyword);
        // The same code is asked for in both severities, and only the suffix may differ: code 6
        // must give "cover-open-error" and "cover-open-warning".
        const QString error = ConditionKeyword(condition, enSeverity::Error);
        const QString warning = ConditionKeyword(condition, enSeverity::Warning);
        QCOMPARE(error, keyword + QStringLiteral("-error"));
        QCOMPARE(warning, keyword + QStringLiteral("-warning"));
        // IsOwnKeyword has to accept every keyword the table produces, while othersAreNotOwn shows
        // that the bare forms such as "media-jam" are rejected.
        QVERIFY(IsOwnKeyword(error));
        QVERIFY(IsOwnKeyword(warning));
    }

    // Covers every status from 0 to c_iPrinterStatusCount - 1. Only OFFLINE, VERSION_MISMATCH and
    // ERROR expect a keyword; every other status expects an empty QString. Off-line is the one
    // status that ends in "-report" instead of a severity suffix.
    void statusTable_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("keyword");
        for (int i = 0; i < c_iPrinterStatusCount; ++i) {
            QString keyword;
            if (i == PRINTER_STATUS_OFFLINE)
                keyword = QStringLiteral("offline-report");
            else if (i == PRINTER_STATUS_VERSION_MISMATCH)
                keyword = QStringLiteral("other-warning");
            else if (i == PRINTER_STATUS_ERROR)
                keyword = QStringLiteral("other-error");
            QTest::newRow(qPrintable(QString::number(i))) << i << keyword;
        }
    }

    // The comparison is exact, so any keyword returned for a status that expects an empty string
    // fails the row.
    void statusTable() {
        QFETCH(int, status);
        QFETCH(QString, keyword);
        QCOMPARE(StatusKeyword(status), keyword);
    }

    // Covers keywords of the scheduler and of other programs, the bare condition names, and the
    // "-report" forms of the condition keywords. A "-report" suffix on a condition keyword is
    // therefore not enough to make it the service's own.
    void othersAreNotOwn() {
        for (const char* psz :
             {"none", "paused", "connecting-to-device", "offline", "cups-waiting-for-job-completed",
              "media-jam", "toner-low", "media-jam-report", "toner-low-report", "other"})
            QVERIFY2(!IsOwnKeyword(QString::fromLatin1(psz)), psz);
    }

    // The language column is 1 for the Chinese texts and 0 for the English ones. The second
    // argument of State lists error codes and the third lists warning codes, and the list a code
    // comes in decides its suffix. In "errors and warnings", 6 gives cover-open-error and 34, 35
    // and 36 give a single media-jam-error. Then 11 and 18 follow as warnings, and the message is
    // that of code 6.
    void queueState_data() {
        QTest::addColumn<stPrinterState>("state");
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("message");
        // Ready and printing with no codes give no reasons and a null message, so the queue state
        // must be empty.
        QTest::newRow("ready") << State(PRINTER_STATUS_READY) << 1 << QStringList() << QString();
        QTest::newRow("printing") << State(PRINTER_STATUS_PRINTING) << 1 << QStringList()
                                  << QString();
        QTest::newRow("jam") << State(PRINTER_STATUS_BUSY, {34}) << 1
                             << QStringList{QStringLiteral("media-jam-error")}
                             << QStringLiteral("设备内卡纸");
        QTest::newRow("jam, English")
            << State(PRINTER_STATUS_BUSY, {34}) << 0
            << QStringList{QStringLiteral("media-jam-error")} << QStringLiteral("Paper jam inside");
        QTest::newRow("toner low while printing")
            << State(PRINTER_STATUS_PRINTING, {}, {11}) << 1
            << QStringList{QStringLiteral("toner-low-warning")} << QStringLiteral("碳粉不足");
        // Errors before warnings; the first error's text; three jams are one keyword.
        QTest::newRow("errors and warnings")
            << State(PRINTER_STATUS_BUSY, {6, 34, 35, 36}, {11, 18}) << 1
            << QStringList{QStringLiteral("cover-open-error"), QStringLiteral("media-jam-error"),
                           QStringLiteral("toner-low-warning"),
                           QStringLiteral("marker-waste-almost-full-warning")}
            << QStringLiteral("前盖已打开");
        // Code 0 in both lists gives two keywords, because the suffixes differ. The message is the
        // error's text.
        QTest::newRow("same condition as error and warning")
            << State(PRINTER_STATUS_BUSY, {0}, {0}) << 0
            << QStringList{QStringLiteral("other-error"), QStringLiteral("other-warning")}
            << QStringLiteral("Unknown error status");
        // With no condition codes, the only reason comes from the status, as in statusTable.
        QTest::newRow("off-line") << State(PRINTER_STATUS_OFFLINE) << 1
                                  << QStringList{QStringLiteral("offline-report")}
                                  << QStringLiteral("脱机");
        QTest::newRow("off-line, English")
            << State(PRINTER_STATUS_OFFLINE) << 0 << QStringList{QStringLiteral("offline-report")}
            << QStringLiteral("Off-line");
        // A code no table knows is the unknown condition, not a crash.
        QTest::newRow("code out of range")
            << State(PRINTER_STATUS_BUSY, {}, {1000}) << 1
            << QStringList{QStringLiteral("other-warning")} << QStringLiteral("错误状态未知");
    }

    // IsEmpty has to agree with whether reasons were expected, and every non-empty message the
    // table produces must be recognised by IsOwnMessage.
    void queueState() {
        QFETCH(stPrinterState, state);
        QFETCH(int, language);
        QFETCH(QStringList, reasons);
        QFETCH(QString, message);
        const stQueueState queue = ForPrinterState(state, language);
        QCOMPARE(queue.listReasons, reasons);
        QCOMPARE(queue.strMessage, message);
        QCOMPARE(queue.IsEmpty(), reasons.isEmpty());
        QVERIFY(message.isEmpty() || IsOwnMessage(message));
    }

    // current is what the queue shows now and wanted is the service's own list. Other programs'
    // keywords keep their order, own keywords are dropped unless wanted, and wanted ones are
    // appended. "none", empty strings and doubles disappear. In "others kept in place",
    // toner-low-warning goes as own, which leaves paused and connecting-to-device ahead of
    // media-jam-error.
    void merge_data() {
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("merged");
        const QString jam = QStringLiteral("media-jam-error");
        const QString low = QStringLiteral("toner-low-warning");
        const QString paused = QStringLiteral("paused");
        const QString connecting = QStringLiteral("connecting-to-device");
        // A queue that shows only "none" and gets nothing wanted ends with an empty list, not with
        // "none" again.
        QTest::newRow("nothing") << QStringList{QStringLiteral("none")} << QStringList()
                                 << QStringList();
        QTest::newRow("add to none")
            << QStringList{QStringLiteral("none")} << QStringList{jam} << QStringList{jam};
        QTest::newRow("others kept in place")
            << QStringList{paused, low, connecting} << QStringList{jam}
            << QStringList{paused, connecting, jam};
        QTest::newRow("own removed")
            << QStringList{jam, paused, low} << QStringList() << QStringList{paused};
        // Two "paused" entries and an empty string collapse to one "paused", and a keyword wanted
        // twice appears once.
        QTest::newRow("no doubles") << QStringList{paused, paused, QString(), jam}
                                    << QStringList{jam, jam} << QStringList{paused, jam};
    }

    void merge() {
        QFETCH(QStringList, current);
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, merged);
        QCOMPARE(MergeReasons(current, wanted), merged);
    }

    // Texts the table produces count as own in either language. A null string and other texts do
    // not.
    void ownMessages() {
        QVERIFY(IsOwnMessage(QStringLiteral("设备内卡纸")));
        QVERIFY(IsOwnMessage(QStringLiteral("Toner low")));
        QVERIFY(IsOwnMessage(QStringLiteral("脱机")));
        QVERIFY(!IsOwnMessage(QString()));
        QVERIFY(!IsOwnMessage(QStringLiteral("Waiting for printer to become available.")));
        QVERIFY(!IsOwnMessage(QStringLiteral("就绪")));
    }

    // The service's language is the system's, by the tool's rule: English when the first
    // language is English, else the product's own Chinese.
    void serviceLanguage_data() {
        // Column 0 is English and 1 is Chinese. Only the first entry decides, so "de before en"
        // gives 1 even though English follows. An empty list and "C" also give 1. "eno" gives 1
        // while "en" and "en-US" give 0, so the match is on the whole language part, not on a
        // prefix.
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<int>("column");
        QTest::newRow("none") << QStringList() << 1;
        QTest::newRow("C") << QStringList{QStringLiteral("C")} << 1;
        QTest::newRow("en-US") << QStringList{QStringLiteral("en-US"), QStringLiteral("en")} << 0;
        QTest::newRow("en") << QStringList{QStringLiteral("en")} << 0;
        QTest::newRow("zh-CN") << QStringList{QStringLiteral("zh-CN")} << 1;
        QTest::newRow("de before en")
            << QStringList{QStringLiteral("de-DE"), QStringLiteral("en")} << 1;
        QTest::newRow("eno") << QStringList{QStringLiteral("eno")} << 1;
    }

    void serviceLanguage() {
        QFETCH(QStringList, languages);
        QFETCH(int, column);
        // TextColumnOf counts columns the same way as the language argument of ForPrinterState in
        // queueState_data.
        QCOMPARE(TextColumnOf(languages), column);
    }
};

// Generates main() with a QCoreApplication, without a GUI, and runs every private slot of the
// class.
QTEST_GUILESS_MAIN(TestQueueStateTable)
#include "test_queuestate_table.moc"
