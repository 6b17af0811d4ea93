#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The built program as a user starts it: under a virtual X server with its own folders, its
// window comes up, and asked to end (as a desktop session does) it shuts down in order with 0.
class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void startsShowsItsWindowAndQuitsCleanly()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
            QSKIP("xvfb-run and xwininfo are installed by ./test.sh");
        QTemporaryDir home;
        for (const char* sub : {"config", "data", "cache", "runtime"})
            QDir().mkpath(home.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // An archive an older version left readable by others: an empty index (an empty archive to
        // SQLite) and a stored study, under the usual 0755 / 0644.
        const QString data = home.filePath("data/Haldemorn/Quarnelwick");
        const QString stored = data + QStringLiteral("/imported_from_zip/study/1.dcm");
        QVERIFY(QDir().mkpath(QFileInfo(stored).absolutePath()));
        for (const QString& f : {data + QStringLiteral("/index.sqlite3"), stored}) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QString& d : {data, data + QStringLiteral("/imported_from_zip"), QFileInfo(stored).absolutePath()})
            QVERIFY(QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        for (const QString& f : {data + QStringLiteral("/index.sqlite3"), stored})
            QVERIFY(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        // Inside the X server: start the program, wait (bounded) for its window, end it with
        // SIGTERM and report the window line and the exit code.
        const QString script = QStringLiteral(
            "umask 022\n"
            "\"$PROGRAM\" & pid=$!\n"
            // The window is mapped a moment before its own title replaces the program's name: wait
            // for the browser's title.
            "for i in $(seq 1 300); do\n"
            "  line=$(xwininfo -root -tree 2>/dev/null | grep -i '\"quarnelwick\"' | grep 'Исследования' | head -n1)\n"
            "  [ -n \"$line\" ] && break\n"
            "  sleep 0.1\n"
            "done\n"
            "echo \"window: $line\"\n"
            "sleep 0.5\n"
            "kill -TERM $pid\n"
            "wait $pid\n"
            "echo \"exit: $?\"\n");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PROGRAM", QStringLiteral(QW_PROGRAM));
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("QT_SCALE_FACTOR");
        p.setProcessEnvironment(env);
        // Display numbers from a random start: "-a" alone begins at 99 for every caller, and two runs
        // starting together can race for the same server.
        const QString firstDisplay = QString::number(100 + QRandomGenerator::global()->bounded(20000));
        p.start("xvfb-run", {"-a", "-n", firstDisplay, "-s", "-screen 0 1280x1024x24", "sh", "-c", script});
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished();
            QFAIL("the program did not end within 90 s");
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("Исследования")), qPrintable(out + p.readAllStandardError()));
        QVERIFY2(out.contains(QStringLiteral("exit: 0")), qPrintable(out));
        // The archive was made in the user's data folder, never elsewhere.
        QVERIFY(QFile::exists(home.filePath("data/Haldemorn/Quarnelwick/index.sqlite3")));
        // The archive and the stored study are now the user's alone, folders 0700 and files 0600.
        const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                | QFile::WriteOther | QFile::ExeOther;
        for (const QString& p : {data, data + QStringLiteral("/index.sqlite3"), data + QStringLiteral("/imported_from_zip"),
                                 QFileInfo(stored).absolutePath(), stored})
            QVERIFY2((QFile::permissions(p) & others) == QFileDevice::Permissions(), qPrintable(p));
        QCOMPARE(QFile::permissions(stored) & (QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::ReadOwner | QFile::WriteOwner);
    }
};

QW_TEST_CLASS(TestProgram)
#include "tst_program.moc"
