// Folder import: walk, counting and signals of dicom::DicomImporter, and the threaded road into a
// real archive file.
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/DicomImporter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QThread>

#include <utility>

#include <unistd.h>

class DicomImporterTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString tree; // 50 DICOM files and 10 others, in subfolders
    fixtures::WrittenSeries series;

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    // count hard links to the sources, taken in turn: thousands of files without thousands of
    // copies. The sources are copied beside them first, so that the links stay on one file system.
    static bool linkFolder(const QString& folder, const QStringList& sources, int count)
    {
        if (QFileInfo::exists(folder))
            return true;
        QStringList local;
        for (const QString& source : sources) {
            local << folder + QStringLiteral("/src/") + QFileInfo(source).fileName();
            if (!QDir().mkpath(folder + QStringLiteral("/src")) || !QFile::copy(source, local.last()))
                return false;
        }
        for (int i = 0; i < count; ++i) {
            const QByteArray from = QFile::encodeName(local[i % local.size()]);
            if (::link(from.constData(), QFile::encodeName(folder + QStringLiteral("/im%1.dcm").arg(i)).constData()) != 0)
                return false;
        }
        return true;
    }

    // What a listener learns of one file, summaries by the fields that tell files apart.
    static QString told(const dicom::DicomFileSummary& s)
    {
        return QStringList{s.filePath, s.sopInstanceUid, QString::number(s.instanceNumber), s.patientName,
                           QString::number(s.imagePositionZ), QString::number(s.numberOfFrames), s.damage}
            .join(QLatin1Char('|'));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        tree = tmp.filePath(QStringLiteral("tree"));
        fixtures::SeriesPlan plan;
        plan.slices = 30;
        series = fixtures::writeSeries(tree + QStringLiteral("/a"), plan);
        QCOMPARE(series.files.size(), 30);
        fixtures::SeriesPlan second;
        second.studyUid = series.studyUid;
        second.slices = 20;
        second.seriesNumber = 2;
        QCOMPARE(fixtures::writeSeries(tree + QStringLiteral("/b/c"), second).files.size(), 20);

        // Ten files that are not taken: text under DICOM-like names, a short file, a long one, and a
        // data set without preamble written by another tool.
        for (int i = 0; i < 7; ++i)
            QVERIFY(writeFile(tree + QStringLiteral("/b/note%1.dcm").arg(i), "not a DICOM file at all"));
        QVERIFY(writeFile(tree + QStringLiteral("/short.bin"), "DICM"));
        QVERIFY(writeFile(tree + QStringLiteral("/a/README"), QByteArray(200, 'x')));
        QVERIFY(QFile::copy(testsupport::pydicomTestFile(QStringLiteral("no_meta.dcm")),
                            tree + QStringLiteral("/b/c/no_meta.dcm")));
        // Hidden files are not walked; a link back to the root is not followed.
        QVERIFY(QFile::copy(series.files.first(), tree + QStringLiteral("/.hidden.dcm")));
        QVERIFY(QFile::link(tree, tree + QStringLiteral("/b/loop")));
    }

    void countsAndSignalsOfAWalk()
    {
        dicom::DicomImporter importer;
        QSignalSpy progress(&importer, &dicom::DicomImporter::progress);
        QSignalSpy found(&importer, &dicom::DicomImporter::fileFound);
        QSignalSpy finished(&importer, &dicom::DicomImporter::finished);
        QSignalSpy errors(&importer, &dicom::DicomImporter::errorOccurred);
        importer.importDirectory(tree);

        QCOMPARE(errors.count(), 0);
        QCOMPARE(progress.count(), 3);
        QCOMPARE(progress.at(0).at(0).toInt(), 25);
        QCOMPARE(progress.at(1).at(0).toInt(), 50);
        QCOMPARE(progress.at(2), (QList<QVariant>{60, 50}));
        QVERIFY(progress.at(0).at(1).toInt() <= 25 && progress.at(1).at(1).toInt() <= 50);
        QCOMPARE(found.count(), 50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), (QList<QVariant>{50, 10}));

        QSet<QString> paths;
        for (const QList<QVariant>& args : found) {
            const auto s = args.at(0).value<dicom::DicomFileSummary>();
            QCOMPARE(s.studyInstanceUid, series.studyUid);
            paths.insert(s.filePath);
        }
        QCOMPARE(paths.size(), 50);
        for (const QString& f : series.files)
            QVERIFY(paths.contains(QFileInfo(f).absoluteFilePath()));
    }

    // A FIFO, a link to one and a link to a device among the files: the walk reads only the
    // regular files and ends. Should a read block anyway, a writer opened after a while lets it
    // go, and the test fails instead of hanging.
    void specialFilesAreNeverRead()
    {
        const QString folder = tmp.filePath(QStringLiteral("special"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(series.files.first(), folder + QStringLiteral("/one.dcm")));
        const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/pipe.dcm"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(QFile::link(folder + QStringLiteral("/pipe.dcm"), folder + QStringLiteral("/link-to-pipe.dcm")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), folder + QStringLiteral("/zero.dcm")));

        std::atomic<bool> done{false};
        std::atomic<bool> hadToRelease{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (done.load())
                return;
            hadToRelease = true;
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        dicom::DicomImporter importer;
        importer.setConfinedToRoot(false);
        QSignalSpy finished(&importer, &dicom::DicomImporter::finished);
        importer.importDirectory(folder);
        done = true;
        watchdog.join();
        QVERIFY(!hadToRelease.load());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), (QList<QVariant>{1, 2})); // the FIFO itself is not walked, its link is
        QVERIFY(!dicom::DicomFile::looksLikeDicom(folder + QStringLiteral("/link-to-pipe.dcm")));
    }

    void emptyFolder()
    {
        const QString empty = tmp.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        dicom::DicomImporter importer;
        QSignalSpy progress(&importer, &dicom::DicomImporter::progress);
        QSignalSpy finished(&importer, &dicom::DicomImporter::finished);
        QSignalSpy errors(&importer, &dicom::DicomImporter::errorOccurred);
        importer.importDirectory(empty);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0), (QList<QVariant>{0, 0}));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), (QList<QVariant>{0, 0}));
        QCOMPARE(errors.count(), 0);
    }

    void notAFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("file") << QString(); // a DICOM file, filled in below
        QTest::newRow("missing") << tmp.filePath(QStringLiteral("no/such/folder"));
    }
    void notAFolder()
    {
        QFETCH(QString, path);
        if (path.isEmpty())
            path = series.files.first();
        dicom::DicomImporter importer;
        QSignalSpy progress(&importer, &dicom::DicomImporter::progress);
        QSignalSpy found(&importer, &dicom::DicomImporter::fileFound);
        QSignalSpy finished(&importer, &dicom::DicomImporter::finished);
        QSignalSpy errors(&importer, &dicom::DicomImporter::errorOccurred);
        importer.importDirectory(path);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Путь не существует или не является папкой: %1").arg(path));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), (QList<QVariant>{0, 0}));
        QCOMPARE(progress.count(), 0);
        QCOMPARE(found.count(), 0);
    }

    // The study browser's road: importer on its own thread, summaries queued to this thread and
    // stored here in batches, one transaction each.
    void threadedImportIntoArchive()
    {
        db::Database database;
        QVERIFY(database.open(tmp.filePath(QStringLiteral("index.sqlite3"))));

        auto* thread = new QThread;
        auto* importer = new dicom::DicomImporter;
        importer->moveToThread(thread);
        QList<dicom::DicomFileSummary> batch;
        bool queuedToGui = true;
        int stored = 0;
        int totalImported = -1;
        QObject guiSide;
        const QString root = tree;
        connect(thread, &QThread::started, importer, [importer, root] { importer->importDirectory(root); });
        connect(importer, &dicom::DicomImporter::fileFound, &guiSide, [&](const dicom::DicomFileSummary& s) {
            queuedToGui = queuedToGui && QThread::currentThread() == qApp->thread();
            batch.append(s);
        });
        connect(importer, &dicom::DicomImporter::progress, &guiSide, [&] {
            stored += database.importFiles(batch);
            batch.clear();
        });
        connect(importer, &dicom::DicomImporter::finished, &guiSide, [&](int imported, int) {
            stored += database.importFiles(batch);
            batch.clear();
            totalImported = imported;
            thread->quit();
        });
        connect(thread, &QThread::finished, importer, &QObject::deleteLater);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 60000);
        delete thread;

        QVERIFY(queuedToGui);
        QCOMPARE(totalImported, 50);
        QCOMPARE(stored, 50);
        QCOMPARE(database.seriesForStudy(series.studyUid).size(), 2);
        QCOMPARE(database.instancesForSeries(series.seriesUid).size(), 30);
    }

    // A window that closes asks its importer to stop from the GUI thread while the walk blocks the
    // importer's own: the walk ends early and still reports what it counted. Asked before the
    // start, the import ends at once.
    void stopFromAnotherThread_data()
    {
        QTest::addColumn<bool>("beforeStart");
        QTest::newRow("mid-walk") << false;
        QTest::newRow("before the start") << true;
    }
    void stopFromAnotherThread()
    {
        QFETCH(bool, beforeStart);
        const QString big = tmp.filePath(QStringLiteral("big"));
        const int total = 3000;
        QVERIFY(linkFolder(big, {series.files.first()}, total));
        auto* thread = new QThread;
        auto* importer = new dicom::DicomImporter;
        importer->moveToThread(thread);
        QObject guiSide;
        QList<std::pair<int, int>> progress;
        int imported = -1, skipped = -1, finishedCount = 0;
        connect(thread, &QThread::started, importer, [importer, big] { importer->importDirectory(big); });
        connect(importer, &dicom::DicomImporter::progress, &guiSide, [&](int scanned, int found) {
            if (progress.isEmpty())
                importer->requestStop();
            progress.append({scanned, found});
        });
        connect(importer, &dicom::DicomImporter::finished, &guiSide, [&](int i, int s) {
            imported = i;
            skipped = s;
            ++finishedCount;
            thread->quit();
        });
        connect(thread, &QThread::finished, importer, &QObject::deleteLater);
        if (beforeStart)
            importer->requestStop();
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 120000);
        delete thread;

        QCOMPARE(finishedCount, 1);
        QCOMPARE(skipped, 0);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), std::make_pair(imported, imported)); // the closing progress
        if (beforeStart) {
            QCOMPARE(imported, 0);
            QCOMPARE(progress.size(), 1);
        } else {
            QVERIFY(imported >= 25);
            QVERIFY2(imported < total, qPrintable(QString::number(imported)));
        }
    }

    // The files are read on every core, yet the listeners hear of each in the order a walk on one
    // thread reads them, with the same summary or the same reason: good files, one cut short in its
    // pixels, other transfer syntaxes, broken and foreign ones, linked over and over so that the
    // readers' window of files in hand wraps around many times.
    void readersTellWhatOneThreadReads()
    {
        const QString folder = tmp.filePath(QStringLiteral("mixed"));
        const QString cut = tmp.filePath(QStringLiteral("cut.dcm"));
        QFile whole(series.files[5]);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(cut, whole.read(whole.size() - 100)));
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("empty.dcm")), QByteArray()));
        QStringList sources = series.files.mid(0, 5);
        sources << cut << tmp.filePath(QStringLiteral("empty.dcm")) << tree + QStringLiteral("/b/note0.dcm");
        for (const char* name : {"CT_small.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm", "JPEG2000.dcm",
                                 "image_dfl.dcm", "MR_truncated.dcm", "no_meta.dcm", "rtplan_truncated.dcm",
                                 "nested_priv_SQ.dcm", "rtdose_rle.dcm"})
            if (QFileInfo::exists(testsupport::pydicomTestFile(QLatin1String(name))))
                sources << testsupport::pydicomTestFile(QLatin1String(name));
        QVERIFY(linkFolder(folder, sources, 600));

        QStringList expected;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!dicom::DicomFile::looksLikeDicom(path))
                expected << path + (QFileInfo(path).size() == 0 ? QStringLiteral(": пустой файл") : QStringLiteral(": не файл DICOM"));
            else if (const auto s = dicom::DicomFile::readSummary(path))
                expected << told(*s);
            else
                expected << path + QStringLiteral(": файл DICOM не читается");
        }

        dicom::DicomImporter importer;
        QStringList heard;
        QStringList batched;
        connect(&importer, &dicom::DicomImporter::fileFound, this, [&](const dicom::DicomFileSummary& s) { heard << told(s); });
        connect(&importer, &dicom::DicomImporter::fileSkipped, this,
                [&](const QString& path, const QString& reason) { heard << path + QStringLiteral(": ") + reason; });
        connect(&importer, &dicom::DicomImporter::filesFound, this, [&](const QList<dicom::DicomFileSummary>& found) {
            for (const dicom::DicomFileSummary& s : found)
                batched << told(s);
        });
        importer.importDirectory(folder);
        QCOMPARE(heard.size(), expected.size());
        QCOMPARE(heard, expected);
        QStringList foundAlone = heard;
        foundAlone.removeIf([](const QString& line) { return line.contains(QStringLiteral(": ")); });
        QVERIFY(foundAlone.size() > 300);
        QCOMPARE(batched, foundAlone);
    }

    // A listener that bounds its queue: the walk holds back its batches while limit summaries wait
    // unacknowledged, goes on as they are acknowledged, and a stop ends a walk held back.
    void deliveryWaitsForTheListener_data()
    {
        QTest::addColumn<bool>("acknowledges");
        QTest::newRow("acknowledged") << true;
        QTest::newRow("never acknowledged, then stopped") << false;
    }
    void deliveryWaitsForTheListener()
    {
        QFETCH(bool, acknowledges);
        const QString big = tmp.filePath(QStringLiteral("big"));
        const int total = 3000;
        const int limit = 100;
        QVERIFY(linkFolder(big, {series.files.first()}, total));
        auto* thread = new QThread;
        auto* importer = new dicom::DicomImporter;
        importer->setDeliveryLimit(limit);
        importer->moveToThread(thread);
        QObject guiSide;
        int delivered = 0, imported = -1, finishedCount = 0;
        connect(thread, &QThread::started, importer, [importer, big] { importer->importDirectory(big); });
        connect(importer, &dicom::DicomImporter::filesFound, &guiSide,
                [&, acknowledge = importer->acknowledger()](const QList<dicom::DicomFileSummary>& found) {
                    delivered += int(found.size());
                    if (acknowledges)
                        acknowledge(int(found.size()));
                });
        connect(importer, &dicom::DicomImporter::finished, &guiSide, [&](int i, int) {
            imported = i;
            ++finishedCount;
            thread->quit();
        });
        connect(thread, &QThread::finished, importer, &QObject::deleteLater);
        thread->start();
        if (!acknowledges) {
            QTRY_VERIFY_WITH_TIMEOUT(delivered >= limit, 60000);
            QTest::qWait(300);
            QVERIFY2(delivered < limit + 64, qPrintable(QString::number(delivered))); // one batch past the limit at most
            QCOMPARE(finishedCount, 0);
            importer->requestStop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 120000);
        delete thread;
        QCOMPARE(finishedCount, 1);
        QCOMPARE(delivered, imported);
        if (acknowledges)
            QCOMPARE(imported, total + 1); // the links and their source
        else
            QVERIFY2(imported < total, qPrintable(QString::number(imported)));
    }
};

QW_TEST_CLASS(DicomImporterTest)
#include "tst_import.moc"
