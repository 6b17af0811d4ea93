// Archive import with archives made by the real zip, 7z and Python zipfile writers.
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/FileSizeLimit.h"

#include "dicom/DicomFile.h"
#include "dicom/ZipImportWorker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// An unreadable file gives an empty array just as an empty one does. checkStoredSeries() compares
// two such results, and its mode check afterwards is what tells a missing copy from an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, because QFile::open() does not. WriteOnly truncates, so a file
// already at the path is replaced, and a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every file below root, hidden ones included, relative to root.
QStringList filesUnder(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to be comparable with another list. A
    // root that does not exist gives an empty list, the same as a folder without files.
    out.sort();
    return out;
}

// Arguments go to the program directly, without a shell, so paths and patterns need no quoting.
// The result is false if the program cannot be started, crashes, exits non-zero or runs longer
// than 60 s; the exit code means nothing after a crash, so the exit status is tested before it.
bool run(const QString& program, const QStringList& args, const QString& workDir)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The counts start at -1 because 0 is a valid result. A count that is still -1 means the finished
// signal never delivered one.
struct Outcome {
    int imported = -1;
    int skipped = -1;
    QString error;
    QList<dicom::DicomFileSummary> summaries;
    QList<int> progress;
};

using testsupport::FileSizeLimit;

} // namespace

