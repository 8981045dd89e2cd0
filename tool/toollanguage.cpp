#include "toollanguage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace ToolLanguage {

bool IsEnglish(const QStringList& listUiLanguages) {
    if (listUiLanguages.isEmpty())
        return false;
    const QString& strFirst = listUiLanguages.first();
    return strFirst.startsWith(QLatin1String("en"), Qt::CaseInsensitive) &&
           (strFirst.size() == 2 || !strFirst.at(2).isLetter());
}

bool DesktopIsEnglish() {
    return IsEnglish(QLocale::system().uiLanguages());
}

int TextColumn() {
    return DesktopIsEnglish() ? 0 : 1;
}

bool InstallTranslator(QCoreApplication* pApp) {
    if (pApp == nullptr || !DesktopIsEnglish())
        return false;
    QTranslator* pTranslator = new QTranslator(pApp);
    if (!pTranslator->load(QStringLiteral(":/i18n/printer-tool_en.qm"))) {
        delete pTranslator;
        return false;
    }
    return QCoreApplication::installTranslator(pTranslator);
}

} // namespace ToolLanguage
