#include "shell/portable.h"
#include "shell/portablezip.h"

#include "ProgramRig.h"

#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

// The program copy that the study browser writes with a portable study, started on a computer
// that has none of the build's libraries: a bare Debian 12 root (debootstrap minbase), entered with
// chroot in a mount namespace of its own (for its /proc). The stick's folder and the unpacked
// e-mail ZIP must both start there, import their DICOM folder and open the viewer.
class E2ePortableBundle : public QObject {
    Q_OBJECT

    QString root;

    // The cached root lives in the user's real cache: the test process's own folders are temporary.
    static QString rootFolder()
    {
        const QString given = qEnvironmentVariable("QW_BOOKWORM_ROOT");
        if (!given.isEmpty())
            return given;
        const passwd* user = ::getpwuid(::getuid());
        const QString home = user ? QString::fromLocal8Bit(user->pw_dir) : QDir::homePath();
        return home + QStringLiteral("/.cache/quarnelwick-test/bookworm-minbase");
    }

    // argv run inside the root, with /proc mounted there for this process tree only, and with
    // nothing of the caller's environment but env.
    static QStringList inRoot(const QString& root, const QStringList& env, const QStringList& argv)
    {
        QStringList args{QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin; mount -t proc proc \"$0/proc\" && "
                                        "exec chroot \"$0\" /usr/bin/env -i \"$@\""),
                         root};
        return args + env + argv;
    }

    // Starts the copy in folder (a path inside the root, as the root sees it) and waits for its
    // portable run to import the files and open the viewer; then ends it as a session would.
    bool startsInRoot(const QString& folder, int files)
    {
        const QString inside = QStringLiteral("/") + QDir(root).relativeFilePath(folder);
        const QStringList env{QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=%1/home").arg(inside),
                              QStringLiteral("XDG_RUNTIME_DIR=%1/run").arg(inside),
                              QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                              QStringLiteral("QT_LOGGING_RULES=quarnelwick.portable.info=true"),
                              QStringLiteral("ASAN_OPTIONS=detect_leaks=0")};
        QDir().mkpath(folder + QStringLiteral("/home"));
        QDir().mkpath(folder + QStringLiteral("/run"));
        QFile::setPermissions(folder + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        e2e::ProgramRun run;
        if (!run.start(QStringLiteral("/usr/bin/unshare"), inRoot(root, env, {inside + QStringLiteral("/quarnelwick")}),
                       QProcessEnvironment::systemEnvironment()))
            return false;
        const QByteArray imported = QStringLiteral("imported %1 DICOM files from %2/DICOM").arg(files).arg(inside).toUtf8();
        const bool started = e2e::waitUntil(
            [&] { return run.log().contains(imported) && run.log().contains("viewer opened on series"); }, 120000);
        const int code = run.stop();
        // The toolkit's dictionary is not on a bare system: the copy must carry its own.
        const bool dictionary = !run.log().contains("DcmDataDictionary") && !run.log().contains("data dictionary");
        if (!started || code != 0 || !dictionary)
            qWarning("exit %d, log:\n%s", code, run.log().right(6000).constData());
        return started && code == 0 && dictionary;
    }

    // ldd inside the root: the program through its RPATH, the two platform plugins as Qt loads
    // them (the program's RPATH then covers their libraries too, as LD_LIBRARY_PATH does here).
    QString unresolved(const QString& folder)
    {
        const QString inside = QStringLiteral("/") + QDir(root).relativeFilePath(folder);
        bool ok = false;
        QString out = testsupport::runTool(QStringLiteral("/usr/bin/unshare"),
                                           inRoot(root, {QStringLiteral("PATH=/usr/bin:/bin")},
                                                  {QStringLiteral("ldd"), inside + QStringLiteral("/quarnelwick")}),
                                           &ok);
        if (!ok || !out.contains(inside + QStringLiteral("/lib/libQt6Core.so.6")))
            return QStringLiteral("ldd of the program failed or found Qt elsewhere:\n") + out;
        out += testsupport::runTool(
            QStringLiteral("/usr/bin/unshare"),
            inRoot(root, {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("LD_LIBRARY_PATH=%1/lib").arg(inside)},
                   {QStringLiteral("ldd"), inside + QStringLiteral("/plugins/platforms/libqxcb.so"),
                    inside + QStringLiteral("/plugins/platforms/libqoffscreen.so")}),
            &ok);
        if (!ok)
            return QStringLiteral("ldd of the platform plugins failed:\n") + out;
        const QStringList missing = out.split(QLatin1Char('\n')).filter(QStringLiteral("not found"));
        return missing.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("QW_PORTABLE_BUNDLE_TEST"))
            QSKIP("Runs as the test test_portable_bundle of the build ./run.sh makes");
        if (::geteuid() != 0)
            QSKIP("chroot needs root");
        for (const char* tool : {"unshare", "chroot", "debootstrap", "unzip"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                                          QStringLiteral("/sbin"), QStringLiteral("/bin")})
                    .isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is missing: ./test.sh installs it").arg(QString::fromLatin1(tool))));
        }
        QProcess make;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QW_BOOKWORM_ROOT"), rootFolder());
        make.setProcessEnvironment(env);
        make.start(QStringLiteral(QW_BOOKWORM_SCRIPT), {});
        // Making the root once takes a few minutes; the script bounds its own waits below this.
        QVERIFY(make.waitForFinished(1300 * 1000));
        QVERIFY2(make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0, make.readAllStandardError().constData());
        root = QString::fromLocal8Bit(make.readAllStandardOutput()).trimmed();
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/usr/bin/ldd")));
        // The root is bare: none of what the program links is there.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6")));
    }

    void stickAndZipStartOnBareDebian()
    {
        const QString program = QStringLiteral(QW_PROGRAM);
        const QString programFolder = portable::programCopyFolder(QFileInfo(program).absolutePath(), program);
        const QStringList programFiles = portable::programFiles(programFolder, program);
        // The copy is the build's bundle, not the bare executable.
        for (const char* needed : {"quarnelwick", "qt.conf", "lib/libQt6Core.so.6", "plugins/platforms/libqxcb.so",
                                   "plugins/platforms/libqoffscreen.so"})
            QVERIFY2(programFiles.contains(QString::fromLatin1(needed)), needed);

        QTemporaryDir work(root + QStringLiteral("/tmp/qw-bundle-XXXXXX"));
        QVERIFY(work.isValid());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("BARE^DEBIAN");
        plan.slices = 3;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        const fixtures::WrittenSeries series = fixtures::writeSeries(work.filePath(QStringLiteral("archive")), plan);

        const QString stick = work.filePath(QStringLiteral("BARE_DEBIAN"));
        QString error;
        QVERIFY2(portable::writeLayout({series.files, programFolder, programFiles}, stick, false, true, {}, &error),
                 qPrintable(error));
        const QString missing = unresolved(stick);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(startsInRoot(stick, 3));

        const QString zip = work.filePath(QStringLiteral("BARE_DEBIAN.zip"));
        QVERIFY2(portablezip::create(series.files, programFolder, programFiles, zip, &error, {}), qPrintable(error));
        const QString unpacked = work.filePath(QStringLiteral("unpacked"));
        bool ok = false;
        testsupport::runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked}, &ok,
                             180000);
        QVERIFY(ok);
        QVERIFY(startsInRoot(unpacked, 3));
    }
};

QW_TEST_CLASS(E2ePortableBundle)
#include "tst_portablebundle.moc"
