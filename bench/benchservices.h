// The service builds a bench measures side by side: `--service LABEL=PATH`, repeatable; without
// one, the service of this build tree.
#pragma once

#include <QList>
#include <QString>

struct stService {
    QString strLabel;
    QString strPath;
};

// Takes the value of one --service option; false when it is not LABEL=PATH.
inline bool AddServiceOption(const QString& value, QList<stService>& services) {
    const int iEq = value.indexOf(QLatin1Char('='));
    if (iEq <= 0)
        return false;
    services.append({value.left(iEq), value.mid(iEq + 1)});
    return true;
}

// The service of this build tree when no --service was given.
inline void DefaultService(QList<stService>& services, const QString& strBinaryDir) {
    if (services.isEmpty())
        services.append({QStringLiteral("this"), strBinaryDir + "/service/printer-service"});
}
