#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/SegmentationBlock.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/SegmentationFiles.h"
#include "viewer/SegmentationDisplay.h"
#include "viewer/SegmentationTable.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/PanelViewTransform.h"
#include "viewport/ReconstructionPresenter.h"
#include "viewport/SegmentationLayer.h"
#include "widgets/SeriesListWidget.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QColorDialog>
#include <QDockWidget>
#include <QGraphicsView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using viewertest::Archive;

// A segmentation chosen in the viewer is drawn where its voxels lie, on source slices and on the
// panel's reconstruction planes, with each segment's display from the table; SEG files and
// structure sets are read from the archive, and a broken one is named in the status bar.
namespace {

const segblock::Box kBox;

// A one-file series of another class without pixels, built on the fixture writer.
fixtures::SeriesPlan objectPlan(const QString& studyUid, const char* sopClass, const QString& modality,
                                const QString& description, std::function<void(DcmDataset&)> content)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = studyUid;
    plan.slices = 1;
    plan.seriesNumber = 7;
    plan.modality = modality;
    plan.seriesDescription = description;
    plan.customize = [sopClass, content](DcmDataset& ds, int) {
        ds.putAndInsertString(DCM_SOPClassUID, sopClass);
        for (const DcmTagKey& tag : {DCM_PixelData, DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_BitsStored,
                                     DCM_HighBit, DCM_PixelRepresentation, DCM_SamplesPerPixel,
                                     DCM_PhotometricInterpretation, DCM_ImagePositionPatient,
                                     DCM_ImageOrientationPatient, DCM_PixelSpacing, DCM_SliceThickness})
            ds.findAndDeleteElement(tag);
        if (content)
            content(ds);
    };
    return plan;
}

// A structure set outlining the box slice by slice: rectangles through the outer edges of its
// border pixels, so that exactly the box's pixel centres lie inside.
fixtures::SeriesPlan structureSetPlan(const QString& studyUid, const QString& frame, const QString& referencedSeries)
{
    return objectPlan(studyUid, dicom::seg::kRtStructureSetClass, QStringLiteral("RTSTRUCT"), QStringLiteral("Box RT"),
                      [frame, referencedSeries](DcmDataset& ds) {
        ds.putAndInsertString(DCM_StructureSetLabel, "Box");
        DcmItem* frameItem = nullptr;
        ds.findOrCreateSequenceItem(DCM_ReferencedFrameOfReferenceSequence, frameItem, -2);
        frameItem->putAndInsertString(DCM_FrameOfReferenceUID, frame.toLatin1().constData());
        if (!referencedSeries.isEmpty()) {
            DcmItem* study = nullptr;
            frameItem->findOrCreateSequenceItem(DCM_RTReferencedStudySequence, study, -2);
            DcmItem* series = nullptr;
            study->findOrCreateSequenceItem(DCM_RTReferencedSeriesSequence, series, -2);
            series->putAndInsertString(DCM_SeriesInstanceUID, referencedSeries.toLatin1().constData());
        }
        DcmItem* roi = nullptr;
        ds.findOrCreateSequenceItem(DCM_StructureSetROISequence, roi, -2);
        roi->putAndInsertString(DCM_ROINumber, "1");
        roi->putAndInsertString(DCM_ReferencedFrameOfReferenceUID, frame.toLatin1().constData());
        roi->putAndInsertString(DCM_ROIName, "Lesion");
        DcmItem* contours = nullptr;
        ds.findOrCreateSequenceItem(DCM_ROIContourSequence, contours, -2);
        contours->putAndInsertString(DCM_ReferencedROINumber, "1");
        contours->putAndInsertString(DCM_ROIDisplayColor, "255\\0\\0");
        // x runs along columns (0.9 mm apart), y along rows (0.7 mm), z with the slices (1.25 mm).
        const double x0 = (kBox.c0 - 0.5) * 0.9, x1 = (kBox.c1 + 0.5) * 0.9;
        const double y0 = (kBox.r0 - 0.5) * 0.7, y1 = (kBox.r1 + 0.5) * 0.7;
        for (int k = kBox.k0; k <= kBox.k1; ++k) {
            DcmItem* contour = nullptr;
            contours->findOrCreateSequenceItem(DCM_ContourSequence, contour, -2);
            contour->putAndInsertString(DCM_ContourGeometricType, "CLOSED_PLANAR");
            contour->putAndInsertString(DCM_NumberOfContourPoints, "4");
            const double z = k * 1.25;
            const QString points = QStringLiteral("%1\\%3\\%5\\%2\\%3\\%5\\%2\\%4\\%5\\%1\\%4\\%5")
                                       .arg(x0).arg(x1).arg(y0).arg(y1).arg(z);
            contour->putAndInsertString(DCM_ContourData, points.toLatin1().constData());
        }
        // An open line is no region: left out, and said so.
        DcmItem* open = nullptr;
        contours->findOrCreateSequenceItem(DCM_ContourSequence, open, -2);
        open->putAndInsertString(DCM_ContourGeometricType, "OPEN_PLANAR");
        open->putAndInsertString(DCM_NumberOfContourPoints, "2");
        open->putAndInsertString(DCM_ContourData, "0\\0\\2.5\\5\\5\\2.5");
        DcmItem* observation = nullptr;
        ds.findOrCreateSequenceItem(DCM_RTROIObservationsSequence, observation, -2);
        observation->putAndInsertString(DCM_ObservationNumber, "1");
        observation->putAndInsertString(DCM_ReferencedROINumber, "1");
        observation->putAndInsertString(DCM_RTROIInterpretedType, "ORGAN");
    });
}