// initTestCase() builds the archives once and the tests only read them, each test function using
// storage folders of its own so that leftovers cannot blur the file lists. It needs zip, 7z and
// python3 on the search path: if one is missing, initTestCase() fails and Qt Test runs none of the
// tests.
class ZipImportWorkerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString tempRoot;   // TMPDIR during each test: the worker's temporary folders go here
    // Null, as opposed to empty, means the variable was not set at all; cleanup() then removes it
    // instead of setting it to an empty value.
    QByteArray oldTmpDir;
    QString source;     // three DICOM files, a PDF, a text file, a link
    QString outside;    // a DICOM file outside the archived folder
    fixtures::WrittenSeries series;
    QString zipPath, sevenZipPath, bigZipPath;
    QString bombPath, understatedPath, manyEntriesPath, overDiskPath, longPath;
    int longDicomCount = 0;

    // Runs the worker on the calling thread, so its signals call the lambdas directly and the
    // outcome is complete when run() returns. onFirstProgress runs inside the first progress
    // signal, before the worker goes on, which lets a test change conditions between the first
    // file and the second.
    Outcome importArchive(const QString& archive, const QString& storage,
                          const std::function<void()>& onFirstProgress = {})
    {
        Outcome o;
        dicom::ZipImportWorker worker(archive, storage);
        connect(&worker, &dicom::ZipImportWorker::fileFound, this,
                [&o](const dicom::DicomFileSummary& s) { o.summaries << s; });
        connect(&worker, &dicom::ZipImportWorker::progress, this, [&o, &onFirstProgress](int n) {
            if (o.progress.isEmpty() && onFirstProgress)
                onFirstProgress();
            o.progress << n;
        });
        int finishedCount = 0;
        connect(&worker, &dicom::ZipImportWorker::finished, this, [&](int imported, int skipped, const QString& error) {
            ++finishedCount;
            o.imported = imported;
            o.skipped = skipped;
            o.error = error;
        });
        worker.run();
        // Finishing twice or not at all is made visible as an imported count no test expects, so
        // every caller that compares the count also checks for exactly one finished signal.
        if (finishedCount != 1)
            o.imported = -100;
        return o;
    }

    // The instance's permanent path.
    static int modeOf(const QString& path)
    {
        struct stat st {};
        // lstat() does not follow links, so a link in place of a stored file would show its own
        // mode. The mask drops the file type and keeps the permission, set-id and sticky bits:
        // 0100600 becomes 0600. A missing path gives -1, which equals no expected mode.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    // The layout is one folder per study and one file per instance, <study key>/<instance
    // key>.dcm, with no level for the series. Both parts are hashes, so no text from a UID reaches
    // the path.
    static QString storedPath(const QString& storage, const dicom::DicomFileSummary& s)
    {
        return QDir(storage).filePath(dicom::ZipImportWorker::storageKey(s.studyInstanceUid) + QLatin1Char('/')
                                      + dicom::ZipImportWorker::storageKey(s.sopInstanceUid) + QStringLiteral(".dcm"));
    }

    // Expects a storage folder that holds this one series and nothing else. A failing QCOMPARE
    // returns from this helper only: the test is marked as failed, but its remaining lines still
    // run.
    void checkStoredSeries(const Outcome& o, const QString& storage)
    {
        QCOMPARE(o.summaries.size(), 3);
        QSet<QString> sops;
        for (const dicom::DicomFileSummary& s : o.summaries) {
            QCOMPARE(s.studyInstanceUid, series.studyUid);
            QCOMPARE(s.filePath, storedPath(storage, s));
            sops.insert(s.sopInstanceUid);
        }
        // Three summaries could still be one instance reported three times; the set would then
        // hold one UID instead of three.
        QCOMPARE(sops.size(), 3);
        // Byte-identical copies, nothing else in storage.
        QStringList expected;
        for (const QString& f : series.files) {
            // The expected path is worked out from the source file's own UIDs, not from what the
            // worker reported, so a wrong key and a wrong report cannot cancel out.
            const auto s = dicom::DicomFile::readSummary(f);
            QVERIFY(s.has_value());
            QCOMPARE(readAll(storedPath(storage, *s)), readAll(f));
            // Stored studies are the user's alone, whatever the process's umask.
            QCOMPARE(modeOf(storedPath(storage, *s)), 0600);
            QCOMPARE(modeOf(QFileInfo(storedPath(storage, *s)).absolutePath()), 0700);
            expected << QDir(storage).relativeFilePath(storedPath(storage, *s));
        }
        expected.sort();
        QCOMPARE(filesUnder(storage), expected);
        // The tests that come here do not create the storage folder themselves, so its mode is the
        // one the import gave it.
        QCOMPARE(modeOf(storage), 0700);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        source = tmp.filePath(QStringLiteral("src"));
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        series = fixtures::writeSeries(source + QStringLiteral("/study/series"), plan);
        QCOMPARE(series.files.size(), 3);
        QVERIFY(writeFile(source + QStringLiteral("/report.pdf"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"));
        QVERIFY(writeFile(source + QStringLiteral("/study/notes.txt"), "Заключение"));
        fixtures::SeriesPlan other;
        other.slices = 1;
        // value(0) gives an empty string if no file was written, where indexing an empty list
        // would be undefined; the next line turns that into a test failure.
        outside = fixtures::writeSeries(tmp.filePath(QStringLiteral("outside")), other).files.value(0);
        QVERIFY(!outside.isEmpty());
        // The link points out of the folder being archived. An import that followed it would find
        // a fourth DICOM file, and the expected count of 3 would no longer hold.
        QVERIFY(QFile::link(outside, source + QStringLiteral("/link.dcm")));

        // zip: folders first, the link stored as a link, an encrypted DICOM entry, and an entry
        // whose name climbs out of any folder it is unpacked into.
        zipPath = tmp.filePath(QStringLiteral("study.zip"));
        // -y stores the link itself; without it zip would pack the file it points to. Running
        // inside the source folder with "." keeps the entry names relative.
        QVERIFY(run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zipPath,
                                            QStringLiteral(".")},
                    source));
        const QString secret = tmp.filePath(QStringLiteral("secret/secret.dcm"));
        QVERIFY(QDir().mkpath(QFileInfo(secret).absolutePath()));
        QVERIFY(QFile::copy(outside, secret));
        // zip adds to the existing archive, and the password covers just the entry added by this
        // call. It runs in the file's own folder so that the entry is named plain "secret.dcm",
        // the name the expected message quotes.
        QVERIFY(run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), zipPath,
                                            QStringLiteral("secret.dcm")},
                    QFileInfo(secret).absolutePath()));
        // Mode 'a' keeps the entries already there, and writestr() takes the entry name as given,
        // with no such file needed on disk.
        QVERIFY(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'a'); "
                                    "z.writestr('../../escaped.txt', b'outside'); z.close()"),
                     zipPath},
                    tmp.path()));

        // 7z: capital extension, the link stored as a link.
        sevenZipPath = tmp.filePath(QStringLiteral("STUDY.7Z"));
        QVERIFY(run(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-snl"),
                                           sevenZipPath, QStringLiteral(".")},
                    source));
        // The password encrypts the contents of the added file but leaves the archive's list of
        // names readable, so the import can still say which file it passed over.
        QVERIFY(run(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-ppw"),
                                           sevenZipPath, QStringLiteral("secret.dcm")},
                    QFileInfo(secret).absolutePath()));

        // Two 64 x 64 images (over 8 KiB each) for the write-failure cases.
        fixtures::SeriesPlan big;
        big.slices = 2;
        big.rows = 64;
        big.columns = 64;
        const QString bigDir = tmp.filePath(QStringLiteral("big"));
        QCOMPARE(fixtures::writeSeries(bigDir, big).files.size(), 2);
        bigZipPath = tmp.filePath(QStringLiteral("big.zip"));
        QVERIFY(run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), bigZipPath, QStringLiteral(".")},
                    bigDir));

        // Hostile archives, made by Python's zipfile and patched where a header has to lie:
        // 256 MiB of zeros in about 256 KB (a thousandfold, like any deflate bomb), honestly
        // declared and declared as 1000 bytes per entry;
        // one entry more than any real study has files; entries claiming more than the free disk.
        bombPath = tmp.filePath(QStringLiteral("bomb.zip"));
        understatedPath = tmp.filePath(QStringLiteral("understated.zip"));
        manyEntriesPath = tmp.filePath(QStringLiteral("many.zip"));
        overDiskPath = tmp.filePath(QStringLiteral("overdisk.zip"));
        // The largest round claim that stays below 0xFFFFFFFF, the value ZIP reserves to mean that
        // the size is in a ZIP64 field.
        const qint64 claimPerEntry = 0xFFFFFFF0LL;
        // The division rounds down, so one more entry already exceeds the free space and the
        // second is a margin for space freed before the test runs. With 100,000,000,000 bytes
        // free, 23 + 2 = 25 entries claim 107,374,182,000 bytes.
        const qint64 overDiskEntries = QStorageInfo(tmp.path()).bytesAvailable() / claimPerEntry + 2;
        // patch_sizes() overwrites the uncompressed size in every local header (offset 22) and
        // central directory record (offset 24), so both copies tell the same lie; the data and
        // compressed sizes stay. An entry count of 100001 does not fit the 16-bit field of the
        // classic end record, so that holds 0xFFFF and the ZIP64 record holds the count. The
        // over-disk entries really hold one byte each, which keeps that archive small.
        QVERIFY(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys, zipfile
bomb, understated, many, overdisk, n = sys.argv[1:6]
def patch_sizes(src, dst, size):
    d = bytearray(open(src, 'rb').read())
    for sig, at in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
        i = d.find(sig)
        while i >= 0:
            struct.pack_into('<I', d, i + at, size)
            i = d.find(sig, i + 4)
    open(dst, 'wb').write(d)
with zipfile.ZipFile(bomb, 'w', zipfile.ZIP_DEFLATED) as z:
    for k in range(2):
        with z.open('zeros%d.dcm' % k, 'w') as f:
            for _ in range(128):
                f.write(bytes(1 << 20))
patch_sizes(bomb, understated, 1000)
# Empty stored entries written directly (zipfile takes seconds for as many), with ZIP64 end records.
local, central, offset = [], [], 0
for k in range(100001):
    name = b'f%d' % k
    header = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name
    central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 10, 0, 0, 0, 0, 0, 0, 0, len(name),
                               0, 0, 0, 0, 0, offset) + name)
    local.append(header)
    offset += len(header)
