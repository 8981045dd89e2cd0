// The real parts for one fault case: a private CUPS scheduler, a temporary install root, the
// real printer-service and, when asked, the real printer-tool (offscreen, log on), plus helpers
// that read what the user would see.
#pragma once

#include "fixtures.h"
#include "privatecups.h"
#include "serviceprocess.h"
#include "tempinstallroot.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class ChildProcess;

// One row of the tool's printer table, as the tool logged it.
struct stToolRow {
    bool bFound = false;
    QString strToner;
    QString strStatus;
};

class FaultRig {
public:
    FaultRig();
    ~FaultRig();
    FaultRig(const FaultRig&) = delete;
    FaultRig& operator=(const FaultRig&) = delete;

    // Starts the scheduler; false with the reason in Error().
    bool Start();
    // A socket queue at `address` (jobs to port 9100; the service asks UDP 9300 there). A frame
    // printer gets the KP4410 PPD; an older-protocol printer the lower-case model name PPD.
    bool AddQueue(const QString& name, const QString& address, bool bFrame);

    // The install root the programs use; may be replaced before they start.
    QString Root() const { return m_strRoot; }
    void SetRoot(const QString& root) { m_strRoot = root; }
    QString CfgDir() const { return m_strRoot + QStringLiteral("cfg/"); }
    QString StatusPath(const QString& name) const { return CfgDir() + name + ".dat"; }
    QString ListPath() const { return CfgDir() + QStringLiteral("printerlist.ini"); }
    QProcessEnvironment Environment() const;

    bool StartService();
    void StopService() { m_service.Stop(); }
    bool ServiceRunning() const { return m_service.IsRunning(); }
    ServiceProcess& Service() { return m_service; }

    bool StartTool();
    void StopTool();
    bool ToolRunning() const;
    qint64 ToolPid() const;

    PrivateCups& Cups() { return m_cups; }
    QString Error() const { return m_strError; }

    // What the programs logged so far.
    QByteArray ServiceLog() const;
    QByteArray ToolLog() const;
    // The last row the tool showed for the queue.
    stToolRow LastRow(const QString& name) const;
    // Waits until the tool's last row for the queue shows that status text (and that toner
    // text unless empty).
    bool WaitForRow(const QString& name, const QString& status, const QString& toner,
                    int timeoutMs) const;

    // Sanitizer reports or crashes in what the programs printed; empty when none.
    QString Reports() const;
    // Files the programs left in their working directories (where nothing belongs).
    QStringList StrayFiles() const;
    // Diagnostics for failure messages.
    QString Why() const;

    QByteArray ReadFile(const QString& path) const;
    // Sets "Main/Count" style values in the list file: whole text of the file.
    static bool WriteFile(const QString& path, const QByteArray& data);

private:
    bool Fail(const QString& error);

    TempInstallRoot m_root;
    QString m_strRoot;
    PrivateCups m_cups;
    ServiceProcess m_service;
    QTemporaryDir m_toolDir;
    std::unique_ptr<ChildProcess> m_pTool;
    QString m_strError;
};