struct BoxStudy {
    Archive archive;
    QString study = fixtures::newUid();
    QString frame = fixtures::newUid();
    QString ct;
    QStringList ctFiles;

    BoxStudy()
    {
        fixtures::SeriesPlan plan = segblock::plan(study);
        plan.frameOfReferenceUid = frame;
        plan.seriesNumber = 2;
        ct = archive.add(plan);
        ctFiles = archive.lastFiles;
    }

    std::unique_ptr<ViewerWindow> open(ViewerServices services = {})
    {
        auto w = std::make_unique<ViewerWindow>(&archive.database, study, ct, std::move(services));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1100, 800);
        w->show();
        if (!viewertest::opened(*w))
            return nullptr;
        w->panel(0)->showSlice((kBox.k0 + kBox.k1) / 2);
        return w;
    }
};

QImage grabPanel(ImageViewportWidget* panel)
{
    return testsupport::grabImage(panel->graphicsView()->viewport());
}

// The colour drawn at image pixel (c, r) of a panel's source slice.
QColor colourAt(ImageViewportWidget* panel, int c, int r)
{
    const QPoint at = panel->graphicsView()->mapFromScene(QPointF(c + 0.5, r + 0.5));
    return grabPanel(panel).pixelColor(at);
}

// Chooses a series in the list as the user does, and waits for its segmentation to be read.
bool choose(ViewerWindow& w, const QString& uid)
{
    QSignalSpy done(w.segmentations(), &SegmentationDisplay::finished);
    SeriesListWidget* list = w.seriesListWidget();
    QListWidgetItem* item = list->itemOfSeries(uid);
    if (!item)
        return false;
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    return done.wait(15000);
}

bool planeShown(ImageViewportWidget* panel, int plane)
{
    panel->reconstruction()->showPlane(plane);
    return QTest::qWaitFor(
        [&] {
            return panel->reconstruction()->plane() == plane && !panel->reconstruction()->isBusy()
                && !panel->reconstruction()->isCutting();
        },
        15000);
}

} // namespace

