// The installed tree, laid out by `cmake --install` into a DESTDIR, and the Debian package that
// cpack builds from the same build tree: both must hold the same tree with the same modes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The install root as configured by the build; CheckTree expects it below /opt.
const QString c_strRoot = QStringLiteral(QUORIN_INSTALL_ROOT);
const QString c_strUnit =
    QStringLiteral(QUORIN_SYSTEMD_UNIT_DIR "/quorin-q381-printer-service.service");

// iExit stays -1 when the program timed out or crashed.
struct stRun {
    int iExit = -1;
    QByteArray baOut;
};

// stdout and stderr are merged, so the output is complete for failure messages. On timeout after
// 240 s the process is killed and an empty run with exit -1 is returned.
stRun Run(const QString& program, const QStringList& args,
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    stRun run;
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.baOut = p.readAll();
    run.iExit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// Mode bits (with set-id and sticky bits) and type of a path, without following a link.
struct stEntry {
    bool bExists = false;
    bool bDir = false;
    bool bFile = false;
    unsigned uMode = 0;
};

// lstat does not follow a link, so a symlink at a checked path is neither a directory nor a file.
// A missing path gives bExists false with all other fields zero.
stEntry Look(const QString& path) {
    stEntry e;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return e;
    e.bExists = true;
    e.bDir = S_ISDIR(st.st_mode);
    e.bFile = S_ISREG(st.st_mode);
    // 07777 keeps the set-id and sticky bits, so the 01777 mode of the tool directory is checked
    // exactly.
    e.uMode = st.st_mode & 07777;
    return e;
}

// A file that cannot be opened reads as empty, which then fails the content checks.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Checks the tree below `stage` (the file system root as the tree would see it).
void CheckTree(const QString& stage) {
    struct stCase {
        QString strPath;
        bool bDir;
        unsigned uMode;
    };
    // r is the install root as seen inside the staged or unpacked tree.
    const QString r = stage + c_strRoot;
    const QList<stCase> cases = {
        {stage + "/opt", true, 0755},
        {r, true, 0755},
        {r + "/printer-service", false, 0755},
        {r + "/printer-tool", false, 0755},
        {r + "/quorin-q381-tool-autostart.desktop", false, 0644},
        {r + "/cfg", true, 0755},
        {r + "/log", true, 0755},
        {r + "/temp", true, 0755},
        // Every user's tool writes its log here; sticky, as /tmp.
        {r + "/tool", true, 01777},
        {r + "/bin", true, 0755},
        {r + "/bin/quorinQ381FW", false, 0755},
        {stage + c_strUnit, false, 0644},
        {stage + "/usr/share/doc/quorin-printer-q381/copyright", false, 0644},
    };
    // Each entry must exist, be of the expected type and have exactly the expected mode; a failure
    // message shows both modes in octal.
    for (const stCase& c : cases) {
        const stEntry e = Look(c.strPath);
        QVERIFY2(e.bExists, qPrintable(c.strPath));
        QVERIFY2(c.bDir ? e.bDir : e.bFile, qPrintable(c.strPath));
        QVERIFY2(e.uMode == c.uMode, qPrintable(QStringLiteral("%1: mode %2, expected %3")
                                                    .arg(c.strPath)
                                                    .arg(e.uMode, 0, 8)
                                                    .arg(c.uMode, 0, 8)));
    }

    // The autostart template starts the installed tool with its window hidden.
    const QByteArray desktop = ReadFile(r + "/quorin-q381-tool-autostart.desktop");
    // The newlines on both sides make the Exec line match only as a whole line.
    QVERIFY2(desktop.contains("\nExec=" + c_strRoot.toUtf8() + "/printer-tool -hide\n"),
             desktop.constData());

    // The unit starts the installed service after CUPS, restarts it when it fails and is
    // wanted at boot.
    const QList<QByteArray> unitLines = ReadFile(stage + c_strUnit).split('\n');
    // Each line must equal a whole line of the unit, with no extra options or spaces.
    for (const QByteArray& line :
         {QByteArray("ExecStart=" + c_strRoot.toUtf8() + "/printer-service"),
          QByteArray("After=cups.service"), QByteArray("Restart=on-failure"),
          QByteArray("WantedBy=multi-user.target")}) {
        QVERIFY2(unitLines.contains(line), line.constData());
    }
}

} // namespace

class TestInstallTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A restrictive umask must not reach the tree: the programs and cpack inherit it.
        m_uSavedUmask = ::umask(077);
        // The package is built once and looked at by the functions below.
        const stRun cpack =
            Run(QStringLiteral(QUORIN_CPACK_COMMAND),
                {QStringLiteral("--config"), QStringLiteral(QUORIN_BINARY_DIR "/CPackConfig.cmake"),
                 QStringLiteral("-B"), m_dir.path() + "/deb"});
        QVERIFY2(cpack.iExit == 0, cpack.baOut.constData());
        const QStringList debs =
            QDir(m_dir.path() + "/deb").entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one .deb must come out, so m_strDeb is unambiguous.
        QVERIFY2(debs.size() == 1, qPrintable(debs.join(' ')));
        m_strDeb = m_dir.path() + "/deb/" + debs.first();
    }

    void installIntoDestdir() {
        const QString stage = m_dir.path() + "/stage";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The install writes below stage instead of the real root.
        env.insert(QStringLiteral("DESTDIR"), stage);
        const stRun install =
            Run(QStringLiteral(QUORIN_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(QUORIN_BINARY_DIR)}, env);
        QVERIFY2(install.iExit == 0, install.baOut.constData());
        CheckTree(stage);
        // A broken tree ends the test before the systemd check, which reads the staged unit.
        if (QTest::currentTestFailed())
            return;

        // systemd accepts the unit without a warning (a copy that starts the staged program,
        // since the verifier checks that the program exists).
        if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
            QSKIP("systemd-analyze is not installed");
        const QString unitDir = m_dir.path() + "/unit";
        QVERIFY(QDir().mkpath(unitDir));
        const QString unitCopy = unitDir + "/quorin-q381-printer-service.service";
        QByteArray unit = ReadFile(stage + c_strUnit);
        // Points ExecStart at the staged program, since the absolute path in the unit does not
        // exist on the build host.
        unit.replace("\nExecStart=/", "\nExecStart=" + QFile::encodeName(stage) + "/");
        QFile copy(unitCopy);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(unit);
        copy.close();
        const stRun verify =
            Run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), unitCopy});
        // Success needs exit code 0 and no output at all, so warnings also fail.
        QVERIFY2(verify.iExit == 0 && verify.baOut.trimmed().isEmpty(), verify.baOut.constData());
    }

    void packageHoldsTheTree() {
        const QString root = m_dir.path() + "/unpacked";
        // Extracts the package's files into root to check them with the same rules as the staged
        // install.
        const stRun x = Run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_strDeb, root});
        QVERIFY2(x.iExit == 0, x.baOut.constData());
        CheckTree(root);
        if (QTest::currentTestFailed())
            return;

        // Everything in the package belongs to root.
        const stRun list = Run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_strDeb});
        QVERIFY(list.iExit == 0);
        // Each line of the listing carries its owner and group, which must be root/root.
        for (const QByteArray& line : list.baOut.split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(line.contains(" root/root "), line.constData());
        }
    }

    void packageFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pattern");
        // The Depends patterns match an entry at the start of the field or after ", ", followed by
        // a space (a version), a comma or the end.
        QTest::newRow("name") << "Package"
                              << "^quorin-printer-q381$";
        QTest::newRow("architecture") << "Architecture"
                                      << "^(amd64|arm64)$";
        QTest::newRow("qt core") << "Depends"
                                 << "(^|, )libqt5core5a( |,|$)";
        QTest::newRow("qt widgets") << "Depends"
                                    << "(^|, )libqt5widgets5( |,|$)";
        QTest::newRow("qt gui") << "Depends"
                                << "(^|, )libqt5gui5( |,|$)";
        QTest::newRow("qt dbus") << "Depends"
                                 << "(^|, )libqt5dbus5( |,|$)";
        QTest::newRow("libusb") << "Depends"
                                << "(^|, )libusb-1\\.0-0( |,|$)";
        QTest::newRow("libcups") << "Depends"
                                 << "(^|, )libcups2( |,|$)";
        QTest::newRow("libsqlite3") << "Depends"
                                    << "(^|, )libsqlite3-0( |,|$)";
        QTest::newRow("ps") << "Depends"
                            << "(^|, )procps( |,|$)";
        // Qt's Wayland platform is recommended, not required.
        QTest::newRow("wayland recommended") << "Recommends"
                                             << "(^|, )qtwayland5( |,|$)";
        // The lookahead is applied at every character, so the pattern matches only when qtwayland5
        // appears nowhere in Depends.
        QTest::newRow("wayland not required") << "Depends"
                                              << "^((?!qtwayland5).)*$";
    }
    void packageFields() {
        QFETCH(QString, field);
        QFETCH(QString, pattern);
        const stRun f = Run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_strDeb, field});
        QVERIFY(f.iExit == 0);
        const QString value = QString::fromUtf8(f.baOut).trimmed();
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(value));
    }

    void maintainerScripts_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("action");
        QTest::newRow("postinst enables") << "postinst"
                                          << "deb-systemd-helper enable";
        QTest::newRow("postinst starts") << "postinst"
                                         << "deb-systemd-invoke \"$action\"";
        QTest::newRow("prerm stops") << "prerm"
                                     << "deb-systemd-invoke stop";
        QTest::newRow("prerm clears the queues' states") << "prerm"
                                                         << "printer-service\" --clear-queue-state";
        QTest::newRow("postrm purges") << "postrm"
                                       << "deb-systemd-helper purge";
        QTest::newRow("postrm removes the export") << "postrm"
                                                   << "export_file='/var/lib/prometheus/"
                                                      "node-exporter/quorin_q381_printers.prom'";
    }
    void maintainerScripts() {
        QFETCH(QString, script);
        QFETCH(QString, action);
        const QString control = m_dir.path() + "/control";
        // The control files are extracted once by the first row and reused by the later rows.
        if (!QDir(control).exists()) {
            const stRun e =
                Run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_strDeb, control});
            QVERIFY2(e.iExit == 0, e.baOut.constData());
        }
        const QString path = control + "/" + script;
        // Each script must be executable with mode 0755.
        QCOMPARE(Look(path).uMode, 0755u);
        const QByteArray text = ReadFile(path);
        QVERIFY(text.contains("unit='quorin-q381-printer-service.service'"));
        QVERIFY2(text.contains(action.toUtf8()), qPrintable(action));
        // sh -n parses the script without running any of it.
        const stRun syntax = Run(QStringLiteral("sh"), {QStringLiteral("-n"), path});
        QVERIFY2(syntax.iExit == 0, syntax.baOut.constData());
    }

    void lintianFindsNoError() {
        // Sanitizer builds skip lintian; the check runs in the plain build.
        if (QUORIN_SANITIZED)
            QSKIP("sanitizer build: the package is checked in the plain build");
        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
            QSKIP("lintian is not installed");
        const stRun lintian =
            Run(QStringLiteral("lintian"),
                {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), m_strDeb});
        QVERIFY2(lintian.iExit == 0, lintian.baOut.constData());
    }

    void cleanupTestCase() { ::umask(m_uSavedUmask); }

private:
    QTemporaryDir m_dir;
    QString m_strDeb;
    // This default is replaced by initTestCase before cleanupTestCase restores it.
    mode_t m_uSavedUmask = 022;
};

QTEST_GUILESS_MAIN(TestInstallTree)
#include "test_install_tree.moc"
