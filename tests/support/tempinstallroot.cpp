/*
 * Points this process's QUORIN_Q381_ROOT, and with enHome::Private also HOME, at temporary
 * directories and later restores them. Apply saves the earlier root only on its first successful
 * call, so repeated calls still restore the value from before the test. The destructor restores
 * HOME through the TempHome first, then the root.
 */
#include "tempinstallroot.h"

#include <QFile>

TempInstallRoot::TempInstallRoot() : m_dir(QStringLiteral("/tmp/qr-XXXXXX")) {}

TempInstallRoot::~TempInstallRoot() {
    m_pHome.reset();
    if (!m_bApplied)
        return;
    if (m_bHadPrevious)
        qputenv("QUORIN_Q381_ROOT", m_baPrevious);
    else
        qunsetenv("QUORIN_Q381_ROOT");
}

QString TempInstallRoot::Path() const {
    return m_dir.path() + QLatin1Char('/');
}

bool TempInstallRoot::Apply(enHome home) {
    if (!IsValid())
        return false;
    // Repeated Apply calls reuse one private home, and enHome::Keep never removes it.
    if (home == enHome::Private && !m_pHome)
        m_pHome = std::make_unique<TempHome>();
    if (!m_bApplied) {
        m_bHadPrevious = qEnvironmentVariableIsSet("QUORIN_Q381_ROOT");
        m_baPrevious = qgetenv("QUORIN_Q381_ROOT");
        m_bApplied = true;
    }
    qputenv("QUORIN_Q381_ROOT", QFile::encodeName(Path()));
    return true;
}

TempHome::TempHome()
    : m_bHadPrevious(qEnvironmentVariableIsSet("HOME")), m_baPrevious(qgetenv("HOME")) {
    qputenv("HOME", QFile::encodeName(m_dir.path()));
}

TempHome::~TempHome() {
    if (m_bHadPrevious)
        qputenv("HOME", m_baPrevious);
    else
        qunsetenv("HOME");
}
