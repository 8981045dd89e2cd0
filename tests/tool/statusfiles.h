// Status file contents as the service writes them (7 leading bytes, then the raw reply, made
// with the tests' reply builder), and the printer list file, for the tool's tests.
#pragma once

#include "replybuilder.h"
#include "testfiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSettings>
#include <QString>

#include <initializer_list>

namespace ToolTest {

// A standard status record: raw status byte, raw error and warning codes, the remaining toner
// (supply item 0x1000, hundredths of a percent) and the firmware version text.
inline QByteArray StandardRecord(unsigned int rawStatus, std::initializer_list<unsigned int> errors,
                                 std::initializer_list<unsigned int> warnings, unsigned int toner,
                                 const QByteArray& fw = "1.0") {
    TestReply::stStandardRecord r;
    r.vendor = "Quorin";
    r.product = "P1";
    r.serial = "S9";
    r.fw = fw;
    r.status = static_cast<uint8_t>(rawStatus & 0xFF);
    r.errors.assign(errors.begin(), errors.end());
    r.warnings.assign(warnings.begin(), warnings.end());
    r.supplies = {{0x1000, TestReply::Be16(toner)}};
    return TestReply::StatusFile(r.Build());
}

// A ZR item list as the tool variant reads it: printer status item (type 6, byte 1..4),
// activity item (type 7, byte 1..3, 0 for none), one error and one warning code (0 for none)
// and the toner item (type 29, whole percent in its third byte).
inline QByteArray ZRList(unsigned int status6, unsigned int activity7, unsigned int error,
                         unsigned int warning, unsigned int tonerPercent) {
    using TestReply::Be16;
    return TestReply::StatusFile(
        TestReply::Cat({TestReply::PlainHeader(0),
                        TestReply::ZrItems({{6, {static_cast<uint8_t>(status6)}},
                                            {7, {static_cast<uint8_t>(activity7)}},
                                            {9, Be16(error)},
                                            {12, Be16(warning)},
                                            {29, {0, 0, static_cast<uint8_t>(tonerPercent)}}})}));
}

using TestFiles::SetMTime;
// Writes a file whole (creating its directory) and gives it the modification time `mtime` when
// valid.
inline bool WriteFile(const QString& path, const QByteArray& data,
                      const QDateTime& mtime = QDateTime()) {
    return TestFiles::Write(path, data, mtime);
}

struct stListEntry {
    QString strName;
    QString strModel;
    int iConnectType;
    QString strPort;
    QString strURI;
};

// The printer list file as the service writes it.
inline void WritePrinterList(const QString& path, const QList<stListEntry>& list) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    settings.setValue(QStringLiteral("Main/Count"), list.size());
    for (int i = 0; i < list.size(); ++i) {
        settings.beginGroup(QStringLiteral("printer_%1").arg(i));
        settings.setValue(QStringLiteral("Name"), list.at(i).strName);
        settings.setValue(QStringLiteral("Model"), list.at(i).strModel);
        settings.setValue(QStringLiteral("ConnectType"), list.at(i).iConnectType);
        settings.setValue(QStringLiteral("Port"), list.at(i).strPort);
        settings.setValue(QStringLiteral("URI"), list.at(i).strURI);
        settings.endGroup();
    }
    settings.sync();
}

} // namespace ToolTest
