// The tool's message texts: two entries per row, English first and Chinese second, so the text
// of code k in language column L (0 English, 1 Chinese) is entry 2 * k + L.
#pragma once

#include <QString>
#include <QStringList>

// Printer status texts, one row per printer status code (0 to 12).
extern const QString c_strStatusLanguageText[26];
// Condition descriptions, one row per enErrorStatus value (0 to 49).
extern const QString c_strErrorDescText[100];

// Language column for a list of user-interface languages (a desktop's, or the system's for the
// service): 0 (English) when the list's first entry is English, else 1 (Chinese, the product's
// own).
int TextColumnOf(const QStringList& listUiLanguages);

// The text of a printer status code and of a condition code in a language column (0 English,
// 1 Chinese); a code without a row gives row 0's text, a column out of range the Chinese one.
QString PrinterStatusText(int iCode, int iLanguage);
QString ConditionText(int iCode, int iLanguage);
