// The toner forecast over synthetic histories: a table of the kinds of use a printer sees.
#include "tonerforecast.h"

#include <QtTest>

#include <cmath>
#include <functional>

Q_DECLARE_METATYPE(QVector<stHistorySample>)
Q_DECLARE_METATYPE(enForecastGap)

namespace {

constexpr qint64 c_tStart = 1767225600; // 2026-01-01 00:00 UTC
constexpr qint64 c_iHour = 3600;

// A printer as the generator plays it: each working day it prints iPagesPerDay pages in four
// runs, two hours apart, and its toner falls by one percent every iPagesPerPercent pages. One
// sample per run, as the service stores them (only when a counter changed).
struct stPlay {
    QVector<stHistorySample> samples;
    double dToner = 100.0;
    quint64 dwPages = 12000; // the printer's life count at the start
    double dPagesPerPercent = 50.0;
    QString strSerial = QStringLiteral("CART-A");
    qint64 tNow = c_tStart;
    bool bPages = true;               // the printer reports page counts
    bool bWholePercent = false;       // toner in whole percent (the family's printers)
    std::function<double(int)> noise; // added to the reading of sample i

    void Sample(qint64 t) {
        stHistorySample s;
        s.tTime = t;
        double dReading = dToner + (noise ? noise(samples.size()) : 0.0);
        dReading = qBound(0.0, dReading, 100.0);
        s.dwToner = bWholePercent ? static_cast<quint64>(std::lround(dReading)) * 100
                                  : static_cast<quint64>(std::lround(dReading * 100.0));
        s.dwPages = bPages ? dwPages : 0;
        s.dwPrints = s.dwPages;
        s.strSupplySerial = strSerial;
        if (!samples.isEmpty() && SameCounters(samples.last(), s))
            return;
        samples.append(s);
    }
    void Work(int iDays, int iPagesPerDay) {
        for (int d = 0; d < iDays; ++d) {
            for (int h = 0; h < 4; ++h) {
                const int iPages = iPagesPerDay / 4;
                dwPages += static_cast<quint64>(iPages);
                dToner -= iPages / dPagesPerPercent;
                Sample(tNow + (9 + 2 * h) * c_iHour);
            }
            tNow += c_iSecondsPerDay;
        }
    }
    void Idle(int iDays) { tNow += iDays * c_iSecondsPerDay; }
    void NewCartridge(const QString& strSerial, double dPagesPerPercent) {
        this->strSerial = strSerial;
        this->dPagesPerPercent = dPagesPerPercent;
        dToner = 100.0;
        Sample(tNow + 8 * c_iHour);
    }
};

} // namespace

class TestForecast : public QObject {
    Q_OBJECT
private slots:
    void table_data();
    void table();
    void cartridgeStart();
};

