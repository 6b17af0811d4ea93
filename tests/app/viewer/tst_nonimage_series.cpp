#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "media/MediaObjectWindow.h"

#include "viewer/LaunchInputs.h"
#include "viewer/SeriesListTexts.h"
#include "viewer/SrDocumentDialog.h"
#include "viewer/StudyComparison.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/SeriesListWidget.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QStatusBar>
#include <QTest>

using viewertest::Archive;

// A study of images, reports and documents in the viewer: the reports and documents are listed
// with their kind and a tile, and no panel ever tries to draw them.
namespace {

// A one-file series of a class without pixels, listed before the images (series number 1).
fixtures::SeriesPlan objectPlan(const QString& studyUid, const QString& sopClass, const QString& modality,
                                const QString& description)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = studyUid;
    plan.slices = 1;
    plan.seriesNumber = 1;
    plan.modality = modality;
    plan.seriesDescription = description;
    plan.customize = [sopClass](DcmDataset& ds, int) {
        ds.putAndInsertString(DCM_SOPClassUID, sopClass.toLatin1().constData());
        for (const DcmTagKey& tag : {DCM_PixelData, DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_BitsStored,
                                     DCM_HighBit, DCM_PixelRepresentation, DCM_SamplesPerPixel,
                                     DCM_PhotometricInterpretation})
            ds.findAndDeleteElement(tag);
    };
    return plan;
}

struct MixedStudy {
    QString study = fixtures::newUid();
    QString pdf;
    QString report;
    QString ct;
    QString note;
    QString seg;

    explicit MixedStudy(Archive& archive)
    {
        pdf = archive.add(objectPlan(study, QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"), QStringLiteral("DOC"),
                                     QStringLiteral("Направление")));
        report = archive.add(objectPlan(study, QStringLiteral("1.2.840.10008.5.1.4.1.1.88.67"), QStringLiteral("SR"),
                                        QStringLiteral("Dose Report")));
        fixtures::SeriesPlan images = viewertest::axialPlan(study, 3, QStringLiteral("Axial"));
        images.seriesNumber = 2;
        ct = archive.add(images);
        fixtures::SeriesPlan key = objectPlan(study, QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59"), QStringLiteral("KO"),
                                              QStringLiteral("Key images"));
        key.seriesNumber = 3;
        note = archive.add(key);
        // One segmentation of 13 frames.
        fixtures::SeriesPlan segmentation = objectPlan(study, QStringLiteral("1.2.840.10008.5.1.4.1.1.66.4"),
                                                       QStringLiteral("SEG"), QStringLiteral("Очаги"));
        segmentation.slices = 13;
        segmentation.seriesNumber = 4;
        segmentation.seriesUid = seg = fixtures::newUid();
        archive.importFiles({fixtures::writeMultiFrame(archive.dir.filePath(QStringLiteral("seg.dcm")), segmentation, true)});
    }
};

QListWidgetItem* itemOf(ViewerWindow& w, const QString& uid)
{
    return w.seriesListWidget()->itemOfSeries(uid);
}

} // namespace

