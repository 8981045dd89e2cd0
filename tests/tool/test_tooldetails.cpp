// A printer's details window, the toner cell's level bar and the name cell's tool tip, on the
// offscreen platform, fed from real status files through the tool's readers.
#include "paths.h"
#include "printerdetails.h"
#include "statusfiles.h"
#include "tamoprintertoolwidget.h"
#include "tempinstallroot.h"
#include "utillanguagectrl.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace ToolTest;

namespace {
QString Cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

QStringList Lines(QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

QString ErrorText(int code) {
    return c_strErrorDescText[2 * code + 1];
}
} // namespace

class TestToolDetails : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool); }
    void init() {
        m_pRoot.reset(new TempInstallRoot);
        QVERIFY(m_pRoot->Apply(TempInstallRoot::enHome::Private));
    }
    void cleanup() { m_pRoot.reset(); }

    // The details show every error and every warning the reply held, each with its text,
    // where the table shows only the first; and the reply's identity and counters.
    void detailsShowEveryErrorAndWarning_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("three errors, three warnings")
            << StandardRecord(16, {0x1106, 0x1200, 0x1203}, {0x110D, 0x110E, 0x1110}, 4000, "3.21")
            << QStringList{"6: " + ErrorText(6), "1: " + ErrorText(1), "2: " + ErrorText(2)}
            << QStringList{"11: " + ErrorText(11), "12: " + ErrorText(12), "17: " + ErrorText(17)};
        QTest::newRow("warnings only")
            << StandardRecord(0, {}, {0x110D, 0x1110}, 1500, "3.21") << QStringList{"无"}
            << QStringList{"11: " + ErrorText(11), "17: " + ErrorText(17)};
    }
    void detailsShowEveryErrorAndWarning() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"D", "Quorin KP3300", 2, "127.0.26.10", "socket://127.0.26.10"}});
        QVERIFY(WriteFile(QuorinPaths::StatusFile("D"), reply));
        TamoPrinterToolWidget w;
        QTRY_COMPARE_WITH_TIMEOUT(w.Table()->rowCount(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Cell(w.Table(), 0, 3) != QStringLiteral("脱机"), 10000);
        QVERIFY(w.ShowPrinterDetails(1) == nullptr);
        QPointer<PrinterDetails> details = w.ShowPrinterDetails(0);
        QVERIFY(details);
        QCOMPARE(Lines(details->ErrorList()), errors);
        QCOMPARE(Lines(details->WarningList()), warnings);
        QStringList labels;
        for (QLabel* label : details->findChildren<QLabel*>())
            labels << label->text();
        for (const char* value : {"Quorin", "P1", "S9", "3.21", "D"})
            QVERIFY2(labels.contains(QString::fromLatin1(value)), value);
        // The table's status cell holds the first error (or the status) only.
        if (errors.size() > 1)
            QCOMPARE(Cell(w.Table(), 0, 3), ErrorText(6));
        details->close();
        QTRY_VERIFY(details.isNull());
    }

    // Double-clicking a row opens its details.
    void doubleClickOpensDetails() {
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"E", "Quorin KP3300", 2, "127.0.26.11", "socket://127.0.26.11"}});
        QVERIFY(WriteFile(QuorinPaths::StatusFile("E"), StandardRecord(0, {}, {}, 5000)));
        TamoPrinterToolWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("50.00%"), 10000);
        QVERIFY(w.findChildren<PrinterDetails*>().isEmpty());
        const QRect rect = w.Table()->visualItemRect(w.Table()->item(0, 1));
        QTest::mouseClick(w.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(w.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTRY_COMPARE(w.findChildren<PrinterDetails*>().size(), 1);
        QVERIFY(w.findChildren<PrinterDetails*>().first()->windowTitle().endsWith(" - E"));
    }

    // The toner bar: its filled part follows the level; the text stays the cell's text. A
    // long queue name shows whole in its cell's tool tip.
    void tonerBarAndNameTip() {
        const QString longName = QStringLiteral("Quorin_KP3300_on_the_second_floor_by_the_stairs");
        WritePrinterList(QuorinPaths::PrinterListFile(),
                         {{"Low", "Quorin KP3300", 2, "127.0.26.12", "socket://127.0.26.12"},
                          {longName, "Quorin KP3300", 2, "127.0.26.13", "socket://127.0.26.13"}});
        QVERIFY(WriteFile(QuorinPaths::StatusFile("Low"), StandardRecord(0, {}, {}, 1000)));
        QVERIFY(WriteFile(QuorinPaths::StatusFile(longName), StandardRecord(0, {}, {}, 9000)));
        TamoPrinterToolWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 0, 2), QStringLiteral("10.00%"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Cell(w.Table(), 1, 2), QStringLiteral("90.00%"), 10000);
        w.Table()->clearSelection();
        w.Table()->setCurrentItem(nullptr);

        const QImage image = w.Table()->viewport()->grab().toImage();
        const QRect low = w.Table()->visualItemRect(w.Table()->item(0, 2));
        const QRect high = w.Table()->visualItemRect(w.Table()->item(1, 2));
        // Right of the text, at 80 % of the cell's width: the bare track in the low row, the
        // bar in the high one, which there has the colour of its own start (near the cell's
        // left edge, above the text); the low row's bar starts in another colour than its
        // track.
        const int x = low.left() + low.width() * 8 / 10;
        const int yLow = low.top() + low.height() / 2;
        const int yHigh = high.top() + high.height() / 2;
        QVERIFY(image.pixel(x, yLow) != image.pixel(x, yHigh));
        QCOMPARE(image.pixel(x, yHigh), image.pixel(high.left() + 3, high.top() + 4));
        QVERIFY(image.pixel(x, yLow) != image.pixel(low.left() + 3, low.top() + 4));

        QCOMPARE(w.Table()->item(1, 0)->toolTip(), longName);
        QCOMPARE(w.Table()->item(0, 0)->toolTip(), QStringLiteral("Low"));
        QVERIFY(w.Table()->fontMetrics().horizontalAdvance(longName) > w.Table()->columnWidth(0));
    }

private:
    std::unique_ptr<TempInstallRoot> m_pRoot;
};

QTEST_MAIN(TestToolDetails)
#include "test_tooldetails.moc"