void TestForecast::table_data() {
    QTest::addColumn<QVector<stHistorySample>>("samples");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<enForecastGap>("gap");
    QTest::addColumn<qint64>("pages"); // -1: no figure
    QTest::addColumn<qint64>("days");  // -1: no figure

    {
        // 100 pages a day, 50 pages per percent: 20 days use 40 %, 60 % = 3000 pages = 30 days.
        stPlay p;
        p.Work(20, 100);
        QTest::newRow("steady use") << p.samples << p.tNow << enForecastGap::None << 3000LL << 30LL;
    }
    {
        // Cartridge A lasts 60 days at another yield; cartridge B is used as above.
        stPlay p;
        p.dPagesPerPercent = 100.0;
        p.Work(60, 100);
        p.NewCartridge(QStringLiteral("CART-B"), 50.0);
        p.Work(20, 100);
        QTest::newRow("new cartridge half way")
            << p.samples << p.tNow << enForecastGap::None << 3000LL << 30LL;
    }
    {
        // A refilled cartridge keeps its serial number: the clear rise tells.
        stPlay p;
        p.dPagesPerPercent = 100.0;
        p.Work(60, 100);
        p.NewCartridge(QStringLiteral("CART-A"), 50.0);
        p.Work(20, 100);
        QTest::newRow("refill, same serial number")
            << p.samples << p.tNow << enForecastGap::None << 3000LL << 30LL;
    }
    {
        // Nothing printed in the last 30 days: the pages left stand, the days are unknown.
        stPlay p;
        p.Work(20, 100);
        p.Idle(30);
        QTest::newRow("a month of holiday, just over")
            << p.samples << p.tNow << enForecastGap::NothingPrinted << 3000LL << -1LL;
    }
    {
        // 20 of the last 30 days were holiday: 1000 pages in 30 days, 3000 pages left.
        stPlay p;
        p.Work(10, 100);
        p.Idle(20);
        p.Work(10, 100);
        QTest::newRow("a month of holiday in the window")
            << p.samples << p.tNow << enForecastGap::None << 3000LL << 90LL;
    }
    {
        // The holiday lies before the last 30 days: the pace is the working one. 70 % used,
        // 30 % = 1500 pages left at 100 pages a day.
        stPlay p;
        p.Work(5, 100);
        p.Idle(30);
        p.Work(30, 100);
        QTest::newRow("a month of holiday before the window")
            << p.samples << p.tNow << enForecastGap::None << 1500LL << 15LL;
    }
    {
        // The printer's page counter starts from zero again after 10 days.
        stPlay p;
        p.Work(10, 100);
        p.dwPages = 0;
        p.Work(10, 100);
        QTest::newRow("a counter that resets")
            << p.samples << p.tNow << enForecastGap::None << 3000LL << 30LL;
    }
    {
        // Readings one percent above and below the true level, in turn.
        stPlay p;
        p.noise = [](int i) { return i % 2 == 0 ? 1.0 : -1.0; };
        p.Work(20, 100);
        QTest::newRow("noisy readings")
            << p.samples << p.tNow << enForecastGap::None << 3000LL << 30LL;
    }
    {
        // The family's printers: whole percent and no page counts; 2 % a day.
        stPlay p;
        p.bPages = false;
        p.bWholePercent = true;
        p.Work(20, 100);
        QTest::newRow("no page counts")
            << p.samples << p.tNow << enForecastGap::None << -1LL << 30LL;
    }
    {
        stPlay p;
        p.Work(2, 60); // 2.4 % used
        p.Idle(5);
        QTest::newRow("less than 3 % used")
            << p.samples << p.tNow << enForecastGap::LittleToner << -1LL << -1LL;
    }
    {
        stPlay p;
        p.Work(2, 500); // 20 % used in two days
        QTest::newRow("less than 3 days")
            << p.samples << p.tNow << enForecastGap::FewDays << -1LL << -1LL;
    }
    QTest::newRow("no samples") << QVector<stHistorySample>() << c_tStart
                                << enForecastGap::NoHistory << -1LL << -1LL;
}

void TestForecast::table() {
    QFETCH(QVector<stHistorySample>, samples);
    QFETCH(qint64, now);
    QFETCH(enForecastGap, gap);
    QFETCH(qint64, pages);
    QFETCH(qint64, days);

    const stTonerForecast f = TonerForecast::Compute(samples, now);
    QCOMPARE(f.enGap, gap);
    QCOMPARE(f.bPages, pages >= 0);
    QCOMPARE(f.bDays, days >= 0);
    // Within 3 % (the readings are rounded and the runs cut into hours).
    if (pages >= 0)
        QVERIFY2(std::abs(f.iPagesLeft - pages) <= pages * 3 / 100,
                 qPrintable(QString::number(f.iPagesLeft)));
    if (days >= 0) {
        QVERIFY2(std::abs(f.iDaysLeft - days) <= qMax<qint64>(1, days * 3 / 100),
                 qPrintable(QString::number(f.iDaysLeft)));
        QCOMPARE(f.tEmpty, now + f.iDaysLeft * c_iSecondsPerDay);
    }
}

void TestForecast::cartridgeStart() {
    stPlay p;
    p.Work(3, 100);
    const int iSecond = p.samples.size();
    p.NewCartridge(QStringLiteral("CART-B"), 50.0);
    p.Work(1, 100);
    QCOMPARE(TonerForecast::CartridgeStart(p.samples), iSecond);
    // An empty serial number in between (a reply without it) is no change of cartridge.
    QVector<stHistorySample> samples = p.samples;
    samples[iSecond + 2].strSupplySerial.clear();
    QCOMPARE(TonerForecast::CartridgeStart(samples), iSecond);
    QCOMPARE(TonerForecast::CartridgeStart({}), 0);
}

QTEST_APPLESS_MAIN(TestForecast)
#include "test_forecast.moc"
