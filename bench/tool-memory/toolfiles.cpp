// The printer list and status files of N printers of the family (ready, toner falling from 90 %),
// as the service writes them, for the tool's idle measurements.
//   bench_tool_files CFG_DIR N NET   e.g. bench_tool_files root/cfg 8 127.0.39: 127.0.39.100 and on
#include "statusfiles.h"

#include <QTextStream>

int main(int argc, char* argv[]) {
    if (argc != 4)
        return 2;
    const QString strDir = QString::fromLocal8Bit(argv[1]);
    const int n = QString::fromLatin1(argv[2]).toInt();
    const QString strNet = QString::fromLatin1(argv[3]);
    if (n < 1 || n > 100 || strNet.count(QLatin1Char('.')) != 2)
        return 2;
    QList<ToolTest::stListEntry> list;
    for (int i = 0; i < n; ++i) {
        const QString strName = QStringLiteral("Idle%1").arg(i);
        const QString strAddress = strNet + QLatin1Char('.') + QString::number(100 + i);
        list.append({strName, QStringLiteral("Quorin KP4410"), 2, strAddress,
                     QStringLiteral("socket://%1:9100").arg(strAddress)});
        // Printer status item 1 (ready), no activity, error or warning.
        if (!ToolTest::WriteFile(strDir + QLatin1Char('/') + strName + QStringLiteral(".dat"),
                                 ToolTest::ZRList(1, 0, 0, 0, 90 - 10 * (i % 9))))
            return 1;
    }
    ToolTest::WritePrinterList(strDir + QStringLiteral("/printerlist.ini"), list);
    QTextStream(stdout) << n << " printers in " << strDir << "\n";
    return 0;
}
