/*
 * Defines the PPD fixture file names and builds absolute fixture paths by joining the source
 * directory, fixed at build time, with a fixed subdirectory.
 */
#include "fixtures.h"

namespace Fixtures {

const char c_szPpdKP5510Pro[] = "quorin-kp5510pro.ppd";
const char c_szPpdKP4410[] = "quorin-kp4410.ppd";
const char c_szPpdOtherModel[] = "quorin-kp3300.ppd";
const char c_szPpdLowerCaseQuoted[] = "lowercase-quoted-kp5510pro.ppd";

// For example, Ppd(c_szPpdKP4410) ends in "/tests/fixtures/ppd/quorin-kp4410.ppd".
QString Ppd(const QString& fileName) {
    return QStringLiteral(QUORIN_SOURCE_DIR "/tests/fixtures/ppd/") + fileName;
}

QString Cups(const QString& fileName) {
    return QStringLiteral(QUORIN_SOURCE_DIR "/tests/fixtures/cups/") + fileName;
}

} // namespace Fixtures
