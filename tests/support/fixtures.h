// Paths of the small fixture files under tests/fixtures/.
#pragma once

#include <QString>

namespace Fixtures {

// PPDs of our own, each naming one model in its *ModelName line.
extern const char c_szPpdKP5510Pro[];       // "Quorin KP5510 Pro" (supported, row 1)
extern const char c_szPpdKP4410[];          // "Quorin KP4410" (supported, row 2)
extern const char c_szPpdOtherModel[];      // "Quorin KP3300" (not supported)
extern const char c_szPpdLowerCaseQuoted[]; // "quorin kp5510 pro" (row 1 in lower case)

// Full path of tests/fixtures/ppd/<fileName>.
QString Ppd(const QString& fileName);
// Full path of tests/fixtures/cups/<fileName>.
QString Cups(const QString& fileName);

} // namespace Fixtures
