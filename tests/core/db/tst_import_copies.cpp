// Copies of instances the archive already holds: damaged copies never displace readable ones,
// identical copies change nothing, differing readable copies replace the stored one; and a folder
// of mixed good and bad files, imported twice, leaves each readable instance stored once.
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/DicomImporter.h"
#include "render/SliceRenderer.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Copies the first bytes of from, or the whole file when bytes is negative, creating the target's
// folder on the way. The two paths must differ, because opening the target for writing empties it
// before anything is read.
bool copyCut(const QString& from, const QString& to, qint64 bytes)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    // A source shorter than bytes is copied whole and still counts as success, since the result is
    // compared with what was read, not with what was asked for.
    const QByteArray data = bytes < 0 ? in.readAll() : in.read(bytes);
    return out.write(data) == data.size();
}

// Unlike copyCut, this creates no folder, so the parent must exist already. An empty array
// succeeds and leaves a zero-byte file.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The same data set as another program stores it: its own AE title added to the file meta group
// (after the group's last element, the group length grown to match).
bool rewriteMeta(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    // 144 bytes are the 128-byte preamble, the 4-byte "DICM" mark and the 12-byte group length
    // element, whose 4-byte value sits at offsets 140 to 143. Anything shorter has no length to
    // read.
    if (bytes.size() < 144 || bytes.mid(128, 4) != "DICM")
        return false;
    quint32 length = 0;
    // The value is little-endian, so the loop starts at the highest byte: C4 00 00 00 gives 196.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | quint8(bytes.at(140 + i));
    // Tag (0002,0016), VR AE, value length 16, then a 16-character value whose trailing space
    // makes the length even. The explicit size of 8 is needed because the header contains zero
    // bytes, and the split literal keeps "AE" from being read as part of the hex escape before it.
    const QByteArray element = QByteArray("\x02\x00\x16\x00" "AE" "\x10\x00", 8) + QByteArray("ANOTHER_PROGRAM ");
    // The group length counts the bytes that follow its own value, so 144 + length is the first
    // byte after the group, where the data set begins.
    bytes.insert(int(144 + length), element);
    // Grows by 24, 8 for the header and 16 for the value: a length of 196 becomes 220. Without
    // this a reader would take the new element for the start of the data set.
    length += quint32(element.size());
    for (int i = 0; i < 4; ++i)
        bytes[140 + i] = char((length >> (8 * i)) & 0xff);
    QFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

std::optional<dicom::DicomFileSummary> summaryOf(const QString& path)
{
    return dicom::DicomFile::readSummary(path);
}

} // namespace

