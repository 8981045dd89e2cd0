// Queue records as one line of text each, so lists compare (and print) as string lists.
#pragma once

#include "printerinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

inline QString RecordLine(const stPrinterInfo& info) {
    return QStringList{info.strName, info.enType, QString::number(info.iConnectType), info.strPort,
                       info.strURI}
        .join(QLatin1Char('|'));
}

inline QStringList RecordLines(const QList<stPrinterInfo>& list) {
    QStringList lines;
    for (const stPrinterInfo& info : list)
        lines << RecordLine(info);
    return lines;
}

// "name|model|type|port|uri" back to a record (no field holds a "|").
inline stPrinterInfo RecordFromLine(const QString& line) {
    const QStringList parts = line.split(QLatin1Char('|'));
    stPrinterInfo info;
    info.strName = parts.value(0);
    info.enType = parts.value(1);
    info.iConnectType = parts.value(2).toInt();
    info.strPort = parts.value(3);
    info.strURI = parts.value(4);
    return info;
}
