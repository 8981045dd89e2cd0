/*
 * Whole-file reads and writes for tests. Read and ReadAllIn yield empty bytes for unreadable
 * files, so those look like empty files. Write creates the parent directory, fails on a short
 * write, and applies mtime only after closing.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestFiles {

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ReadAllIn(const QString& dir, const QString& prefix) {
    QByteArray all;
    const QStringList files =
        QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files, QDir::Name);
    for (const QString& f : files)
        all += Read(dir + QLatin1Char('/') + f);
    return all;
}

bool SetMTime(const QString& path, const QDateTime& mtime) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(mtime, QFileDevice::FileModificationTime);
}

bool Write(const QString& path, const QByteArray& data, const QDateTime& mtime) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(data) != data.size())
        return false;
    file.close(); // the data reaches the file here, which sets its time
    return !mtime.isValid() || SetMTime(path, mtime);
}

} // namespace TestFiles
