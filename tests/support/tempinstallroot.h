// A temporary install root for one test: QUORIN_Q381_ROOT points at it while applied, so the
// product's files ("cfg/printerlist.ini", status files, logs) land there instead of /opt/quorin.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TempHome;

class TempInstallRoot {
public:
    TempInstallRoot();
    ~TempInstallRoot(); // restores the previous QUORIN_Q381_ROOT of this process
    TempInstallRoot(const TempInstallRoot&) = delete;
    TempInstallRoot& operator=(const TempInstallRoot&) = delete;

    enum class enHome { Keep, Private };

    bool IsValid() const { return m_dir.isValid(); }
    // Sets QUORIN_Q381_ROOT of this process to Path(); with enHome::Private also HOME to a
    // temporary directory of its own (the settings window and the autostart entry look there).
    // Both are restored by the destructor. False (and nothing set) when the root is not valid.
    bool Apply(enHome home = enHome::Keep);
    // The root directory, with a trailing "/" as the product's paths expect.
    QString Path() const;
    QString CfgDir() const { return Path() + QStringLiteral("cfg/"); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TempHome> m_pHome;
    bool m_bApplied = false;
    bool m_bHadPrevious = false;
    QByteArray m_baPrevious;
};

// A temporary home directory for one test: HOME of this process points at it for the object's
// lifetime (the settings window and the autostart entry look there), then the previous HOME
// returns.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool IsValid() const { return m_dir.isValid(); }
    // The directory, without a trailing "/".
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_bHadPrevious = false;
    QByteArray m_baPrevious;
};
