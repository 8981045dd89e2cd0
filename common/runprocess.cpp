/*
 * Runs a program with standard input and error on the null device and returns its exit state and
 * standard output.
 */
#include "runprocess.h"

#include <QProcess>

stProcessResult RunProcess(const QString& program, const QStringList& args, int timeoutMs) {
    stProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.bStarted = true;
    // On time-out bFinished stays false; the output written until the kill is still returned.
    if (!process.waitForFinished(timeoutMs)) {
        // Some emulators report no process id; a kill then would reach every process.
        if (process.processId() > 0)
            process.kill();
        process.waitForFinished(1000);
        result.baStdout = process.readAllStandardOutput();
        return result;
    }
    // A crash counts as not finished even when it ended in time.
    result.bFinished = process.exitStatus() == QProcess::NormalExit;
    result.iExitCode = process.exitCode();
    result.baStdout = process.readAllStandardOutput();
    return result;
}
