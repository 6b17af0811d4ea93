// Patient data on disk is private: the archive's folder and index, whatever an older version or
// the process's umask left, and the tree of stored studies and caches.
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool makeFile(const QString& path, int mode)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1 && (f.close(), true)
           && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The usual desktop umask while the test runs, so that what the code does not set itself shows.
class UsualUmask {
public:
    UsualUmask() : m_old(::umask(022)) {}
    ~UsualUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // A new archive, and one an older version made readable by others: both end 0700 / 0600, and
    // stay so after writes.
    void archiveIsPrivate_data()
    {
        QTest::addColumn<bool>("older");
        QTest::newRow("new") << false;
        QTest::newRow("older version's, 0755 and 0644") << true;
    }
    void archiveIsPrivate()
    {
        QFETCH(bool, older);
        const UsualUmask umask;
        const QString folder = tmp.filePath(QStringLiteral("data-%1").arg(older));
        const QString index = folder + QStringLiteral("/index.sqlite3");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        if (older)
            QVERIFY(makeFile(index, 0644) && QFile::resize(index, 0)); // an empty file is an empty archive
        {
            db::Database archive;
            QVERIFY2(archive.open(index), qPrintable(archive.lastError()));
            QCOMPARE(modeOf(folder), 0700);
            QCOMPARE(modeOf(index), 0600);
        }
        QCOMPARE(modeOf(index), 0600);
        const QStringList leftOpen = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : leftOpen)
            QCOMPARE(modeOf(QDir(folder).filePath(name)), 0600);
    }

    // Folders become 0700 and files 0600 below the root; links are neither followed nor changed,
    // and modes already private are left alone (the count says what changed).
    void treeIsTightened()
    {
        const QString root = tmp.filePath(QStringLiteral("tree"));
        const QString outside = tmp.filePath(QStringLiteral("outside.dcm"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/study/series")));
        QVERIFY(::chmod(QFile::encodeName(root).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/study")).constData(), 0775) == 0);
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/study/series")).constData(), 0700) == 0);
        QVERIFY(makeFile(root + QStringLiteral("/study/series/1.dcm"), 0644));
        QVERIFY(makeFile(root + QStringLiteral("/study/.hidden"), 0666));
        QVERIFY(makeFile(root + QStringLiteral("/study/mine"), 0600));
        QVERIFY(makeFile(outside, 0644));
        QVERIFY(QFile::link(outside, root + QStringLiteral("/study/link.dcm")));

        QCOMPARE(dicom::privatefiles::tightenTree(root), 4);
        QCOMPARE(modeOf(root), 0700);
        QCOMPARE(modeOf(root + QStringLiteral("/study")), 0700);
        QCOMPARE(modeOf(root + QStringLiteral("/study/series")), 0700);
        QCOMPARE(modeOf(root + QStringLiteral("/study/series/1.dcm")), 0600);
        QCOMPARE(modeOf(root + QStringLiteral("/study/.hidden")), 0600);
        QCOMPARE(modeOf(root + QStringLiteral("/study/mine")), 0600);
        QCOMPARE(modeOf(outside), 0644);
        QCOMPARE(dicom::privatefiles::tightenTree(root), 0);
    }

    // The program's umask: what it creates later without naming a mode is private too.
    void processUmask()
    {
        const UsualUmask restore;
        dicom::privatefiles::restrictProcessUmask();
        const QString folder = tmp.filePath(QStringLiteral("after-umask/inner"));
        QVERIFY(QDir().mkpath(folder));
        QFile f(folder + QStringLiteral("/file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(f.fileName()), 0600);
    }
};

QW_TEST_CLASS(TestPrivateFiles)
#include "tst_private_files.moc"
