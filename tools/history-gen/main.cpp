// quorin-history-gen: fills a history file with a made-up past, through the service's own
// writer, for the bench and for looking at the tool's plot.
//
//   quorin-history-gen --file PATH [--days 365] [--end SECONDS] [--seed N]
//                      PRINTER...       PRINTER = QUEUE=KEY[=MODEL]
//
// KEY is the printer's history key: its serial number, or "net:HOST" / "usb:SERIAL" for a
// printer of the family, whose replies carry none. Each printer works from 8:00 to 16:00 on
// weekdays, changing once a minute: a minute printing one to three pages, a minute ready, in
// turn; it is off-line at night; about every third day a paper jam holds it for a while; its
// toner warns below 10 % and the cartridge is changed at 2 %. The family's printers report
// whole percent of toner and no page counts.
#include "historywriter.h"
#include "printercodes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

struct stGenPrinter {
    stPrinterInfo info;
    QString strKey;
    bool bZR = false;
    double dToner = 100.0;
    double dPagesPerPercent = 100.0;
    quint64 dwPages = 20000;
    int iCartridge = 1;
    stPrinterState state;
};

int Usage() {
    std::fprintf(stderr, "usage: quorin-history-gen --file PATH [--days N] [--end SECONDS] "
                         "[--seed N] QUEUE=KEY[=MODEL]...\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString strFile;
    int iDays = 365;
    qint64 tEnd = QDateTime::currentSecsSinceEpoch();
    quint32 uSeed = 1;
    QList<stGenPrinter> printers;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--file") && i + 1 < args.size()) {
            strFile = args[++i];
        } else if (a == QLatin1String("--days") && i + 1 < args.size()) {
            iDays = args[++i].toInt();
        } else if (a == QLatin1String("--end") && i + 1 < args.size()) {
            tEnd = args[++i].toLongLong();
        } else if (a == QLatin1String("--seed") && i + 1 < args.size()) {
            uSeed = args[++i].toUInt();
        } else if (a.count(QLatin1Char('=')) >= 1 && !a.startsWith(QLatin1Char('-'))) {
            const QStringList parts = a.split(QLatin1Char('='));
            stGenPrinter p;
            p.info.strName = parts.value(0);
            p.strKey = parts.value(1);
            p.info.enType = parts.value(2, QStringLiteral("quorin kp5510 pro"));
            p.bZR = IsZRPrinterModel(p.info.enType);
            if (p.strKey.startsWith(QLatin1String("usb:"))) {
                p.info.iConnectType = CONNECT_TYPE_USB;
                p.info.strPort = QStringLiteral("Quorin/KP4410?serial=") + p.strKey.mid(4);
                p.info.strURI = QStringLiteral("usb://") + p.info.strPort;
            } else {
                p.info.iConnectType = CONNECT_TYPE_NETWORK;
                p.info.strPort = p.strKey.startsWith(QLatin1String("net:"))
                                     ? p.strKey.mid(4)
                                     : QStringLiteral("127.0.0.2");
                p.info.strURI = QStringLiteral("socket://%1:9100").arg(p.info.strPort);
            }
            if (!p.bZR)
                p.state.strPrinterSerialNumber = p.strKey;
            printers.append(p);
        } else {
            return Usage();
        }
    }
    if (strFile.isEmpty() || printers.isEmpty() || iDays <= 0)
        return Usage();

    HistoryWriter writer(strFile);
    const QDate dateEnd = QDateTime::fromSecsSinceEpoch(tEnd).date();
    const QDate dateStart = dateEnd.addDays(-iDays);
    if (!writer.Open(QDateTime(dateStart, QTime(0, 0)).toSecsSinceEpoch(), 0)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(strFile),
                     qPrintable(writer.LastError()));
        return 1;
    }
    QRandomGenerator random(uSeed);
    long long iChanges = 0;
    for (QDate date = dateStart; date <= dateEnd; date = date.addDays(1)) {
        QVector<stHistoryChange> list;
        const bool bWorkday = date.dayOfWeek() <= 5;
        for (stGenPrinter& p : printers) {
            auto change = [&](qint64 t) {
                if (t > tEnd)
                    return;
                stPrinterState& s = p.state;
                s.dwRemainingToner = p.bZR ? static_cast<quint64>(p.dToner + 0.5)
                                           : static_cast<quint64>(p.dToner * 100.0 + 0.5);
                if (!p.bZR) {
                    s.dwPrinterNumOfPages = p.dwPages;
                    s.dwPrinterNumOfPrint = p.dwPages;
                    s.dwOPCRotation = (p.dwPages * 3) & 0xffff;
                    s.dwWasteToner = p.dwPages / 50;
                    s.strSupplySerialNumber =
                        QStringLiteral("%1-C%2").arg(p.strKey).arg(p.iCartridge);
                }
                s.listWarning = p.dToner < 10.0 ? QList<int>{11} : QList<int>{};
                list.append(stHistoryChange{t, p.info, s});
                ++iChanges;
            };
            const qint64 tDay = QDateTime(date, QTime(0, 0)).toSecsSinceEpoch();
            if (!bWorkday)
                continue;
            const int iJamAt = random.bounded(3) == 0 ? random.bounded(480) : -1;
            const int iJamFor = 5 + random.bounded(20);
            for (int m = 0; m < 480; ++m) {
                const qint64 t = tDay + 8 * 3600 + m * 60 + random.bounded(50);
                stPrinterState& s = p.state;
                if (m >= iJamAt && iJamAt >= 0 && m < iJamAt + iJamFor) {
                    s.enCurrentStatus = PRINTER_STATUS_READY;
                    s.listError = {34};
                    if (m == iJamAt)
                        change(t);
                    continue;
                }
                s.listError.clear();
                if (m % 2 == 0) {
                    s.enCurrentStatus = PRINTER_STATUS_PRINTING;
                    const int iPages = 1 + random.bounded(3);
                    p.dwPages += static_cast<quint64>(iPages);
                    p.dToner -= iPages / p.dPagesPerPercent;
                    if (p.dToner < 2.0) {
                        p.dToner = 100.0;
                        ++p.iCartridge;
                    }
                } else {
                    s.enCurrentStatus = PRINTER_STATUS_READY;
                }
                change(t);
            }
            // Switched off for the night.
            p.state.enCurrentStatus = PRINTER_STATUS_OFFLINE;
            p.state.listError.clear();
            change(tDay + 16 * 3600 + 30 * 60);
            p.state.enCurrentStatus = PRINTER_STATUS_READY;
        }
        if (writer.Apply(list, nullptr) != enHistoryWrite::Ok) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(writer.LastError()));
            return 1;
        }
    }
    writer.Close();
    // Where each printer stands now, for a simulator that goes on from there.
    for (const stGenPrinter& p : printers)
        std::printf("%s toner=%.2f pages=%llu cartridge=%s-C%d\n", qPrintable(p.info.strName),
                    p.dToner, static_cast<unsigned long long>(p.dwPages), qPrintable(p.strKey),
                    p.iCartridge);
    std::printf("%lld changes for %d printers over %d days in %s\n", iChanges,
                static_cast<int>(printers.size()), iDays, qPrintable(strFile));
    return 0;
}
