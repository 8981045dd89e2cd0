// Runs an external program from an argument list, never through a shell.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct stProcessResult {
    bool bStarted = false;  // the program could be started
    bool bFinished = false; // it ended within the time-out
    int iExitCode = -1;
    QByteArray baStdout;
};

// Starts `program` with `args`, closes its standard input, waits at most `timeoutMs` for it to
// end (a program still running then is killed) and returns what it wrote to standard output.
// Standard error is discarded. Safe to call from any thread.
stProcessResult RunProcess(const QString& program, const QStringList& args, int timeoutMs = 30000);
