// The real parts of an end-to-end test: a private CUPS scheduler with queues, a temporary
// install root, the real printer-service and, when asked, the real printer-tool (offscreen, log
// on), printer simulators behind the queues, and helpers that read what the programs wrote and
// what the user would see.
//
//   ServiceRig rig;
//   SimPrinter a(QStringLiteral("127.0.9.90"));
//   QVERIFY2(rig.Start({{&a, QStringLiteral("KP4410_a"), {QStringLiteral("status 3")}, true}}),
//            qPrintable(rig.Error()));
//   QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
//   QVERIFY(ServiceProcess::WaitForFile(rig.StatusPath(QStringLiteral("KP4410_a")), 60000));
#pragma once

#include "privatecups.h"
#include "serviceprocess.h"
#include "simprinter.h"
#include "tempinstallroot.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// One row of the tool's printer table, as the tool logged it.
struct stToolRow {
    bool bFound = false;
    QString strToner;
    QString strStatus;
};

// A simulated printer behind a socket queue: the simulator (started by the rig with `commands`)
// and its queue's name. A frame printer's queue gets the KP4410 PPD; an older-protocol
// printer's queue the PPD whose model name is written in lower case, which the family test
// (case-sensitive) does not take as one.
struct stRigPrinter {
    SimPrinter* pSim;
    QString strQueue;
    QStringList commands;
    bool bFrame;
};

class ServiceRig {
public:
    ServiceRig();
    ~ServiceRig();
    ServiceRig(const ServiceRig&) = delete;
    ServiceRig& operator=(const ServiceRig&) = delete;

    // Starts the scheduler, then each printer's simulator and queue; false with the reason in
    // Error().
    bool Start(const QList<stRigPrinter>& printers = {});
    // A socket queue at `address` (jobs to port 9100; the service asks UDP 9300 there).
    bool AddQueue(const QString& name, const QString& address, bool bFrame);
    // Starts the simulator with its commands and adds its queue.
    bool AddPrinter(const stRigPrinter& printer);

    // The install root the programs use; may be replaced before they start.
    QString Root() const { return m_strRoot; }
    void SetRoot(const QString& root) { m_strRoot = root; }
    QString CfgDir() const { return m_strRoot + QStringLiteral("cfg/"); }
    QString StatusPath(const QString& name) const { return CfgDir() + name + ".dat"; }
    QString ListPath() const { return CfgDir() + QStringLiteral("printerlist.ini"); }
    // The scheduler's environment plus the install root, the log switch and the C.UTF-8 locale.
    QProcessEnvironment Environment() const;

    // The scheduler and the service run through a launcher (MdnsLan::Launcher) and reach the
    // given system bus; set before Start().
    void SetLauncher(const QStringList& launcher, const QString& systemBus);

    bool StartService();
    void StopService() { m_service.Stop(); }
    bool ServiceRunning() const { return m_service.IsRunning(); }
    ServiceProcess& Service() { return m_service; }

    bool StartTool();
    void StopTool() { m_tool.Stop(5000); }
    bool ToolRunning() const { return m_tool.IsRunning(); }
    qint64 ToolPid() const { return m_tool.Pid(); }

    PrivateCups& Cups() { return m_cups; }
    QString Error() const { return m_strError; }

    // What the programs logged so far.
    QByteArray ServiceLog() const;
    QByteArray ToolLog() const;
    // A status file's content (empty when missing), and its inode (0 when missing): every
    // rewrite replaces the file.
    QByteArray ReadStatus(const QString& name) const;
    ino_t StatusInode(const QString& name) const;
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
    // Diagnostics for failure messages: the programs' output and logs; with a simulator, its
    // events and what the service printed.
    QString Why() const;
    QString Why(const SimPrinter& sim) const;

    QByteArray ReadFile(const QString& path) const;
    static bool WriteFile(const QString& path, const QByteArray& data);

private:
    bool Fail(const QString& error);

    TempInstallRoot m_root;
    QString m_strRoot;
    PrivateCups m_cups;
    ServiceProcess m_service;
    ServiceProcess m_tool;
    QString m_strError;
};
