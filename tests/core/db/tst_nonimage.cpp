/*
 * Checks how the archive classifies and stores DICOM objects that are not plain images, using
 * pydicom samples and files written by the fixtures. Files go through DicomFile::readSummary into
 * a new database, and the tests then read back the series and study rows. An empty objectKind
 * stands for a series of images, and any other value names the kind of object. objectPlan supplies
 * the written objects by turning an image plan into another SOP class; tests that need an object
 * inside an existing study overwrite its UIDs before writing. The later tests import mixed batches
 * to check that objects change neither the kind of an image series nor the study values taken from
 * images.
 */
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QTemporaryDir>

#include <utility>
#include <QTest>

// The objects an archive holds besides images (reports, key object notes, presentation states,
// segmentations, RT objects, documents, waveforms) are kept like images and listed by their kind.
namespace {

// A one-file series of another class: its SOP class and modality set, its pixels (and the image
// elements that go with them) left out unless keepPixels.
fixtures::SeriesPlan objectPlan(const QString& sopClass, const QString& modality, bool keepPixels)
{
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.modality = modality;
    // Runs when the file is written, after this function has returned, so both arguments are
    // captured by value.
    plan.customize = [sopClass, keepPixels](DcmDataset& ds, int) {
        ds.putAndInsertString(DCM_SOPClassUID, sopClass.toLatin1().constData());
        if (keepPixels)
            return;
        // The size, sample format, position and rescale elements go along with the pixels, so that
        // the object does not still describe an image it lacks. A tag that is not present is
        // simply passed over, as the result is ignored.
        for (const DcmTagKey& tag : {DCM_PixelData, DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_BitsStored,
                                     DCM_HighBit, DCM_PixelRepresentation, DCM_SamplesPerPixel,
                                     DCM_PhotometricInterpretation, DCM_PixelSpacing, DCM_ImagePositionPatient,
                                     DCM_ImageOrientationPatient, DCM_RescaleSlope, DCM_RescaleIntercept})
            ds.findAndDeleteElement(tag);
    };
    return plan;
}

} // namespace

