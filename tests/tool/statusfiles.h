// Builders of status file contents as the service writes them (7 leading bytes, then the raw
// reply), and of the printer list file, for the tool's tests.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSettings>
#include <QString>

#include <initializer_list>

namespace ToolTest {

inline void AppendBE16(QByteArray& ba, unsigned int v) {
    ba.append(static_cast<char>((v >> 8) & 0xFF));
    ba.append(static_cast<char>(v & 0xFF));
}

inline void AppendText16(QByteArray& ba, const QByteArray& text) {
    AppendBE16(ba, static_cast<unsigned int>(text.size()));
    ba.append(text);
}

// A standard status record: raw status byte, raw error and warning codes, the remaining toner
// (supply item 0x1000, hundredths of a percent) and the firmware version text.
inline QByteArray StandardRecord(unsigned int rawStatus, std::initializer_list<unsigned int> errors,
                                 std::initializer_list<unsigned int> warnings, unsigned int toner,
                                 const QByteArray& fw = "1.0") {
    QByteArray ba(7, '\0');
    ba.append('\x01');
    AppendBE16(ba, 0);
    AppendBE16(ba, 0);
    AppendText16(ba, "Quorin");
    AppendText16(ba, "P1");
    AppendText16(ba, "S9");
    AppendBE16(ba, 0);
    ba.append(static_cast<char>(rawStatus & 0xFF));
    ba.append(static_cast<char>(fw.size()));
    ba.append(fw);
    ba.append('\0'); // fifth text, empty
    ba.append(static_cast<char>(errors.size()));
    for (unsigned int e : errors)
        AppendBE16(ba, e);
    ba.append(static_cast<char>(warnings.size()));
    for (unsigned int w : warnings)
        AppendBE16(ba, w);
    ba.append('\0');
    AppendBE16(ba, 0);
    AppendBE16(ba, 0);
    ba.append('\x01'); // one supply item: remaining toner
    AppendBE16(ba, 0x1000);
    ba.append('\x02');
    AppendBE16(ba, toner);
    return ba;
}

// A ZR item list as the tool variant reads it: printer status item (type 6, byte 1..4),
// activity item (type 7, byte 1..3, 0 for none), one error and one warning code (0 for none)
// and the toner item (type 29, whole percent in its third byte).
inline QByteArray ZRList(unsigned int status6, unsigned int activity7, unsigned int error,
                         unsigned int warning, unsigned int tonerPercent) {
    QByteArray ba(7, '\0');
    QByteArray header("VMTX");
    header.append(QByteArray(25, '\0'));
    ba.append(header); // 29 bytes of the reply frame's header
    ba.append('\x05');
    AppendBE16(ba, 6);
    ba.append('\x01');
    ba.append(static_cast<char>(status6));
    AppendBE16(ba, 7);
    ba.append('\x01');
    ba.append(static_cast<char>(activity7));
    AppendBE16(ba, 9);
    ba.append('\x02');
    AppendBE16(ba, error);
    AppendBE16(ba, 12);
    ba.append('\x02');
    AppendBE16(ba, warning);
    AppendBE16(ba, 29);
    ba.append('\x03');
    ba.append('\0');
    ba.append('\0');
    ba.append(static_cast<char>(tonerPercent));
    return ba;
}

inline bool SetMTime(const QString& path, const QDateTime& mtime) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(mtime, QFileDevice::FileModificationTime);
}

// Writes a file whole and gives it the modification time `mtime` when valid.
inline bool WriteFile(const QString& path, const QByteArray& data,
                      const QDateTime& mtime = QDateTime()) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(data) != data.size())
        return false;
    file.close(); // the data reaches the file here, which sets its time
    return !mtime.isValid() || SetMTime(path, mtime);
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