// Both tests work on real files and a real archive database in a folder of their own under tmp.
// They read summaries from the files, import them, and compare the import report with the rows the
// archive then holds.
class ImportCopiesTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Raised by fresh() alone. copyOfAStoredInstance also reads it to number its SOP Instance UID,
    // so it has to call fresh() first.
    int counter = 0;
    // Only builds a path, such as "1_cut" for the first call; the folder appears when a file is
    // written into it.
    QString fresh(const QString& name) { return tmp.filePath(QStringLiteral("%1_%2").arg(++counter).arg(name)); }

    // One 512 x 512 CT slice; window centre 40 unless told otherwise.
    QString writeCtSlice(const QString& dir, const QString& sopUid, double windowCenter)
    {
        fixtures::SeriesPlan plan;
        // Study and series UIDs are fixed, so slices written into different folders belong to one
        // series, and with the same sopUid they are the same instance.
        plan.studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.1");
        plan.seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.2");
        plan.rows = 512;
        plan.columns = 512;
        plan.slices = 1;
        plan.windowCenter = windowCenter;
        plan.windowWidth = 400;
        plan.pixel = [](int x, int y, int) { return (x + y) % 300; };
        // Replaces the fixture's own instance UID. The string is captured by value because the
        // function runs later, while the series is being written.
        plan.customize = [sopUid](DcmDataset& ds, int) { ds.putAndInsertString(DCM_SOPInstanceUID, sopUid.toLatin1().constData()); };
        // value(0) yields an empty path instead of an out-of-range access if nothing was written;
        // the summary check in the test then fails.
        return fixtures::writeSeries(dir, plan).files.value(0);
    }

    static QString storedPath(db::Database& archive, const QString& sopUid)
    {
        // An instance without a row gives an empty path, which matches no expected winner.
        const std::optional<db::SopInstanceRow> row = archive.sopInstance(sopUid);
        return row ? row->filePath : QString();
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // The stored copy is readable; a copy of the same instance is offered from elsewhere.
    void copyOfAStoredInstance_data()
    {
        QTest::addColumn<QString>("kind");
        // Counts offered files whose instance is in the archive in readable form afterwards, not
        // files that changed it: an identical copy gives 1, a refused one 0. In these rows it
        // equals already + replaced.
        QTest::addColumn<int>("stored");   // importFiles' result
        QTest::addColumn<int>("already");
        QTest::addColumn<int>("replaced");
        QTest::addColumn<bool>("offeredWins");
        QTest::addColumn<QString>("refusal"); // part of the reason, empty when taken
        // The expected fragment is Russian for "truncated".
        QTest::newRow("CT slice cut to 3000 bytes") << "cut" << 0 << 0 << 0 << false << "обрезан";
        QTest::newRow("pydicom MR_truncated over MR_small") << "mr" << 0 << 0 << 0 << false << "обрезан";
        QTest::newRow("identical copy") << "identical" << 1 << 1 << 0 << false << "";
        QTest::newRow("same data set, another program's file meta") << "meta" << 1 << 1 << 0 << false << "";
        QTest::newRow("the stored file itself") << "same" << 1 << 1 << 0 << false << "";
        QTest::newRow("differing readable copy") << "differing" << 1 << 0 << 1 << true << "";
        // The same offered file as in the row above, but here the stored one is cut after its
        // import, so the replacement repairs the archive.
        QTest::newRow("stored copy damaged since, good copy offered") << "storedDamaged" << 1 << 0 << 1 << true << "";
    }
    // Prepares an original and an offered file, imports the original, then offers the other and
    // checks the report, the stored path, the list of unused files and that the winner still
    // renders.
    void copyOfAStoredInstance()
    {
        QFETCH(QString, kind);
        QFETCH(int, stored);
        QFETCH(int, already);
        QFETCH(int, replaced);
        QFETCH(bool, offeredWins);
        QFETCH(QString, refusal);

        const QString dir = fresh(kind);
        // Read after fresh() has raised the counter, so each row has an instance UID of its own:
        // folder 1_cut goes with a UID ending in 3.1.
        const QString sop = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.3.%1").arg(counter);
        QString original;
        QString offered;
        if (kind == QLatin1String("mr")) {
            original = dir + QStringLiteral("/stored/MR_small.dcm");
            offered = dir + QStringLiteral("/incoming/MR_truncated.dcm");
            // The sample files bring their own UIDs, so sop is not used here. The UID comparison
            // further down confirms that the two samples are one instance.
            QVERIFY(copyCut(testsupport::pydicomTestFile(QStringLiteral("MR_small.dcm")), original, -1));
            QVERIFY(copyCut(testsupport::pydicomTestFile(QStringLiteral("MR_truncated.dcm")), offered, -1));
        } else {
            original = writeCtSlice(dir + QStringLiteral("/stored"), sop, 40);
            offered = dir + QStringLiteral("/incoming/copy.dcm");
            // The last branch serves both "differing" and "storedDamaged": the same instance with
            // window centre 60 instead of 40, hence a different data set.
            if (kind == QLatin1String("cut"))
                QVERIFY(copyCut(original, offered, 3000));
            else if (kind == QLatin1String("identical"))
                QVERIFY(copyCut(original, offered, -1));
            else if (kind == QLatin1String("same"))
                offered = original;
            else if (kind == QLatin1String("meta"))
                QVERIFY(rewriteMeta(original, offered));
            else
                offered = writeCtSlice(dir + QStringLiteral("/incoming"), sop, 60);
        }

        db::Database archive;
        QVERIFY(archive.open(dir + QStringLiteral("/archive.db")));
        const std::optional<dicom::DicomFileSummary> first = summaryOf(original);
        QVERIFY(first);
        QVERIFY(first->damage.isEmpty());
        db::ImportReport report;
        QCOMPARE(archive.importFiles({*first}, nullptr, &report), 1);
        QCOMPARE(report.added, 1);
        if (kind == QLatin1String("storedDamaged")) {
            // Cut only after the first import, so the archive holds a row made from a whole file
            // that no longer matches what is on disk.
            QVERIFY(QFile::resize(original, 3000));
            render::SliceRenderer::clearCache();
        }

        const std::optional<dicom::DicomFileSummary> copy = summaryOf(offered);
        QVERIFY(copy);
        QCOMPARE(copy->sopInstanceUid, first->sopInstanceUid);
        // A new report, so the counts checked below can come only from the second import.
        report = db::ImportReport();
        QCOMPARE(archive.importFiles({*copy}, nullptr, &report), stored);
        QCOMPARE(report.added, 0);
        QCOMPARE(report.alreadyStored, already);
        QCOMPARE(report.replaced, replaced);
        if (refusal.isEmpty()) {
            QVERIFY(report.refused.isEmpty());
        } else {
            QCOMPARE(report.refused.size(), 1);
            // A refusal line has to open with the path of the offered file and give the reason.
            // The text checked next says that the earlier readable instance stays in the archive.
            QVERIFY2(report.refused[0].startsWith(offered) && report.refused[0].contains(refusal), qPrintable(report.refused[0]));
            QVERIFY(report.refused[0].contains(QStringLiteral("в архиве остаётся прежний читаемый экземпляр")));
            QVERIFY(archive.lastError().contains(refusal));
        }

        // One row, on the winning file; the other file is named for clean-up unless it is the row's.
        const QString winner = offeredWins ? offered : original;
        QCOMPARE(storedPath(archive, first->sopInstanceUid), winner);
        QCOMPARE(archive.sopInstancesForSeries(first->seriesInstanceUid).size(), 1);
        // Three cases: the stored file offered again leaves nothing to clean up, a winning copy
        // leaves the original unused, and a copy that is identical or refused is unused itself.
        const QStringList expectUnused = offered == original ? QStringList{} : QStringList{offeredWins ? original : offered};
        QCOMPARE(report.unusedFiles, expectUnused);
        // What the viewer would draw of the stored instance: its pixels, not a decoding failure.
        render::SliceRenderer::clearCache();
        QVERIFY(render::SliceRenderer::render(winner, 0).ok);
        // The viewer's instance list must follow the replacement too, not just the lookup by SOP
        // Instance UID.
        if (kind == QLatin1String("differing"))
            QCOMPARE(archive.instancesForSeries(first->seriesInstanceUid).value(0).filePath, offered);
    }

    // Truncated, zero-byte, random and duplicate files in one folder, imported twice through the
    // folder walk: the readable instances are stored once each, and every other file is named.
    void mixedFolderImportedTwice()
    {
        const QString dir = fresh(QStringLiteral("mixed"));
        const QString folder = dir + QStringLiteral("/in");
        fixtures::SeriesPlan plan;
        plan.rows = 64;
        plan.columns = 64;
        plan.slices = 3;
        const fixtures::WrittenSeries good = fixtures::writeSeries(folder + QStringLiteral("/good"), plan);
        QCOMPARE(good.files.size(), 3);
        // The same instance as the first good slice under another name, which the first round must
        // count as already stored.
        QVERIFY(copyCut(good.files[0], folder + QStringLiteral("/dup/copy_of_first.dcm"), -1));
        QVERIFY(copyCut(good.files[1], folder + QStringLiteral("/bad/cut_second.dcm"), 3000));
        QVERIFY(copyCut(testsupport::pydicomTestFile(QStringLiteral("MR_truncated.dcm")),
                        folder + QStringLiteral("/bad/MR_truncated.dcm"), -1));
        // The /bad folder exists by now because copyCut made it; writeBytes would fail without it.
        QVERIFY(writeBytes(folder + QStringLiteral("/bad/empty.dcm"), {}));
        QByteArray noise(4096, '\0');
        // A fixed formula gives the same bytes on every run. Offset 128 holds 141 rather than 'D'
        // (68), so the "DICM" mark is absent.
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) & 0xff);
        QVERIFY(writeBytes(folder + QStringLiteral("/bad/noise.dcm"), noise));

        db::Database archive;
        QVERIFY(archive.open(dir + QStringLiteral("/archive.db")));
        // The importer and the lists are new in each round while the archive stays open, so the
        // second round meets what the first one stored.
        for (int round = 0; round < 2; ++round) {
            dicom::DicomImporter importer;
            QList<dicom::DicomFileSummary> found;
            QStringList skipped;
            connect(&importer, &dicom::DicomImporter::fileFound, this,
                    [&found](const dicom::DicomFileSummary& s) { found << s; });
            connect(&importer, &dicom::DicomImporter::fileSkipped, this,
                    [&skipped](const QString& path, const QString& reason) {
                        skipped << QFileInfo(path).fileName() + QStringLiteral(": ") + reason;
                    });
            importer.importDirectory(folder);
            // Sorted so that the comparison does not depend on the order of the folder walk. The
            // reasons read "empty file" and "not a DICOM file"; truncated files pass the walk and
            // are refused only by importFiles.
            skipped.sort();
            QCOMPARE(skipped, (QStringList{QStringLiteral("empty.dcm: пустой файл"),
                                           QStringLiteral("noise.dcm: не файл DICOM")}));

            db::ImportReport report;
            QList<int> failed;
            // Six files are found: three good, one duplicate and two truncated. The last two are
            // refused, which leaves 4 in both rounds.
            QCOMPARE(archive.importFiles(found, &failed, &report), 4);
            QCOMPARE(failed.size(), 2);
            // The first round splits the 4 into 3 added and 1 already stored, the second into 0
            // and 4.
            QCOMPARE(report.added, round == 0 ? 3 : 0);
            QCOMPARE(report.alreadyStored, round == 0 ? 1 : 4);
            QCOMPARE(report.replaced, 0);
            QCOMPARE(report.refused.size(), 2);
            for (const QString& line : std::as_const(report.refused)) {
                QVERIFY2(line.contains(QStringLiteral("/bad/")) && line.contains(QStringLiteral("обрезан")), qPrintable(line));
            }

            const QList<db::SopInstanceRow> rows = archive.sopInstancesForSeries(good.seriesUid);
            QCOMPARE(rows.size(), 3);
            for (const db::SopInstanceRow& row : rows)
                QVERIFY2(row.filePath.contains(QStringLiteral("/good/")), qPrintable(row.filePath));
            // Looks beyond the good series: MR_truncated.dcm has no readable counterpart in this
            // folder, and a row for it would make the total 4.
            QCOMPARE(archive.allInstanceFilePaths().size(), 3);
        }
    }
};

QW_TEST_CLASS(ImportCopiesTest)
#include "tst_import_copies.moc"
