// Whole-file reads and writes of the tests.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace TestFiles {

// The file's content; empty when it cannot be read.
QByteArray Read(const QString& path);
// The files of `dir` whose names start with `prefix`, read in name order and joined.
QByteArray ReadAllIn(const QString& dir, const QString& prefix = QString());
// Writes a file whole (creating its directory) and gives it the modification time `mtime` when
// that is valid.
bool Write(const QString& path, const QByteArray& data, const QDateTime& mtime = QDateTime());
bool SetMTime(const QString& path, const QDateTime& mtime);

} // namespace TestFiles
