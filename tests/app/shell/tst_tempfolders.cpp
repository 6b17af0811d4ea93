#include "support/TestMain.h"

#include "pacs/PacsUid.h"
#include "shell/ManagedStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// What the program may delete from disk: a temporary open's folder and the managed storage's
// files. A symbolic link is never taken for either, wherever it points.
class TestTempFolders : public QObject {
    Q_OBJECT

    QTemporaryDir sandbox;
    QByteArray savedTmpDir;
    QString tempRoot; // the system's temporary folder while these tests run

    static bool touch(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sandbox.isValid());
        tempRoot = sandbox.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tempRoot));
        savedTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", tempRoot.toLocal8Bit());
        QCOMPARE(QFileInfo(QDir::tempPath()).canonicalFilePath(), QFileInfo(tempRoot).canonicalFilePath());
    }
    void cleanupTestCase()
    {
        if (savedTmpDir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmpDir);
    }

    void temporaryOpenFolders()
    {
        QTemporaryDir made(QDir(QDir::tempPath()).filePath(pacsuid::temporaryFolderTemplate()));
        QVERIFY(made.isValid());
        made.setAutoRemove(false);
        const QString prefix = QFileInfo(made.path()).fileName().chopped(6);
        const QString outside = sandbox.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(touch(outside + QStringLiteral("/keep.dcm")));
        QVERIFY(QDir().mkpath(tempRoot + QStringLiteral("/plain")));
        QVERIFY(QDir().mkpath(tempRoot + QStringLiteral("/plain/") + prefix + QStringLiteral("nested")));
        QVERIFY(touch(tempRoot + QLatin1Char('/') + prefix + QStringLiteral("file")));
        // Links named like a temporary open's folder, to elsewhere and to a real one.
        QVERIFY(QFile::link(outside, tempRoot + QLatin1Char('/') + prefix + QStringLiteral("out")));
        QVERIFY(QFile::link(made.path(), tempRoot + QLatin1Char('/') + prefix + QStringLiteral("twin")));

        const struct {
            QString folder;
            bool removable;
        } cases[] = {
            {made.path(), true},
            {made.path() + QLatin1Char('/'), true},
            {tempRoot + QLatin1Char('/') + prefix + QStringLiteral("out"), false},
            {tempRoot + QLatin1Char('/') + prefix + QStringLiteral("out/"), false},
            {tempRoot + QLatin1Char('/') + prefix + QStringLiteral("twin"), false},
            {tempRoot + QLatin1Char('/') + prefix + QStringLiteral("twin/"), false},
            {tempRoot + QLatin1Char('/') + prefix + QStringLiteral("file"), false},
            {tempRoot + QLatin1Char('/') + prefix + QStringLiteral("missing"), false},
            {tempRoot + QStringLiteral("/plain"), false},
            {tempRoot + QStringLiteral("/plain/") + prefix + QStringLiteral("nested"), false},
            {tempRoot, false},
            {outside, false},
            {QString(), false},
        };
        for (const auto& c : cases)
            QVERIFY2(pacsuid::isRemovableTemporaryFolder(c.folder) == c.removable, qPrintable(c.folder));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.dcm")));
        QVERIFY(QDir(made.path()).removeRecursively());
    }

    // Files reached through a link inside a managed folder belong to someone else; a link that
    // is itself managed is removed as a link, its target stays.
    void managedFilesBehindLinks()
    {
        const QString data = sandbox.filePath(QStringLiteral("data"));
        const QString outside = sandbox.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/pacs_downloads/s1")));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(touch(outside + QStringLiteral("/a.dcm")));
        QVERIFY(touch(outside + QStringLiteral("/b.dcm")));
        QVERIFY(touch(data + QStringLiteral("/pacs_downloads/s1/own.dcm")));
        QVERIFY(QFile::link(outside, data + QStringLiteral("/pacs_downloads/linked")));
        QVERIFY(QFile::link(outside + QStringLiteral("/b.dcm"), data + QStringLiteral("/pacs_downloads/s1/b.dcm")));
        const QStringList roots = managedstorage::roots(data);

        const QStringList paths = {data + QStringLiteral("/pacs_downloads/linked/a.dcm"),
                                   data + QStringLiteral("/pacs_downloads/s1/b.dcm"),
                                   data + QStringLiteral("/pacs_downloads/s1/own.dcm")};
        QCOMPARE(managedstorage::removeManagedFiles(paths, roots), 1);
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/a.dcm")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/b.dcm")));
        QVERIFY(QFileInfo(data + QStringLiteral("/pacs_downloads/s1/b.dcm")).isSymLink());
        QVERIFY(QFileInfo(data + QStringLiteral("/pacs_downloads/linked")).isSymLink());
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/pacs_downloads/s1/own.dcm")));
        // s1 still holds the link to b.dcm: it stays.
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/pacs_downloads/s1")));
    }
};

QW_TEST_CLASS(TestTempFolders)
#include "tst_tempfolders.moc"
