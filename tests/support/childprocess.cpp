/*
 * Runs helper programs to their end under a time-out, and describes children that hang. RunChild
 * starts a ChildProcess and feeds it standard input. It then waits through WaitForEnd, which waits
 * in slices of at most 250 ms and raises SIGCHLD when /proc shows the child as a zombie. On a
 * time-out, ProcessState is recorded before the kill. FindSystemProgram and WaitUntilImpl are
 * separate helpers that share nothing with it.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

// Runs in the child between fork and exec, so the setting applies to the program that is executed
// next.
void ChildProcess::setupChildProcess() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// A child that crashed has bFinished false as well, so it is reported as "did not finish" with an
// empty strStuck. Standard error comes before standard output in the finished case.
QString stChildRun::Describe() const {
    if (!bStarted)
        return QStringLiteral("not started");
    if (!bFinished)
        return QStringLiteral("did not finish (") + strStuck + QStringLiteral("): ") +
               QString::fromLocal8Bit(baErr);
    return QStringLiteral("exit %1: %2")
        .arg(iExitCode)
        .arg(QString::fromLocal8Bit(baErr + baOut).trimmed());
}

namespace {

// Reads at most 4096 bytes, because /proc files report no size. Returns empty when the file cannot
// be opened, e.g. after the process has been reaped.
QByteArray ReadProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096).trimmed();
}

// Whether the process has ended and waits to be reaped.
bool IsZombie(qint64 pid) {
    const QByteArray stat = ReadProcFile(pid, "stat");
    // "PID (COMM) S ...": the state follows the last ')', as COMM may hold anything.
    const int iClose = stat.lastIndexOf(')');
    // Two bytes past the last ')' skips ") ". In "123 (sh) Z", ')' is at index 7 and 'Z' is at
    // index 9.
    return iClose >= 0 && stat.size() > iClose + 2 && stat.at(iClose + 2) == 'Z';
}

// waitForFinished in slices. QProcess learns of the end from SIGCHLD; the race detector holds a
// signal back while the thread it went to sits in a call it does not watch, and that can last
// past the time-out. A child found ended meanwhile gets its notice sent to this thread, where it
// is handled at once.
bool WaitForEnd(QProcess& process, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        // left is capped in qint64 before the cast to int, so the last slice is shorter and the
        // total stays within timeoutMs.
        if (process.waitForFinished(static_cast<int>(qMin<qint64>(left, 250))))
            return true;
        // waitForFinished also returns false when the process ended between slices, and that case
        // counts as ended.
        if (process.state() == QProcess::NotRunning)
            return true;
        if (IsZombie(process.processId()))
            ::raise(SIGCHLD);
    }
}

} // namespace

// Returns "no process" for pid 0 or less. Otherwise it gives e.g. "pid 123, State: S (sleeping),
// wchan …, syscall …", where a /proc file that cannot be read leaves its field empty.
QString ProcessState(qint64 pid) {
    if (pid <= 0)
        return QStringLiteral("no process");
    QString state = QStringLiteral("pid %1").arg(pid);
    const QByteArray status = ReadProcFile(pid, "status");
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("State:"))
            state += QStringLiteral(", ") + QString::fromLatin1(line.simplified());
    }
    state += QStringLiteral(", wchan ") + QString::fromLatin1(ReadProcFile(pid, "wchan"));
    state += QStringLiteral(", syscall ") + QString::fromLatin1(ReadProcFile(pid, "syscall"));
    return state;
}

stChildRun RunChild(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    int timeoutMs, const QByteArray& stdinData) {
    stChildRun run;
    ChildProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(env);
    // Without data, the child reads the null device and sees end of file at once instead of
    // inheriting the test's input.
    if (stdinData.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return run;
    run.bStarted = true;
    if (!stdinData.isEmpty()) {
        process.write(stdinData);
        process.closeWriteChannel();
    }
    // waitForStarted and WaitForEnd each get the full timeoutMs, so a run can last about twice
    // that, plus the 2 s after the kill.
    if (!WaitForEnd(process, timeoutMs)) {
        // The state is captured before the kill, so it shows where the child hung.
        run.strStuck = ProcessState(process.processId());
        process.kill();
        process.waitForFinished(2000);
    } else {
        run.bFinished = process.exitStatus() == QProcess::NormalExit;
        run.iExitCode = process.exitCode();
    }
    run.baOut = process.readAllStandardOutput();
    run.baErr = process.readAllStandardError();
    return run;
}

QString FindSystemProgram(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    // The fallback directories are searched only when PATH has no match.
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name,
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                               QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return path;
}

bool WaitUntilImpl(const std::function<bool()>& condition, int timeoutMs, int stepMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition())
            return true;
        // The condition is checked once more at the time-out, so a change during the last sleep
        // still counts.
        if (timer.elapsed() >= timeoutMs)
            return condition();
        // Events are processed only on the application's main thread. On other threads each round
        // only sleeps.
        if (QCoreApplication::instance() != nullptr &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, stepMs);
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
}