// Every test opens a database in a temporary directory of its own, so rows and tests share no
// archive state.
class NonImageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::initTestEnvironment(); }

    void objectsAreKeptAndListedByKind_data()
    {
        // The fixture form splits at colons into four parts:
        // "fixture:1.2.840.10008.5.1.4.1.1.2:CT:1" gives the marker, the class, the modality CT
        // and "1" for keeping the pixels. UIDs contain only digits and dots, so they never add a
        // part.
        QTest::addColumn<QString>("file"); // a pydicom sample, or "fixture:<class>:<modality>:<pixels>"
        // Empty means a series of images. The kind is not just the modality: KO is listed as KOS,
        // DOC as PDF and ES as VIDEO.
        QTest::addColumn<QString>("kind");
        // Files written by other tools.
        QTest::newRow("RT Dose (pixels: an image)") << "rtdose.dcm" << "";
        QTest::newRow("RT Plan") << "rtplan.dcm" << "RTPLAN";
        QTest::newRow("RT Structure Set") << "rtstruct.dcm" << "RTSTRUCT";
        QTest::newRow("Comprehensive SR") << "test-SR.dcm" << "SR";
        QTest::newRow("Basic Text SR") << "reportsi.dcm" << "SR";
        QTest::newRow("12-lead ECG") << "waveform_ecg.dcm" << "ECG";
        // Written here.
        QTest::newRow("CT") << "fixture:1.2.840.10008.5.1.4.1.1.2:CT:1" << "";
        QTest::newRow("Key Object Selection") << "fixture:1.2.840.10008.5.1.4.1.1.88.59:KO:0" << "KOS";
        QTest::newRow("X-Ray Radiation Dose SR") << "fixture:1.2.840.10008.5.1.4.1.1.88.67:SR:0" << "SR";
        QTest::newRow("Grayscale Presentation State") << "fixture:1.2.840.10008.5.1.4.1.1.11.1:PR:0" << "PR";
        // Pixels alone do not make an image series: this row and the video one keep theirs and
        // must still get a kind from their class.
        QTest::newRow("Segmentation (pixels: not an image)") << "fixture:1.2.840.10008.5.1.4.1.1.66.4:SEG:1"
                                                             << "SEG";
        QTest::newRow("Video Endoscopic (pixels: a video)") << "fixture:1.2.840.10008.5.1.4.1.1.77.1.1.1:ES:1"
                                                            << "VIDEO";
        QTest::newRow("Encapsulated PDF") << "fixture:1.2.840.10008.5.1.4.1.1.104.1:DOC:0" << "PDF";
        // With neither a known class nor pixels, the modality is expected to serve as the kind, so
        // "CT" here marks a non-image object, unlike the empty kind of the CT row above.
        QTest::newRow("unknown class without pixels") << "fixture:1.2.840.10008.5.1.4.1.1.200.1:CT:0" << "CT";
    }

    // Takes one file through summary, import and listing. The summary must report no damage first,
    // so a failure later on concerns the archive and not the reading.
    void objectsAreKeptAndListedByKind()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path;
        if (file.startsWith(QLatin1String("fixture:"))) {
            const QStringList parts = file.split(QLatin1Char(':'));
            path = fixtures::writeSingle(dir.filePath(QStringLiteral("object.dcm")),
                                         objectPlan(parts[1], parts[2], parts[3] == QLatin1String("1")));
        } else {
            path = testsupport::pydicomTestFile(file);
        }
        const std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(path);
        QVERIFY2(summary, qPrintable(path));
        QVERIFY2(summary->damage.isEmpty(), qPrintable(summary->damage));

        db::Database database;
        QVERIFY(database.open(dir.filePath(QStringLiteral("archive.db"))));
        db::ImportReport report;
        // On failure the message shows the refusal reasons collected in the report.
        QVERIFY2(database.importFile(*summary, &report), qPrintable(report.refused.join(QLatin1Char('\n'))));
        QCOMPARE(report.added, 1);
        const QList<db::SeriesRow> series = database.seriesForStudy(summary->studyInstanceUid);
        QCOMPARE(series.size(), 1);
        QCOMPARE(series[0].objectKind, kind);
        // The series counts frames, not files: a file of 10 frames counts as 10. An object without
        // pixels may report 0 frames and must still count as 1.
        QCOMPARE(series[0].instanceCount, qMax(1, summary->numberOfFrames));
        QCOMPARE(database.instancesForSeries(summary->seriesInstanceUid).first().filePath, summary->filePath);
    }

    // A series that holds images and, beside them, a presentation state is a series of images; a
    // study of images and reports lists each series with its own kind.
    void aSeriesWithAnyImageIsAnImageSeries()
    {
        QTemporaryDir dir;
        db::Database database;
        QVERIFY(database.open(dir.filePath(QStringLiteral("archive.db"))));
        fixtures::SeriesPlan ct;
        ct.slices = 2;
        const fixtures::WrittenSeries images = fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), ct);
        fixtures::SeriesPlan state = objectPlan(QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1"), QStringLiteral("PR"), false);
        // Sharing both UIDs with the CT slices puts the presentation state into their series,
        // which then has 2 + 1 = 3 instances.
        state.studyUid = images.studyUid;
        state.seriesUid = images.seriesUid;
        state.firstInstanceNumber = 9;
        // Despite its name this is a series plan, not an import report. It takes over only the
        // study UID, so the SR forms a second series of the same study.
        fixtures::SeriesPlan report = objectPlan(QStringLiteral("1.2.840.10008.5.1.4.1.1.88.22"), QStringLiteral("SR"), false);
        report.studyUid = images.studyUid;
        report.seriesNumber = 2;
        QStringList files = images.files;
        // The presentation state first, so that its class is the series' first one met.
        files.prepend(fixtures::writeSingle(dir.filePath(QStringLiteral("pr.dcm")), state));
        files << fixtures::writeSingle(dir.filePath(QStringLiteral("sr.dcm")), report);
        QList<dicom::DicomFileSummary> summaries;
        for (const QString& f : files)
            summaries << *dicom::DicomFile::readSummary(f);
        // One presentation state, two CT slices and one report.
        QCOMPARE(database.importFiles(summaries), 4);

        const QList<db::SeriesRow> series = database.seriesForStudy(images.studyUid);
        QCOMPARE(series.size(), 2);
        QCOMPARE(series[0].seriesInstanceUid, images.seriesUid);
        // Must be empty although the presentation state was imported first: any image in the
        // series outweighs the class met before it.
        QCOMPARE(series[0].objectKind, QString());
        QCOMPARE(series[0].instanceCount, 3);
        QCOMPARE(series[1].objectKind, QStringLiteral("SR"));
    }

    // A report and a state of another tool leave the study's description, accession number and
    // referring physician empty: imported after the images (in the same batch or later) or before
    // them, the study keeps the values its images give.
    void objectsWithoutStudyValuesKeepTheStudys_data()
    {
        // One import per step; in a step, i1: the first image, i: the images left, o: the objects.
        QTest::addColumn<QStringList>("steps");
        // A plus sign joins parts into one import, and separate list entries are separate imports.
        QTest::newRow("objects in the images' batch") << QStringList{"i+o"};
        QTest::newRow("objects imported later") << QStringList{"i", "o"};
        QTest::newRow("objects first, images later") << QStringList{"o", "i"};
        QTest::newRow("objects between the images") << QStringList{"i1", "o", "i"};
    }
    void objectsWithoutStudyValuesKeepTheStudys()
    {
        // Writes two CT images with full study values and two objects with blank ones, imports
        // them in the order the row gives, and expects the same study row whatever the order.
        QFETCH(QStringList, steps);
        QTemporaryDir dir;
        db::Database database;
        QVERIFY(database.open(dir.filePath(QStringLiteral("archive.db"))));
        fixtures::SeriesPlan ct;
        ct.slices = 2;
        ct.studyDescription = QStringLiteral("КТ органов грудной клетки");
        // The images alone carry the accession number, so finding ACC42 at the end shows that no
        // blank value has replaced it.
        ct.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_AccessionNumber, "ACC42"); };
        const fixtures::WrittenSeries images = fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), ct);
        QStringList objects;
        const QList<QPair<const char*, const char*>> kinds{{"1.2.840.10008.5.1.4.1.1.88.34", "SR"},
                                                          {"1.2.840.10008.5.1.4.1.1.11.1", "PR"}};
        for (const auto& [sopClass, modality] : kinds) {
            fixtures::SeriesPlan plan = objectPlan(QString::fromLatin1(sopClass), QString::fromLatin1(modality), false);
            plan.studyUid = images.studyUid;
            // Gives 100 for the first object and 101 for the second, because the list grows by one
            // in each pass.
            plan.seriesNumber = 100 + int(objects.size());
            // The wrapper needs its own copy of the function objectPlan made, since plan.customize
            // is overwritten on the next line. Calling it first keeps the class change and the
            // removal of pixels.
            const auto base = plan.customize;
            plan.customize = [base](DcmDataset& ds, int i) {
                base(ds, i);
                // The elements are written as present but empty, so an import that copied them
                // blindly would erase the study's values.
                ds.putAndInsertString(DCM_StudyDescription, "");
                ds.putAndInsertString(DCM_AccessionNumber, "");
            };
            objects << fixtures::writeSingle(dir.filePath(QString::fromLatin1(modality) + QStringLiteral(".dcm")), plan);
        }
        // Confirms that the blank description really reaches the summaries; otherwise the final
        // checks could pass without testing anything.
        for (const QString& f : objects)
            QCOMPARE(dicom::DicomFile::readSummary(f)->studyDescription, QString());

        // Images not yet imported; the steps use this list up, so no image is offered twice. For
        // "i1", "o", "i" the batches hold 1 image, 2 objects and the 1 remaining image.
        QStringList imagesLeft = images.files;
        for (const QString& step : steps) {
            QStringList files;
            // "i1" removes the first image from the list, while "i" takes whatever is left and
            // empties it. "i+o" therefore yields one batch of four files.
            for (const QString& part : step.split(QLatin1Char('+')))
                files += part == QLatin1String("o")    ? objects
                         : part == QLatin1String("i1") ? QStringList{imagesLeft.takeFirst()}
                                                       : std::exchange(imagesLeft, {});
            QList<dicom::DicomFileSummary> batch;
            for (const QString& f : files)
                batch << *dicom::DicomFile::readSummary(f);
            QCOMPARE(database.importFiles(batch), batch.size());
        }
        // Guards the rows themselves: a step list that left out an image would make the study
        // checks below incomplete.
        QVERIFY(imagesLeft.isEmpty());
        const QList<db::StudyRow> studies = database.allStudies();
        QCOMPARE(studies.size(), 1);
        QCOMPARE(studies[0].studyDescription, QStringLiteral("КТ органов грудной клетки"));
        QCOMPARE(studies[0].accessionNumber, QStringLiteral("ACC42"));
        // This test does not set the date; it is the value the fixture plan brings along.
        QCOMPARE(studies[0].studyDate, QStringLiteral("20240115"));
        // One series of images and one for each of the two objects, all in the single study.
        QCOMPARE(database.seriesForStudy(images.studyUid).size(), 3);
    }
};

QW_TEST_CLASS(NonImageTest)
#include "tst_nonimage.moc"