cd = b''.join(central)
open(many, 'wb').write(b''.join(local) + cd
    + struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 100001, 100001, len(cd), offset)
    + struct.pack('<IIQI', 0x07064b50, 0, offset + len(cd), 1)
    + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, len(cd), offset, 0))
with zipfile.ZipFile(overdisk + '.tmp', 'w', zipfile.ZIP_STORED) as z:
    for k in range(int(n)):
        z.writestr('big%d.dcm' % k, b'x')
patch_sizes(overdisk + '.tmp', overdisk, 0xFFFFFFF0)
)"),
                     bombPath, understatedPath, manyEntriesPath, overDiskPath, QString::number(overDiskEntries)},
                    tmp.path()));
        // 256 MiB in less than 1 MiB is a ratio above 256; without it the archive would not be the
        // small file with a huge content that the refusal tests need.
        QVERIFY(QFileInfo(bombPath).size() < 1024 * 1024);

        // A long import: 120 MB of zeros first (within the caps for an archive of this size), then
        // many small DICOM files, so that a stop lands in the unpacking or in the storing.
        longPath = tmp.filePath(QStringLiteral("long.zip"));
        longDicomCount = 1500;
        // The entries are unpacked in the order written here, so the padding must come first. The
        // DICOM entries are the same bytes under different names, hence one instance with one
        // storage path, so the number of stored files says nothing about how many were imported.
        QVERIFY(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
out, dicom, count = sys.argv[1], open(sys.argv[2], 'rb').read(), int(sys.argv[3])
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('padding.bin', 'w') as f:
        for _ in range(120):
            f.write(bytes(1 << 20))
    for k in range(count):
        z.writestr('im%05d.dcm' % k, dicom)
)"),
                     longPath, outside, QString::number(longDicomCount)},
                    tmp.path()));
        // Read before the first init() replaces the variable, so cleanup() can put back the value
        // the process started with.
        oldTmpDir = qgetenv("TMPDIR");
    }

    void init()
    {
        // Each test function and data row gets its own folder, so a leftover points to the run
        // that made it. The row "7z capitals" of importsZipAnd7z uses
        // tmpdir-importsZipAnd7z-7z_capitals.
        tempRoot = tmp.filePath(QStringLiteral("tmpdir-%1").arg(QString::fromLatin1(QTest::currentTestFunction())));
        if (QTest::currentDataTag())
            tempRoot += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QVERIFY(QDir().mkpath(tempRoot));
        qputenv("TMPDIR", QFile::encodeName(tempRoot));
    }

    void cleanup()
    {
        // Whatever happened, the worker's temporary folder is gone.
        QVERIFY2(QDir(tempRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(),
                 qPrintable(tempRoot));
        if (oldTmpDir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmpDir);
        // Nothing was unpacked beside or above the temporary folders.
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("escaped.txt"))));
        // Where "../../escaped.txt" would land depends on the depth of the unpacking folder: from
        // a folder inside tempRoot it is tmp, checked above, and from tempRoot itself it is the
        // parent of tmp, checked here.
        QVERIFY(!QFile::exists(QFileInfo(tmp.path()).absolutePath() + QStringLiteral("/escaped.txt")));
    }

    // DICOM files stored under their keys; the PDF, the text and the escaping entry skipped; the
    // encrypted entry never unpacked but counted and named; the link is never followed (ZIP
    // unpacks its text, 7z skips it).
    void importsZipAnd7z_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<int>("skipped");
        // Five are the PDF, the text file, the escaping entry, the encrypted entry and the link's
        // text. The 7z row has no escaping entry and does not count the link, which leaves 3.
        QTest::newRow("zip") << QStringLiteral("zip") << 5; // the link's text is unpacked as a plain file
        QTest::newRow("7z capitals") << QStringLiteral("7z") << 3;
    }
    void importsZipAnd7z()
    {
        QFETCH(QString, archive);
        QFETCH(int, skipped);
        const QString storage = tmp.filePath(QStringLiteral("storage-") + archive.remove(QLatin1Char(' ')));
        const Outcome o = importArchive(archive == QLatin1String("zip") ? zipPath : sevenZipPath, storage);
        // A non-empty error does not mean that the import failed: here it is a notice about the
        // encrypted entry, and the three files are imported all the same.
        QCOMPARE(o.error, QStringLiteral("Пропущены зашифрованные файлы архива (1): secret.dcm"));
        QCOMPARE(o.imported, 3);
        QCOMPARE(o.skipped, skipped);
        checkStoredSeries(o, storage);
        // One progress signal comes per imported file. Its number may jump, since skipped files
        // can lie between, but it has to grow and cannot pass the total handled: 8 for the zip, 6
        // for the 7z.
        QCOMPARE(o.progress.size(), 3);
        for (int i = 1; i < o.progress.size(); ++i)
            QVERIFY(o.progress[i] > o.progress[i - 1]);
        QVERIFY(o.progress.last() <= 3 + skipped);
    }

    // Two runs over one storage: the second stores nothing new but reports every instance again.
    void sameInstancesTwice()
    {
        const QString storage = tmp.filePath(QStringLiteral("storage-twice"));
        const Outcome first = importArchive(zipPath, storage);
        QCOMPARE(first.imported, 3);
        const QStringList files = filesUnder(storage);
        const Outcome second = importArchive(zipPath, storage);
        QVERIFY2(second.error.startsWith(QStringLiteral("Пропущены зашифрованные")), qPrintable(second.error));
        // An instance that is already stored counts as imported, not as skipped.
        QCOMPARE(second.imported, 3);
        checkStoredSeries(second, storage);
        QCOMPARE(filesUnder(storage), files);
    }

    // Any name that does not end in ".7z" is read as ZIP.
    void zipUnderAnotherName()
    {
        const QString renamed = tmp.filePath(QStringLiteral("study.zip.bak"));
        // QFile::copy() refuses to overwrite, so a file left at the target would make the next
        // line fail.
        QFile::remove(renamed);
        QVERIFY(QFile::copy(zipPath, renamed));
        const QString storage = tmp.filePath(QStringLiteral("storage-bak"));
        const Outcome o = importArchive(renamed, storage);
        QCOMPARE(o.imported, 3);
        checkStoredSeries(o, storage);
    }

    // An archive with nothing to import is a normal result: the documents are counted as skipped,
    // the error stays empty and no progress is signalled.
    void onlyDocuments()
    {
        const QString docs = tmp.filePath(QStringLiteral("docs"));
        QVERIFY(writeFile(docs + QStringLiteral("/a.pdf"), "%PDF-1.4"));
        QVERIFY(writeFile(docs + QStringLiteral("/b.txt"), "text"));
        const QString archive = tmp.filePath(QStringLiteral("docs.zip"));
        QVERIFY(run(QStringLiteral("zip"), {QStringLiteral("-q"), archive, QStringLiteral("a.pdf"), QStringLiteral("b.txt")},
                    docs));
        const QString storage = tmp.filePath(QStringLiteral("storage-docs"));
        const Outcome o = importArchive(archive, storage);
        QCOMPARE(o.imported, 0);
        QCOMPARE(o.skipped, 2);
        QCOMPARE(o.error, QString());
        QVERIFY(o.progress.isEmpty());
        QVERIFY(filesUnder(storage).isEmpty());
    }

    void badArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");  // empty: made by the test body
        QTest::addColumn<QString>("error");     // expected text, or its beginning when it ends in "*"
        // 19 is libzip's code for "not a zip archive" and 9 its code for "no such file". The half
        // archive also gives 19, because a ZIP is found through the directory at its end, which
        // the cut removes.
        QTest::newRow("text as zip") << QStringLiteral("text.zip") << QByteArray("just text, no archive")
                                     << QStringLiteral("Не удалось открыть ZIP-архив (код ошибки libzip: 19)");
        QTest::newRow("missing zip") << QStringLiteral("missing.zip") << QByteArray()
                                     << QStringLiteral("Не удалось открыть ZIP-архив (код ошибки libzip: 9)");
        QTest::newRow("truncated zip") << QStringLiteral("cut.zip") << QByteArray("half")
                                       << QStringLiteral("Не удалось открыть ZIP-архив (код ошибки libzip: 19)");
        QTest::newRow("text as 7z") << QStringLiteral("text.7z") << QByteArray("just text, no archive")
                                    << QStringLiteral("Не удалось открыть 7z-архив: *");
        QTest::newRow("truncated 7z") << QStringLiteral("cut.7z") << QByteArray("half")
                                      << QStringLiteral("Не удалось открыть 7z-архив: *");
        // A valid archive without entries opens normally, so no error is expected.
        QTest::newRow("empty zip") << QStringLiteral("empty.zip") << QByteArray("empty") << QString();
    }
    void badArchives()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const QString path = tmp.filePath(name);
        // "half" and "empty" are markers for how to make the file, not its contents, so they are
        // tested before the branch that writes the bytes as they are. The missing-file row has no
        // bytes and falls through all branches, leaving no file at the path.
        if (bytes == "half") {
            const QByteArray whole = readAll(name.endsWith(QLatin1String(".7z")) ? sevenZipPath : zipPath);
            QVERIFY(writeFile(path, whole.left(whole.size() / 2)));
        } else if (bytes == "empty") {
            QVERIFY(run(QStringLiteral("python3"),
                        {QStringLiteral("-c"), QStringLiteral("import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').close()"),
                         path},
                        tmp.path()));
        } else if (!bytes.isEmpty()) {
            QVERIFY(writeFile(path, bytes));
        }
        // The rows share this folder. That works because each of them has to leave it without
        // files.
        const QString storage = tmp.filePath(QStringLiteral("storage-bad"));
        const Outcome o = importArchive(path, storage);
        QCOMPARE(o.imported, 0);
        QVERIFY(o.summaries.isEmpty());
        // The asterisk is cut off before comparing; what follows the fixed beginning of the
        // message is not checked.
        if (error.endsWith(QLatin1Char('*')))
            QVERIFY2(o.error.startsWith(error.chopped(1)) && !o.error.isEmpty(), qPrintable(o.error));
        else
            QCOMPARE(o.error, error);
        if (!o.error.isEmpty())
            QCOMPARE(o.skipped, 0);
        QVERIFY(filesUnder(storage).isEmpty());
    }

    void temporaryFolderCannotBeMade()
    {
        // A regular file as TMPDIR makes creating a folder below it fail for every user, whereas
        // missing permissions would not stop root.
        const QString blocker = tmp.filePath(QStringLiteral("blocker"));
        QVERIFY(writeFile(blocker, "a file where a folder should be"));
        qputenv("TMPDIR", QFile::encodeName(blocker));
        const Outcome o = importArchive(zipPath, tmp.filePath(QStringLiteral("storage-notemp")));
        QCOMPARE(o.imported, 0);
        QCOMPARE(o.skipped, 0);
        QCOMPARE(o.error, QStringLiteral("Не удалось создать временную папку для распаковки"));
    }

    // Unpacking that cannot write (disk full) stops before anything is stored.
    void unpackWriteFails()
    {
        const QString storage = tmp.filePath(QStringLiteral("storage-unpackfull"));
        Outcome o;
        {
            FileSizeLimit limit;
            // 4096 bytes is less than one of the unpacked images. The limit is imposed before the
            // worker starts, so the failure comes while unpacking.
            limit.impose(4096);
            o = importArchive(bigZipPath, storage);
        }
        QCOMPARE(o.imported, 0);
        QCOMPARE(o.skipped, 0);
        QVERIFY2(o.error.startsWith(QStringLiteral("Не удалось распаковать архив: ошибка записи во временную папку")),
                 qPrintable(o.error));
        QVERIFY(filesUnder(storage).isEmpty());
    }

    // The storage fills up after the first file: the import stops with an error, counts only the
    // file stored whole and leaves no partial copy behind, under its final name or any other.
    void storeWriteFailsMidway()
    {
        const QString storage = tmp.filePath(QStringLiteral("storage-full"));
        Outcome o;
        {
            FileSizeLimit limit;
            // Imposing the limit in the first progress signal lets both images be unpacked and the
            // first be stored in full; only the copy of the second meets it. The expected error
            // therefore speaks of the storage and not of the temporary folder.
            o = importArchive(bigZipPath, storage, [&limit] { limit.impose(4096); });
        }
        QCOMPARE(o.imported, 1);
        QCOMPARE(o.summaries.size(), 1);
        QCOMPARE(o.progress, QList<int>{1});
        QVERIFY2(o.error.startsWith(QStringLiteral("Не удалось записать файл в постоянное хранилище: ")),
                 qPrintable(o.error));
        QVERIFY(o.error.endsWith(QStringLiteral("Импорт остановлен.")));
        const QStringList files = filesUnder(storage);
        QCOMPARE(files.size(), 1);
        // The one file left has to be the one reported. Since filesUnder() lists hidden files too,
        // a partial copy under a temporary name would have raised the count above.
        QCOMPARE(QDir(storage).filePath(files.first()), o.summaries.first().filePath);
        QVERIFY(dicom::DicomFile::readSummary(o.summaries.first().filePath).has_value());
    }

    // A study folder that cannot be made (a file in its place) stops the import the same way.
    void storeFolderBlocked()
    {
        const QString storage = tmp.filePath(QStringLiteral("storage-blocked"));
        // writeFile() makes the storage folder and puts a plain file exactly where the study's
        // folder belongs.
        QVERIFY(writeFile(QDir(storage).filePath(dicom::ZipImportWorker::storageKey(series.studyUid)), "blocker"));
        const Outcome o = importArchive(zipPath, storage);
        QCOMPARE(o.imported, 0);
        QVERIFY(o.summaries.isEmpty());
        QVERIFY(o.skipped >= 1);
        QVERIFY2(o.error.startsWith(QStringLiteral("Не удалось записать файл в постоянное хранилище: ")),
                 qPrintable(o.error));
        // The blocking file must still be there and alone, neither replaced by a folder nor joined
        // by a stray copy.
        QCOMPARE(filesUnder(storage), QStringList{dicom::ZipImportWorker::storageKey(series.studyUid)});
    }

    // Archives that would unpack to more than a study or the disk can hold are refused with
    // nothing stored; the bytes actually written count, not what the headers say.
    void hostileArchivesAreRefused_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("error"); // beginning of the expected text
        QTest::newRow("deflate bomb") << bombPath << QStringLiteral("Архив отклонён: при распаковке он занял бы больше допустимых ");
        // The headers declare 2 x 1000 bytes for 256 MiB of data, so adding up declared sizes
        // would let this archive through. The refusal has to come from counting the output.
        QTest::newRow("bomb understating its sizes") << understatedPath << QStringLiteral("Архив отклонён: при распаковке он занял бы больше допустимых ");
        QTest::newRow("too many entries") << manyEntriesPath << QStringLiteral("Архив содержит слишком много файлов (более 100000); импорт отменён.");
        QTest::newRow("more than the free disk") << overDiskPath << QStringLiteral("Недостаточно места на диске для распаковки архива: нужно не менее ");
    }
    void hostileArchivesAreRefused()
    {
        QFETCH(QString, archive);
        QFETCH(QString, error);
        const QString storage = tmp.filePath(QStringLiteral("storage-hostile"));
        const Outcome o = importArchive(archive, storage);
        QVERIFY2(o.error.startsWith(error), qPrintable(o.error));
        QCOMPARE(o.imported, 0);
        QCOMPARE(o.skipped, 0);
        QVERIFY(o.summaries.isEmpty());
        QVERIFY(filesUnder(storage).isEmpty());
    }

    // A stop asked from another thread ends the import early, in the middle of unpacking a large
    // entry or in the middle of storing, with what was stored reported and no temporary folder
    // left (checked after each test).
    void stopFromAnotherThread_data()
    {
        QTest::addColumn<bool>("whileUnpacking");
        QTest::newRow("while unpacking") << true;
        QTest::newRow("while storing") << false;
    }
    void stopFromAnotherThread()
    {
        QFETCH(bool, whileUnpacking);
        const QString storage = tmp.filePath(QStringLiteral("storage-stop-%1").arg(whileUnpacking));
        auto* thread = new QThread;
        auto* worker = new dicom::ZipImportWorker(longPath, storage);
        // Only an object without a parent can be moved to another thread, so ownership is arranged
        // by hand: the worker is deleted through deleteLater when the thread finishes, the thread
        // by the test.
        worker->moveToThread(thread);
        Outcome o;
        int finishedCount = 0;
        // Lives in the test's thread, so the worker's signals are queued and the lambdas run here,
        // needing no lock around the outcome. Declared after the variables they capture, it is
        // destroyed first, which cuts the connections before those variables go.
        QObject guiSide;
        connect(thread, &QThread::started, worker, &dicom::ZipImportWorker::run);
        connect(worker, &dicom::ZipImportWorker::fileFound, &guiSide,
                [&o](const dicom::DicomFileSummary& s) { o.summaries << s; });
        // requestStop() is called directly from this thread, because a queued call would wait
        // until run() had returned. The worker still exists at this point: its thread quits only
        // in the finished lambda, which is delivered later.
        connect(worker, &dicom::ZipImportWorker::progress, &guiSide, [&, worker](int n) {
            if (o.progress.isEmpty())
                worker->requestStop();
            o.progress << n;
        });
        connect(worker, &dicom::ZipImportWorker::finished, &guiSide, [&](int imported, int skipped, const QString& e) {
            ++finishedCount;
            o.imported = imported;
            o.skipped = skipped;
            o.error = e;
            // run() returning does not end the thread's event loop; without quit() the wait below
            // would time out.
            thread->quit();
        });
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        if (whileUnpacking) {
            // The padding entry is unpacked first, as e00000000: stop as soon as it has begun.
            bool begun = false;
            // Looks about once a millisecond, for a minute or somewhat more, until the file has
            // some bytes. No events are handled in this loop, so signals from the worker stay
            // queued until the wait below.
            for (int i = 0; i < 60000 && !begun; ++i) {
                QDirIterator it(tempRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext() && !begun)
                    begun = it.next().endsWith(QLatin1String("/e00000000")) && it.fileInfo().size() > 0;
                if (!begun)
                    QThread::msleep(1);
            }
            QVERIFY(begun);
            worker->requestStop();
        }
        // The wait has to run the event loop, since the queued finished signal is what makes the
        // thread quit. A blocking thread->wait() here would never deliver it and both sides would
        // hang.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 120000);
        // Only after isFinished(): destroying a QThread that still runs aborts the program.
        delete thread;

        QCOMPARE(finishedCount, 1);
        QCOMPARE(o.error, QStringLiteral("Импорт архива остановлен."));
        QCOMPARE(o.summaries.size(), o.imported);
        if (whileUnpacking) {
            QCOMPARE(o.imported, 0);
            QVERIFY(filesUnder(storage).isEmpty());
        } else {
            QVERIFY(o.imported >= 1);
            // A complete run would handle 1500 DICOM files and the padding, 1501 in all, so any
            // smaller sum shows that the stop cut it short. At least one file is imported because
            // the stop is asked for only after the first progress signal.
            QVERIFY2(o.imported + o.skipped < longDicomCount + 1, qPrintable(QString::number(o.imported)));
        }
    }

    // Pins the exact key, lower-case hex included. Stored paths are built from it, so another hash
    // or letter case would move every path, and instances stored earlier would no longer be found
    // under their keys.
    void storageKeyIsMd5OfUid()
    {
        QCOMPARE(dicom::ZipImportWorker::storageKey(QStringLiteral("1.2.3")), QStringLiteral("b0e8daa258acbb6fc4c86f89e0c9183e"));
        QCOMPARE(dicom::ZipImportWorker::storageKey(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its generated .moc file included after the
// definition, as below; without it the program does not link.
QW_TEST_CLASS(ZipImportWorkerTest)
#include "tst_import_archive.moc"
