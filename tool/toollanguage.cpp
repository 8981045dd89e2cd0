/*
 * Decides between English and Chinese from the desktop's language list, and loads the built-in
 * English translation only for an English desktop.
 */
#include "toollanguage.h"

#include "utillanguagectrl.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace ToolLanguage {

// English exactly when TextColumnOf gives column 0.
bool IsEnglish(const QStringList& listUiLanguages) {
    return TextColumnOf(listUiLanguages) == 0;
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
    // Parented to the application, which owns it; a failed load deletes it at once.
    QTranslator* pTranslator = new QTranslator(pApp);
    if (!pTranslator->load(QStringLiteral(":/i18n/printer-tool_en.qm"))) {
        delete pTranslator;
        return false;
    }
    return QCoreApplication::installTranslator(pTranslator);
}

} // namespace ToolLanguage
