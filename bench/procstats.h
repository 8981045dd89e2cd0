// What a process costs, read from /proc: its CPU time, a field of its status, and how often its
// threads woke (all of them, or those of one name). Header only, for the benches.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

#include <cstring>

#include <unistd.h>

struct stProcStat {
    double dCpu = 0;      // own user + system seconds
    double dChildCpu = 0; // waited-for children's user + system seconds
};

inline bool ReadProcStat(qint64 pid, stProcStat& st) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const int iClose = line.lastIndexOf(')');
    if (iClose < 0)
        return false;
    const QList<QByteArray> f = line.mid(iClose + 2).split(' ');
    if (f.size() < 15)
        return false;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Fields after the command: state(0) ... utime(11) stime(12) cutime(13) cstime(14).
    st.dCpu = (f.at(11).toDouble() + f.at(12).toDouble()) / tick;
    st.dChildCpu = (f.at(13).toDouble() + f.at(14).toDouble()) / tick;
    return true;
}

inline QString StatusField(qint64 pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(static_cast<int>(strlen(key)))).trimmed();
    }
    return QString();
}

// Voluntary and involuntary context switches of the process's threads (of those whose name, as
// the system shows it, is `thread`, when given): how often they woke.
inline qint64 ContextSwitches(qint64 pid, const QString& thread = QString()) {
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!thread.isEmpty()) {
            QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
            if (!comm.open(QIODevice::ReadOnly) ||
                QString::fromUtf8(comm.readAll()).trimmed() != thread)
                continue;
        }
        QFile file(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

// Wake-ups by thread name: the sum over the threads of each name, keyed by the name.
inline QMap<QString, qint64> ContextSwitchesByName(qint64 pid) {
    QMap<QString, qint64> map;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        QFile file(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!comm.open(QIODevice::ReadOnly) || !file.open(QIODevice::ReadOnly))
            continue;
        qint64& total = map[QString::fromUtf8(comm.readAll()).trimmed()];
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return map;
}