class TestNonImageSeries : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The window opens on the images although a document is listed first; the document, the
    // report and the note are listed with their kind and a tile of their own at once (no
    // thumbnail is rendered for them); a click on the report or the note opens it as a tree, on
    // the document opens its reader, and the panel stays as it was.
    void listedByKindAndNeverDrawn()
    {
        Archive archive;
        const MixedStudy mixed(archive);
        ViewerWindow w(&archive.database, mixed.study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QCOMPARE(w.state().seriesUidOf(0), mixed.ct);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 3);

        const struct {
            QString uid;
            QString text;
        } objects[] = {
            {mixed.pdf, QStringLiteral("Направление\nPDF\nобъектов: 1")},
            {mixed.report, QStringLiteral("Dose Report\nSR\nобъектов: 1")},
            {mixed.note, QStringLiteral("Key images\nKOS\nобъектов: 1")},
            {mixed.seg, QStringLiteral("Очаги\nSEG\nобъектов: 1")},
        };
        SeriesListWidget* list = w.seriesListWidget();
        for (const auto& object : objects) {
            QListWidgetItem* item = itemOf(w, object.uid);
            QVERIFY(item);
            QCOMPARE(item->text(), object.text);
            QVERIFY(!item->icon().isNull());
            QCOMPARE(item->icon().actualSize(list->iconSize()), list->iconSize());
        }

        // A document, a report and a note each open in a window of their own.
        for (const QString& uid : {mixed.pdf, mixed.report, mixed.note}) {
            QListWidgetItem* object = itemOf(w, uid);
            list->scrollToItem(object);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(object).center());
            QCOMPARE(w.state().seriesUidOf(0), mixed.ct);
            QCOMPARE(w.panel(0)->loadedInstances().size(), 3);
        }
        // The document opens in its reader, which says that the file holds none.
        const QList<MediaObjectWindow*> documents = w.findChildren<MediaObjectWindow*>();
        QCOMPARE(documents.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(documents.first()->isLoaded(), 20000);
        QCOMPARE(documents.first()->errorText(),
                 QStringLiteral("Документ не удалось прочитать: в файле нет вложенного документа."));
        documents.first()->close();
        const QList<SrDocumentDialog*> opened = w.findChildren<SrDocumentDialog*>();
        QCOMPARE(opened.size(), 2);
        for (SrDocumentDialog* dialog : opened) {
            QVERIFY(dialog->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isLoaded(), 20000);
            QVERIFY(dialog->windowTitle().startsWith(QStringLiteral("Структурированный отчёт — ")));
            dialog->close();
        }

        // Stepping through the list passes over them.
        QCOMPARE(w.seriesList()->adjacentSeries(mixed.ct, -1), QString());
        QCOMPARE(w.seriesList()->adjacentSeries(mixed.ct, +1), QString());
    }

    // An image series whose slice cannot be drawn (its pixels' description missing) still gets a
    // tile of the thumbnail's size, and a narrow image's thumbnail is centred on one, so that
    // every caption is as wide as the others.
    void everyRowKeepsTheThumbnailsWidth()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        archive.add(viewertest::axialPlan(study, 2, QStringLiteral("Axial")));
        fixtures::SeriesPlan broken = viewertest::axialPlan(study, 2, QStringLiteral("Broken"));
        broken.seriesNumber = 2;
        broken.customize = [](DcmDataset& ds, int) { ds.findAndDeleteElement(DCM_PhotometricInterpretation); };
        const QString uid = archive.add(broken);
        fixtures::SeriesPlan narrow = viewertest::axialPlan(study, 1, QStringLiteral("Narrow"));
        narrow.seriesNumber = 3;
        narrow.columns = 4;
        narrow.rows = 64;
        const QString tall = archive.add(narrow);
        ViewerWindow w(&archive.database, study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QTRY_VERIFY(!w.thumbnailsPending());
        SeriesListWidget* list = w.seriesListWidget();
        for (const QString& series : {uid, tall}) {
            QListWidgetItem* item = itemOf(w, series);
            QVERIFY(item);
            QTRY_VERIFY(!item->icon().isNull());
            QCOMPARE(item->icon().actualSize(list->iconSize()), list->iconSize());
            QCOMPARE(list->visualItemRect(item).width(), list->visualItemRect(list->item(1)).width());
        }
    }

    // Asked to open on a report (a double click on it in the study browser), the window shows the
    // study's images and says why.
    void openedOnAReportShowsTheImages()
    {
        Archive archive;
        const MixedStudy mixed(archive);
        ViewerWindow w(&archive.database, mixed.study, mixed.report);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QCOMPARE(w.state().seriesUidOf(0), mixed.ct);
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Серия «Dose Report» (SR) не содержит изображений."));
    }

    void firstImagesToArriveFillTheEmptyPanel_data()
    {
        QTest::addColumn<QString>("sopClass");
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QString>("kind");
        QTest::newRow("state") << QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1") << QStringLiteral("PR")
                               << QStringLiteral("PR");
        QTest::newRow("key objects") << QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59") << QStringLiteral("KO")
                                     << QStringLiteral("KOS");
        QTest::newRow("report") << QStringLiteral("1.2.840.10008.5.1.4.1.1.88.34") << QStringLiteral("SR")
                                << QStringLiteral("SR");
    }

    // A retrieve whose first arrival is a presentation state, a key object selection or a report
    // opens the window on it: no tree of it covers the screen, the panel stays empty until the
    // first image series arrives, which then goes into it.
    void firstImagesToArriveFillTheEmptyPanel()
    {
        QFETCH(QString, sopClass);
        QFETCH(QString, modality);
        QFETCH(QString, kind);
        Archive archive;
        const QString study = fixtures::newUid();
        const QString state = archive.add(objectPlan(study, sopClass, modality, QStringLiteral("Notes")));
        ViewerWindow w(&archive.database, study, state);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QVERIFY(w.state().seriesUidOf(0).isEmpty());
        QVERIFY(w.panel(0)->loadedInstances().isEmpty());
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Серия «Notes» (%1) не содержит изображений.").arg(kind));
        QVERIFY(w.findChildren<SrDocumentDialog*>().isEmpty());

        fixtures::SeriesPlan images = viewertest::axialPlan(study, 3, QStringLiteral("Axial"));
        images.seriesNumber = 2;
        const QString ct = archive.add(images);
        w.appendInstancesIfSeriesVisible(ct, archive.database.instancesForSeries(ct));
        QTRY_COMPARE(w.state().seriesUidOf(0), ct);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 3);
        QVERIFY(!w.statusBar()->currentMessage().contains(QStringLiteral("Notes")));

        // Once a panel shows images, later arrivals leave it alone.
        fixtures::SeriesPlan more = viewertest::sagittalPlan(study, 2);
        more.seriesNumber = 0;
        const QString sagittal = archive.add(more);
        w.appendInstancesIfSeriesVisible(sagittal, archive.database.instancesForSeries(sagittal));
        QTRY_VERIFY(w.seriesListWidget()->itemOfSeries(sagittal));
        QCOMPARE(w.state().seriesUidOf(0), ct);
    }

    // What the launchers gather from the study: stitching takes images only, and a comparison
    // with this study opens its first image series.
    void launchersTakeImagesOnly()
    {
        Archive archive;
        const MixedStudy mixed(archive);
        QStringList stitched;
        for (const launch::StitchingInput& input : launchinputs::stitchingInputs(&archive.database, mixed.study))
            stitched << input.filePath;
        QCOMPARE(stitched.size(), 3);
        for (const QString& file : std::as_const(stitched))
            QVERIFY2(file.contains(QLatin1String("/s3/")), qPrintable(file));
        const studycomparison::ComparedSeries compared = studycomparison::firstSeries(&archive.database, mixed.study);
        QCOMPARE(compared.error, QString());
        QCOMPARE(compared.series.seriesInstanceUid, mixed.ct);
        QCOMPARE(compared.rows.size(), 3);
    }
};

QW_TEST_CLASS(TestNonImageSeries)
#include "tst_nonimage_series.moc"
