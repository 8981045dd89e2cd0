// The real parts for an end-to-end test of status acquisition: a private CUPS scheduler, a
// temporary install root, the real printer-service and printer simulators.
#pragma once

#include "fixtures.h"
#include "privatecups.h"
#include "serviceprocess.h"
#include "simprinter.h"
#include "tempinstallroot.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <sys/stat.h>

class NetworkRig {
public:
    // Starts the scheduler; false with the reason in Error().
    bool Start() {
        if (!m_root.IsValid())
            return Fail(QStringLiteral("no temporary install root"));
        if (!m_cups.Start())
            return Fail(m_cups.LastError());
        return true;
    }
    // A socket queue at `address` (port 9100 for jobs; the service asks UDP 9300 there). A
    // frame printer gets the KP4410 PPD; an older-protocol printer the PPD whose model name
    // is written in lower case, which the family test (case-sensitive) does not take as one.
    bool AddQueue(const QString& name, const QString& address, bool bFrame) {
        const QString ppd = Fixtures::Ppd(QString::fromLatin1(
            bFrame ? Fixtures::c_szPpdKP4410 : Fixtures::c_szPpdLowerCaseQuoted));
        if (!m_cups.AddQueue(name, QStringLiteral("socket://%1:9100").arg(address), ppd))
            return Fail(m_cups.LastError());
        return true;
    }
    bool StartService() {
        QProcessEnvironment env = m_cups.Environment();
        env.insert(QStringLiteral("QUORIN_Q381_ROOT"), m_root.Path());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.remove(QStringLiteral("LANGUAGE"));
        if (!m_service.Start(env))
            return Fail(QStringLiteral("the service did not start"));
        return true;
    }

    PrivateCups& Cups() { return m_cups; }
    ServiceProcess& Service() { return m_service; }
    QString StatusPath(const QString& name) const { return m_root.CfgDir() + name + ".dat"; }
    QString Error() const { return m_strError; }
    // A simulator's events and what the service printed (sanitizer reports among them).
    QString Why(const SimPrinter& sim) const {
        return sim.Diagnostics() + QStringLiteral("\nservice output:\n") +
               QString::fromUtf8(m_service.Output().right(6000));
    }

    QByteArray ReadStatus(const QString& name) const {
        QFile file(StatusPath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Inode of the status file (0 when missing): every rewrite replaces the file.
    ino_t StatusInode(const QString& name) const {
        struct stat st;
        return ::stat(QFile::encodeName(StatusPath(name)).constData(), &st) == 0 ? st.st_ino : 0;
    }
    // What the service logged so far (the log is on for the service of a test).
    QByteArray Log() const {
        QByteArray all;
        const QStringList files =
            QDir(m_root.Path() + QStringLiteral("log")).entryList(QDir::Files, QDir::Name);
        for (const QString& f : files) {
            QFile file(m_root.Path() + QStringLiteral("log/") + f);
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

private:
    bool Fail(const QString& error) {
        m_strError = error;
        return false;
    }

    TempInstallRoot m_root;
    PrivateCups m_cups;
    ServiceProcess m_service;
    QString m_strError;
};
