/*
 * Appends time-stamped lines to a log file named from the enable time and a running index.
 * SetLogEnable builds the name; WriteStringLog formats the line under the same mutex and moves to
 * the next index once the file passes 1 MiB. The flag is atomic, so a disabled log costs one load
 * per call.
 */
#include "utillog.h"

#include "paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<bool> s_bEnable{false};
int s_iLogIndex = 0;
QString s_strLogNameTmp;
QString s_strLogName;
QMutex s_mutexLog;

constexpr qint64 c_iLogFileLimit = 1048576;
} // namespace

void SetLogEnable(bool bEnable) {
    QMutexLocker lock(&s_mutexLog);
    s_bEnable.store(bEnable);
    if (bEnable) {
        s_iLogIndex = 0;
        const QString strDir = QuorinPaths::ProgramLogDir();
        QDir().mkpath(strDir);
        QString strStemDir = strDir;
        if (strStemDir.endsWith(QLatin1Char('/')))
            strStemDir.chop(1);
        // Each enable starts a fresh series named by that second, ending in _0.log, then _1.log
        // and so on as files fill.
        s_strLogNameTmp =
            strStemDir + QLatin1Char('/') + QuorinPaths::ProgramLogPrefix() +
            QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_hhmmss_"));
        s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + QStringLiteral(".log");
    } else {
        s_strLogName.clear();
    }
}

bool IsLogEnabled() {
    return s_bEnable.load();
}

QString CurrentLogFile() {
    QMutexLocker lock(&s_mutexLog);
    return s_strLogName;
}

void ApplyLogEnvironment() {
    if (qgetenv("QUORIN_Q381_LOG") == "1")
        SetLogEnable(true);
}

void WriteStringLog(const char* file, int line, const char* function, const char* format, ...) {
    if (!s_bEnable.load() || format == nullptr)
        return;
    QMutexLocker lock(&s_mutexLog);
    // Checked again under the lock: a disable between the first check and the lock would otherwise
    // still write to a cleared name.
    if (!s_bEnable.load())
        return;

    char szMessage[1024];
    std::memset(szMessage, 0, sizeof(szMessage));
    va_list args;
    va_start(args, format);
    // A message longer than 1023 bytes is cut there; the buffer stays terminated.
    std::vsnprintf(szMessage, sizeof(szMessage), format, args);
    va_end(args);

    QString strLine =
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz] ("));
    strLine += QString::fromUtf8(file ? file : "");
    strLine += QLatin1Char('@');
    strLine += QString::number(line);
    strLine += QLatin1Char(' ');
    strLine += QString::fromUtf8(function ? function : "");
    strLine += QStringLiteral(") ");
    strLine += QString::fromLocal8Bit(szMessage);
    strLine += QLatin1Char('\n');

    QFileInfo info(s_strLogName);
    // The size is checked before writing, so a file can end over the limit by its last line.
    if (info.exists() && info.size() > c_iLogFileLimit) {
        ++s_iLogIndex;
        s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + QStringLiteral(".log");
    }

    QFile fileLog(s_strLogName);
    if (!fileLog.open(QIODevice::Append | QIODevice::Text))
        return;
    fileLog.write(strLine.toLocal8Bit());
    fileLog.close();
}
