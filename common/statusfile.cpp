/*
 * Keeps one binary status file per queue in the configuration directory: WriteStatusFile replaces
 * it by rename, ReadStatusFile copies it into a fixed buffer only when its modification time
 * moved, and the remove and clean-up calls drop the files of queues no longer listed.
 */
#include "statusfile.h"

#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

bool WriteStatusFile(const QString& strName, const unsigned char* buf, unsigned long len) {
    const QString strDir = QuorinPaths::CfgDir();
    const QString strFinal = strDir + strName + QStringLiteral(".dat");
    const QString strTemp = strDir + QLatin1Char('.') + strName + QStringLiteral(".dat.tmp");
    // NewOnly fails if anything still stands at the temporary name, so a leftover is cleared
    // first.
    QFile::remove(strTemp);
    QFile file(strTemp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // An empty reply writes nothing but still replaces the status file with an empty one.
    const bool bWritten =
        len == 0 || file.write(reinterpret_cast<const char*>(buf), static_cast<qint64>(len)) ==
                        static_cast<qint64>(len);
    file.close();
    // close() flushes, so a failed write to disk shows in error() only after it; rename replaces
    // the target in one step.
    if (!bWritten || file.error() != QFileDevice::NoError ||
        std::rename(QFile::encodeName(strTemp).constData(),
                    QFile::encodeName(strFinal).constData()) != 0) {
        QFile::remove(strTemp);
        return false;
    }
    return true;
}

bool StatusFileExists(const QString& strName) {
    return QFile::exists(QuorinPaths::StatusFile(strName));
}

void RemoveStatusFile(const QString& strName) {
    QFile::remove(QuorinPaths::StatusFile(strName));
}

void RemoveStatusFilesExcept(const QStringList& listKeep) {
    QDir dir(QuorinPaths::CfgDir());
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(
        {QStringLiteral("*.dat")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
        QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        bool bKeep = false;
        for (const QString& strName : listKeep) {
            // Matching is exact and case-sensitive: with listKeep {"A"}, "A.dat" stays while
            // "a.dat" and "B.dat" are removed.
            if (entry.fileName() == strName + QStringLiteral(".dat")) {
                bKeep = true;
                break;
            }
        }
        if (!bKeep)
            QFile::remove(entry.absoluteFilePath());
    }
}

enStatusFileRead ReadStatusFile(const QString& strName, bool bForce, QDateTime& dtLastModified,
                                StatusFileBuffer& buf, unsigned long& dwLen) {
    dwLen = 0;
    const QString strPath = QuorinPaths::StatusFile(strName);
    const QFileInfo info(strPath);
    if (!info.exists()) {
        dtLastModified = QDateTime();
        return STATUS_FILE_MISSING;
    }
    const QDateTime dtModified = info.lastModified();
    if (!bForce && dtModified == dtLastModified)
        return STATUS_FILE_UNCHANGED;
    // Taken before the read, so after a failed open the next unforced call reports UNCHANGED until
    // the file's time moves again.
    dtLastModified = dtModified;

    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return STATUS_FILE_MISSING;
    buf.fill(0);
    // The service never writes more than the buffer holds; a longer file is read up to the
    // buffer's end.
    const qint64 iRead =
        file.read(reinterpret_cast<char*>(buf.data()), static_cast<qint64>(buf.size()));
    file.close();
    if (iRead < 0)
        return STATUS_FILE_MISSING;
    dwLen = static_cast<unsigned long>(iRead);
    return STATUS_FILE_READ;
}
