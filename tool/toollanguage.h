// The language the tool speaks: Chinese, its own, unless the desktop's first user-interface
// language is English; then the English column of the text tables and the English forms of
// the window's own texts (built from translations/ into the program).
#pragma once

#include <QStringList>

class QCoreApplication;

namespace ToolLanguage {
// True when the first entry of a desktop's user-interface language list is English.
bool IsEnglish(const QStringList& listUiLanguages);
// IsEnglish of the system locale's list.
bool DesktopIsEnglish();
// Column of the bilingual text tables: 0 English, 1 Chinese.
int TextColumn();
// Loads the English forms into the application when the desktop is English; true when they
// were loaded. The translator belongs to the application.
bool InstallTranslator(QCoreApplication* pApp);
} // namespace ToolLanguage
