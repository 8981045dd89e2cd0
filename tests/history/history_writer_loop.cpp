// Writes printer changes into a history file without end, for the kill test: each batch of
// changes is one transaction, and after its commit the program prints "committed N" with the
// page count of the batch's last change (the counter grows by one per change).
//   history_writer_loop FILE FIRST_COUNT
#include "historywriter.h"
#include "printercodes.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString strPath = QString::fromLocal8Bit(argv[1]);
    quint64 n = std::strtoull(argv[2], nullptr, 10);
    HistoryWriter w(strPath);
    const qint64 tStart = QDateTime::currentSecsSinceEpoch();
    if (!w.Open(tStart, tStart)) {
        std::printf("open failed: %s\n", qPrintable(w.LastError()));
        return 1;
    }
    stPrinterInfo info;
    info.strName = QStringLiteral("Loop");
    info.enType = QStringLiteral("quorin kp5510 pro");
    info.iConnectType = CONNECT_TYPE_NETWORK;
    info.strPort = QStringLiteral("127.0.22.99");
    info.strURI = QStringLiteral("socket://127.0.22.99:9100");
    std::srand(static_cast<unsigned>(n));
    for (;;) {
        QVector<stHistoryChange> list;
        const int iBatch = 1 + std::rand() % 20;
        for (int i = 0; i < iBatch; ++i, ++n) {
            stHistoryChange c;
            c.tTime = tStart + static_cast<qint64>(n / 10);
            c.stInfo = info;
            c.stState.strPrinterSerialNumber = QStringLiteral("LOOP-1");
            c.stState.enCurrentStatus = n % 3 == 0 ? PRINTER_STATUS_PRINTING : PRINTER_STATUS_READY;
            if (n % 7 == 0)
                c.stState.listError = {34};
            c.stState.dwRemainingToner = 10000 - n % 10000;
            c.stState.dwPrinterNumOfPages = n;
            list.append(c);
        }
        if (w.Apply(list, nullptr) != enHistoryWrite::Ok) {
            std::printf("write failed: %s\n", qPrintable(w.LastError()));
            return 1;
        }
        std::printf("committed %llu\n", static_cast<unsigned long long>(n - 1));
        std::fflush(stdout);
    }
}
