// Writes the printer list file with the service's own writer, for tests of the tool's reader:
//   quorin_listwriter FORCE(0|1) < records, one "name|model|type|port|uri" line each (UTF-8)
// QUORIN_Q381_ROOT selects the install root.
#include "printerlistfile.h"
#include "records.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s 0|1 < records\n", argv[0]);
        return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 1;
    QList<stPrinterInfo> list;
    for (const QByteArray& line : in.readAll().split('\n')) {
        if (!line.isEmpty())
            list << RecordFromLine(QString::fromUtf8(line));
    }
    WritePrinterListFile(list, qstrcmp(argv[1], "1") == 0);
    return 0;
}