class TestSegmentationView : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The box is coloured on a slice through it and on the sagittal and coronal planes, and
    // nothing else is; a slice beside it shows nothing; a hidden segment shows nothing, and its
    // opacity sets the blend with the image.
    void drawnWhereTheVoxelsLie()
    {
        BoxStudy s;
        auto w = s.open();
        QVERIFY(w);
        ImageViewportWidget* panel = w->panel(0);
        const auto seg = segblock::segmentation(panel->loadedInstances());
        QVERIFY(seg);
        SegmentationLayer* layer = w->segmentations()->layer();

        const QImage before = grabPanel(panel);
        layer->show(seg);
        // Every panel draws the viewer's one layer.
        for (ImageViewportWidget* other : w->allPanels())
            QCOMPARE(other->segmentationOverlay()->layer(), layer);
        const segblock::Tally slice = segblock::compare(before, grabPanel(panel));
        QVERIFY2(slice.boxCovered(), qPrintable(QStringLiteral("%1 of %2").arg(slice.brightRed).arg(slice.bright)));
        QVERIFY(slice.restUntouched());

        // Turned and flipped, the segmentation turns with the picture.
        panel->viewTransform()->rotate(90);
        panel->viewTransform()->flipHorizontal();
        layer->clear();
        const QImage turned = grabPanel(panel);
        layer->show(seg);
        const segblock::Tally t = segblock::compare(turned, grabPanel(panel));
        QVERIFY(t.boxCovered() && t.restUntouched());
        panel->viewTransform()->clear();

        // Inside the box, away from its outline: half the segment's red over the image's 229.
        const int c = (kBox.c0 + kBox.c1) / 2, r = (kBox.r0 + kBox.r1) / 2;
        QVERIFY(testsupport::colourNear(colourAt(panel, c, r), QColor(242, 115, 115), 8));
        layer->setOpacity(0, 1.0);
        QVERIFY(testsupport::colourNear(colourAt(panel, c, r), QColor(255, 0, 0), 8));
        layer->setVisible(0, false);
        QCOMPARE(segblock::reddishCount(grabPanel(panel)), 0);
        layer->setVisible(0, true);
        layer->setOpacity(0, 0.5);

        panel->showSlice(kBox.k0 - 2);
        QCOMPARE(segblock::reddishCount(grabPanel(panel)), 0);

        // Planes across the slices: the picture is the volume stretched to physical aspect.
        for (int plane : {1, 2}) {
            QVERIFY(planeShown(panel, plane));
            layer->clear();
            const QImage bare = grabPanel(panel);
            layer->show(seg);
            const segblock::Tally t = segblock::compare(bare, grabPanel(panel));
            QVERIFY2(t.boxCovered() && t.restUntouched(),
                     qPrintable(QStringLiteral("plane %1: %2 of %3 bright, %4 of %5 dark")
                                    .arg(plane).arg(t.brightRed).arg(t.bright).arg(t.darkSame).arg(t.dark)));
        }
    }

    // A SEG file of the study chosen in the list is read in a job and drawn; the dock lists its
    // segment with its volume, and its entries drive the display; the MPR window gets the same
    // layer; the dock's button takes the segmentation away.
    void chosenSegFileIsShownWithItsTable()
    {
        BoxStudy s;
        // The file is written from the box on the series' grid.
        const auto boxSeg = segblock::segmentation(s.archive.database.instancesForSeries(s.ct));
        QVERIFY(boxSeg);
        dicom::reading::NewObject object;
        object.studySourcePath = s.ctFiles.first();
        object.seriesInstanceUid = fixtures::newUid();
        object.seriesNumber = 5;
        object.seriesDescription = QStringLiteral("Box SEG");
        object.sopInstanceUid = fixtures::newUid();
        const QString segPath = s.archive.dir.filePath(QStringLiteral("box-seg.dcm"));
        QString error;
        QVERIFY2(dicom::seg::writeSegmentation(*boxSeg, object, segPath, &error), qPrintable(error));
        QCOMPARE(s.archive.importFiles({segPath}), 1);
        // Images of another frame of reference, which the segmentation does not go over.
        fixtures::SeriesPlan elsewhere = segblock::plan(s.study);
        elsewhere.seriesNumber = 9;
        elsewhere.seriesDescription = QStringLiteral("Elsewhere");
        const QString other = s.archive.add(elsewhere);

        launch::Factories factories;
        SegmentationLayer* handedToMpr = nullptr;
        factories.mpr = [&handedToMpr](const launch::Rows&, const QString&, QWidget* parent, double, double,
                                       const launch::Factories& given) {
            handedToMpr = given.segmentation;
            return new QWidget(parent, Qt::Window);
        };
        auto w = s.open(launchfakes::services(factories));
        QVERIFY(w);
        ImageViewportWidget* panel = w->panel(0);
        QVERIFY(choose(*w, object.seriesInstanceUid));
        QCOMPARE(w->state().seriesUidOf(0), s.ct); // the panel keeps its images
        QCOMPARE(w->statusBar()->currentMessage(), QString());
        const QImage shown = grabPanel(panel);

        QDockWidget* dock = w->segmentations()->dock();
        QVERIFY(dock && dock->isVisible());
        QVERIFY(dock->windowTitle().contains(QStringLiteral("Box SEG")));
        QTableWidget* table = w->segmentations()->table()->table();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, SegmentationTable::LabelColumn)->text(), QStringLiteral("Очаг"));
        // 8 x 7 x 7 voxels of 0.9 x 0.7 x 1.25 mm.
        QCOMPARE(table->item(0, SegmentationTable::VolumeColumn)->text(), QStringLiteral("0.31"));

        SegmentationLayer* layer = w->segmentations()->layer();
        // The dock took room from the panel: the picture without the segment is grabbed now.
        table->item(0, SegmentationTable::VisibleColumn)->setCheckState(Qt::Unchecked);
        QVERIFY(!layer->styles().at(0).visible);
        const QImage hidden = grabPanel(panel);
        QCOMPARE(segblock::reddishCount(hidden), 0);
        const segblock::Tally t = segblock::compare(hidden, shown);
        QVERIFY2(t.boxCovered() && t.restUntouched(),
                 qPrintable(QStringLiteral("%1 of %2 bright, %3 of %4 dark").arg(t.brightRed).arg(t.bright).arg(t.darkSame).arg(t.dark)));
        table->item(0, SegmentationTable::VisibleColumn)->setCheckState(Qt::Checked);
        auto* opacity = qobject_cast<QSpinBox*>(table->cellWidget(0, SegmentationTable::OpacityColumn));
        QVERIFY(opacity);
        QCOMPARE(opacity->value(), 50);
        opacity->setValue(80);
        QCOMPARE(layer->styles().at(0).opacity, 0.8);
        testsupport::whenModal([](QWidget* dialog) {
            auto* colours = qobject_cast<QColorDialog*>(dialog);
            QVERIFY(colours);
            colours->setCurrentColor(QColor(0, 200, 0));
            colours->accept();
        });
        qobject_cast<QToolButton*>(table->cellWidget(0, SegmentationTable::ColourColumn))->click();
        QCOMPARE(layer->styles().at(0).colour, QColor(0, 200, 0));

        w->launchActions()->openMpr();
        QCOMPARE(handedToMpr, layer);

        w->segmentations()->table()->removeButton()->click();
        QVERIFY(layer->isEmpty());
        QVERIFY(!dock->isVisible());
        QVERIFY(!panel->segmentationOverlay()->isDrawn());

        // Over images it was not made on it draws nothing, and says so.
        w->loadSeriesByUid(other);
        QVERIFY(choose(*w, object.seriesInstanceUid));
        QVERIFY(!panel->segmentationOverlay()->isDrawn());
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Сегментация «Box SEG» построена не на открытых изображениях: откройте её серию."));

        // A viewer asked to open on the segmentation opens on the images and draws it over them.
        ViewerWindow second(&s.archive.database, s.study, object.seriesInstanceUid);
        second.setAttribute(Qt::WA_DeleteOnClose, false);
        QSignalSpy read(second.segmentations(), &SegmentationDisplay::finished);
        second.show();
        QVERIFY(viewertest::opened(second));
        QVERIFY(read.count() > 0 || read.wait(15000));
        QCOMPARE(second.state().seriesUidOf(0), s.ct);
        QVERIFY(!second.segmentations()->layer()->isEmpty());
    }

    // A structure set is filled on the grid of the images it names, or without a name on the
    // study's series of its frame of reference, and drawn as the box.
    void chosenStructureSetIsFilledOnTheImages()
    {
        for (const bool named : {true, false}) {
            BoxStudy s;
            const QString rt = s.archive.add(structureSetPlan(s.study, s.frame, named ? s.ct : QString()));
            auto w = s.open();
            QVERIFY(w);
            ImageViewportWidget* panel = w->panel(0);
            QVERIFY(choose(*w, rt));
            SegmentationLayer* layer = w->segmentations()->layer();
            QVERIFY2(!layer->isEmpty(), qPrintable(w->statusBar()->currentMessage()));
            QVERIFY2(w->statusBar()->currentMessage().startsWith(
                         QStringLiteral("Сегментация «Box RT» показана не полностью: ")),
                     qPrintable(w->statusBar()->currentMessage()));
            // Filled on the images' grid, not on one of the contours' own.
            QCOMPARE(layer->segmentation()->grid.columns, segblock::kColumns);
            QCOMPARE(int(layer->segmentation()->grid.planes.size()), segblock::kSlices);
            const QImage shown = grabPanel(panel);
            layer->setVisible(0, false);
            const segblock::Tally t = segblock::compare(grabPanel(panel), shown);
            QVERIFY2(t.boxCovered() && t.restUntouched(),
                     qPrintable(QStringLiteral("named %1: %2 of %3 bright, %4 of %5 dark")
                                    .arg(named).arg(t.brightRed).arg(t.bright).arg(t.darkSame).arg(t.dark)));
            QCOMPARE(w->segmentations()->table()->table()->item(0, SegmentationTable::VolumeColumn)->text(),
                     QStringLiteral("0.31"));
        }
    }

    // A segmentation object that cannot be read is named in the status bar; nothing is drawn.
    void brokenSegmentationIsNamed()
    {
        BoxStudy s;
        const QString broken = s.archive.add(objectPlan(s.study, dicom::seg::kSegmentationClass, QStringLiteral("SEG"),
                                                        QStringLiteral("Broken"), {}));
        auto w = s.open();
        QVERIFY(w);
        QSignalSpy done(w->segmentations(), &SegmentationDisplay::finished);
        QVERIFY(choose(*w, broken));
        QCOMPARE(done.first().first().toBool(), false);
        QVERIFY2(w->statusBar()->currentMessage().startsWith(QStringLiteral("Не удалось открыть сегментацию «Broken»: ")),
                 qPrintable(w->statusBar()->currentMessage()));
        QVERIFY(w->segmentations()->layer()->isEmpty());
        QVERIFY(!w->segmentations()->dock());
        QCOMPARE(w->state().seriesUidOf(0), s.ct);
    }
};

QW_TEST_CLASS(TestSegmentationView)
#include "tst_segmentation_view.moc"
