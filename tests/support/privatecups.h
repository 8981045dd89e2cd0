// A private CUPS scheduler for one test: its own configuration directory, socket, spool and
// backend directory, so tests never touch the machine's own CUPS and can run side by side.
//
//   PrivateCups cups;
//   QVERIFY2(cups.Start(), qPrintable(cups.LastError()));
//   cups.ApplyToThisProcess();           // CUPS_SERVER and CUPS_SERVERROOT of this process
//   QVERIFY(cups.AddQueue("KP4410", "usb://Quorin/KP4410?serial=AB12", Fixtures::Ppd(...)));
#pragma once

#include "childprocess.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PrivateCups {
public:
    PrivateCups();
    ~PrivateCups(); // stops the scheduler and removes its directory
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Creates the directory (first call only), writes the configuration, checks it with
    // "cupsd -t" and starts cupsd in the foreground as a child; true once "lpstat -r" reports
    // the scheduler running. On failure LastError() says why.
    bool Start();
    // Lines added to the end of cupsd.conf (for example "MaxLeaseDuration 4"); only before the
    // first Start.
    void AddDirectives(const QByteArray& lines) { m_baExtraConf += lines + '\n'; }
    // Runs the scheduler through a launcher (MdnsLan::Launcher): launcher + {cupsd, args...}.
    void SetLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // Stops the scheduler (SIGTERM, then SIGKILL); the directory and its files stay until the
    // object is destroyed, so a test may edit printers.conf while no scheduler runs.
    void Stop();
    bool Restart();
    bool IsRunning() const;
    QString LastError() const { return m_strError; }

    QString ServerRoot() const;   // R, no trailing slash (CUPS_SERVERROOT)
    QString Socket() const;       // R/cups.sock (CUPS_SERVER)
    QString PrintersConf() const; // R/printers.conf
    QString PpdDir() const;       // R/ppd/
    QString ErrorLog() const;     // R/log/error_log
    QString BackendDir() const;   // R/bin/backend/ (holds the extra "quorinsocket" backend)

    // The system environment plus CUPS_SERVER and CUPS_SERVERROOT of this scheduler.
    QProcessEnvironment Environment() const;
    // Process id of the running scheduler (cupsd runs in the foreground), 0 when none runs.
    qint64 SchedulerPid() const;
    // Sets CUPS_SERVER and CUPS_SERVERROOT in this process (the product code reads them).
    void ApplyToThisProcess() const;

    // Runs a CUPS client (lpadmin, lpstat, lp, cancel, ...) against this scheduler with the
    // C locale; the program is looked up like FindSystemProgram.
    stChildRun RunClient(const QString& program, const QStringList& args,
                         int timeoutMs = 30000) const;

    // lpadmin -p NAME -E -v URI -P PPD; true once printers.conf holds the queue's block.
    bool AddQueue(const QString& name, const QString& deviceUri, const QString& ppdPath);
    // lpadmin -p NAME -v URI; true once printers.conf holds the new URI.
    bool SetDeviceUri(const QString& name, const QString& deviceUri);
    // lpadmin -d NAME (the queue's block becomes a DefaultPrinter block).
    bool SetDefault(const QString& name);
    // lpadmin -x NAME; true once printers.conf no longer holds the queue.
    bool RemoveQueue(const QString& name);
    // lp -o raw -d QUEUE (no filter runs); the job id ("QUEUE-N") goes to *jobId.
    bool SubmitRawJob(const QString& queue, const QByteArray& data, QString* jobId = nullptr);
    bool Cancel(const QString& jobId);

    // Content of printers.conf (empty when missing).
    QByteArray ReadPrintersConf() const;

private:
    // lpadmin with `args`, run once more when the first run never finished.
    stChildRun RunAdmin(const QStringList& args) const;
    bool Prepare();
    bool StartScheduler();
    bool Fail(const QString& error);

    std::unique_ptr<QTemporaryDir> m_pDir;
    std::unique_ptr<ChildProcess> m_pCupsd;
    QString m_strCupsd;
    QString m_strError;
    QByteArray m_baExtraConf;
    QStringList m_launcher;
};
