#include "MprRig.h"
#include "MprWindowRig.h"
#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/StudyResultsSaver.h"
#include "dicom/ReadingObjectFiles.h"
#include "mpr/MprSegmentationOverlay.h"
#include "mpr/MprStudyResults.h"
#include "render/ImageSlicePlane.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/MeasurementController.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace mprrig;
namespace reading = dicom::reading;

// Lengths drawn on the MPR window's planes, straight and turned, are saved into the study's
// report in patient millimetres of the volume's frame of reference; the viewer draws the one on
// an axial plane on its source slice, and the MPR window draws those on straight planes again.
namespace {

const QString kFrame = QStringLiteral("1.2.826.0.1.3680043.9.7777.42");

struct Reading {
    viewertest::Archive archive;
    QString study = fixtures::newUid();
    fixtures::SeriesPlan plan;

    Reading()
    {
        plan = viewertest::axialPlan(study, 12, QStringLiteral("Axial"));
        plan.rows = 20;
        plan.columns = 24;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        plan.sliceSpacing = 1.25;
        plan.sliceThickness = 1.25;
        plan.origin = {-40.0, 25.0, 110.0};
        plan.frameOfReferenceUid = kFrame;
        archive.add(plan);
    }

    std::unique_ptr<ViewerWindow> viewer()
    {
        auto w = std::make_unique<ViewerWindow>(&archive.database, study, QString());
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1200, 800);
        w->show();
        if (!viewertest::opened(*w) || !QTest::qWaitFor([&] { return w->readingSession()->loaded(); }, 10000))
            return nullptr;
        return w;
    }

    // The MPR window as the viewer opens it: the panel's rows, the viewer its parent.
    static MprWindow* mpr(ViewerWindow& viewer)
    {
        auto* w = new MprWindow(viewer.panel(0)->loadedInstances(), QStringLiteral("Axial"), &viewer, 500, 1000);
        w->resize(900, 700);
        QSignalSpy ready(w, &MprWindow::volumeReady);
        w->show();
        if (!(w->volume() || (ready.wait(20000) && ready.first().first().toBool())) || !planesSettled(*w))
            return nullptr;
        return w;
    }

    // The newest report of the study.
    reading::MeasurementReport newestReport()
    {
        reading::MeasurementReport newest;
        for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(study)) {
            if (row.sopClassUid != QLatin1String(reading::kComprehensive3dSrClass))
                continue;
            reading::MeasurementReport r;
            if (reading::readMeasurementReport(row.filePath, &r, nullptr, nullptr)
                && (newest.header.contentDateTime.isNull() || r.header.contentDateTime >= newest.header.contentDateTime))
                newest = r;
        }
        return newest;
    }
};

// A length drawn with the ruler as the reader drags it; the record it made.
PanelMeasurement drawLength(MprWindow& w, MprPlane plane, const QPointF& from, const QPointF& to)
{
    MprViewportWidget* view = w.viewport(plane);
    w.setMprMeasurementMode(Ruler);
    dragImage(*view, from, to);
    w.setMprMeasurementMode(Crosshair);
    return view->measurements().engine().records().value(view->measurements().engine().count() - 1);
}

QVector3D patientOfVolumeMm(const render::MprVolume& v, const QVector3D& mm)
{
    return v.voxelToPatient(mm.x() / v.spacingX, mm.y() / v.spacingY, mm.z() / v.spacingZ);
}

bool near(const QVector3D& a, const QVector3D& b, double mm = 0.02)
{
    return (a - b).length() <= mm;
}

QString text(const QVector3D& p)
{
    return QStringLiteral("(%1, %2, %3)").arg(p.x(), 0, 'f', 3).arg(p.y(), 0, 'f', 3).arg(p.z(), 0, 'f', 3);
}

const reading::Measurement* byUid(const reading::MeasurementReport& report, const QString& uid)
{
    for (const reading::Measurement& m : report.measurements)
        if (m.trackingUid == uid)
            return &m;
    return nullptr;
}

} // namespace

class TestMprStudyResults : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Each plane's patient geometry agrees with where the segmentation overlay puts the picture's
    // pixels, straight and turned, on a volume lying obliquely in patient space.
    void planesLieWhereThePicturesDo()
    {
        fixtures::SeriesPlan plan;
        plan.slices = 10;
        plan.origin = {12.0, -30.0, 55.0};
        plan.rowDir = {0.8, 0.6, 0.0};
        plan.colDir = {0.0, 0.0, -1.0};
        WindowRig rig(plan);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        QVERIFY(planesSettled(w));
        const render::MprVolume& v = *w.volume();
        const auto compare = [](const ImageSlicePlane& plane, const render::PlaneSampling& s, const char* what) {
            QVERIFY2(plane.valid, what);
            QCOMPARE(plane.width, s.width);
            QCOMPARE(plane.height, s.height);
            const QVector3D origin(float(s.origin[0]), float(s.origin[1]), float(s.origin[2]));
            const QVector3D across(float(s.rowStep[0]), float(s.rowStep[1]), float(s.rowStep[2]));
            const QVector3D down(float(s.columnStep[0]), float(s.columnStep[1]), float(s.columnStep[2]));
            QVERIFY2(near(plane.origin, origin, 1e-3), qPrintable(QStringLiteral("%1: %2 vs %3").arg(QLatin1String(what), text(plane.origin), text(origin))));
            QVERIFY2(near(plane.rowDirection * float(plane.spacingX), across, 1e-4), what);
            QVERIFY2(near(plane.columnDirection * float(plane.spacingY), down, 1e-4), what);
        };
        MprCutRequest straight;
        straight.volume = w.sharedVolume();
        straight.indices = {2, 5, 7};
        for (int p = 0; p < 3; ++p) {
            const ImageSlicePlane plane = mprstudy::straightPlane(v, p, straight.indices[size_t(p)]);
            const auto s = mprPlaneSampling(straight, p, QSize(plane.width, plane.height));
            QVERIFY(s);
            compare(plane, *s, "straight");
        }
        QVERIFY(drawnAfter(w, [&] { emit w.viewport(Axial)->axesRotateDelta(30.0); }));
        MprCutRequest turned;
        turned.volume = w.sharedVolume();
        turned.oblique = true;
        for (int p = 0; p < 3; ++p) {
            turned.frames[size_t(p)] = w.obliqueFrame(MprPlane(p));
            const auto s = mprPlaneSampling(turned, p, QSize(1, 1));
            QVERIFY(s);
            compare(mprstudy::obliquePlane(v, turned.frames[size_t(p)]), *s, "turned");
        }
    }

    // An angle and an ellipse's area keep in the report the values their points in patient space
    // give, on a straight plane of anisotropic voxels and on a turned one.
    void anglesAndAreasMatchTheirPoints_data()
    {
        QTest::addColumn<bool>("turned");
        QTest::newRow("straight coronal") << false;
        QTest::newRow("turned coronal") << true;
    }
    void anglesAndAreasMatchTheirPoints()
    {
        QFETCH(bool, turned);
        WindowRig rig(fixtures::SeriesPlan{});
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        QVERIFY(planesSettled(w));
        if (turned) {
            QVERIFY(drawnAfter(w, [&] { emit w.viewport(Axial)->axesRotateDelta(35.0); }));
            QVERIFY(planesSettled(w));
        }
        MeasurementController& engine = w.viewport(Coronal)->measurements().engine();
        const double k = turned ? 20.0 : 1.0; // turned frames have finer units
        w.setMprMeasurementMode(Angle);
        const QPointF vertex(6 * k, 2 * k), arm1(14 * k, 3 * k), arm2(9 * k, 5 * k);
        engine.begin(vertex);
        engine.update(arm1);
        engine.finish(arm1);
        engine.begin(arm2);
        engine.update(arm2);
        engine.finish(arm2);
        w.setMprMeasurementMode(EllipseArea);
        engine.begin(QPointF(3 * k, 1 * k));
        engine.update(QPointF(11 * k, 4 * k));
        engine.finish(QPointF(11 * k, 4 * k));
        w.setMprMeasurementMode(Crosshair);
        QCOMPARE(engine.count(), 2);

        const QList<reading::Measurement> results = mprstudy::results(
            {w.viewport(Axial), w.viewport(Coronal), w.viewport(Sagittal)}, rig.rows.first().frameOfReferenceUid);
        QCOMPARE(results.size(), 2);
        const reading::Measurement& angle = results[0];
        QCOMPARE(angle.points3d.size(), 3);
        // Arm ends around the vertex, as a report puts them.
        const QVector3D a = angle.points3d[0] - angle.points3d[1], b = angle.points3d[2] - angle.points3d[1];
        const double degrees = std::acos(QVector3D::dotProduct(a, b) / (a.length() * b.length())) * 180.0 / M_PI;
        QCOMPARE(angle.values.value(0).unit.value, QStringLiteral("deg"));
        QVERIFY2(std::abs(angle.values[0].value - degrees) < 0.05,
                 qPrintable(QStringLiteral("%1 vs %2").arg(angle.values[0].value).arg(degrees)));
        const reading::Measurement& ellipse = results[1];
        QCOMPARE(ellipse.points3d.size(), 4);
        const double area = M_PI * (ellipse.points3d[1] - ellipse.points3d[0]).length() / 2
                            * (ellipse.points3d[3] - ellipse.points3d[2]).length() / 2;
        QCOMPARE(ellipse.values.value(0).unit.value, QStringLiteral("mm2"));
        QVERIFY2(std::abs(ellipse.values[0].value - area) < 0.01 * area,
                 qPrintable(QStringLiteral("%1 vs %2").arg(ellipse.values[0].value).arg(area)));
        // The points lie in the coronal plane as it is shown: straight, all at one y.
        if (!turned)
            for (const QVector3D& p : angle.points3d + ellipse.points3d)
                QVERIFY2(std::abs(p.y() - angle.points3d[0].y()) < 1e-3, qPrintable(text(p)));
    }

    void lengthsOnStraightAndTurnedPlanesGoIntoTheStudy()
    {
        Reading study;
        QString axialUid, coronalUid, turnedUid;
        QList<QPointF> axialPoints, coronalPoints;
        QVector3D axialEnds[2];
        {
            auto viewer = study.viewer();
            QVERIFY(viewer);
            QPointer<MprWindow> w = Reading::mpr(*viewer);
            QVERIFY(w);
            StudyResultsSaver* saver = w->resultsSaver();
            QCOMPARE(saver->session(), viewer->readingSession());
            QVERIFY(saver->button()->isVisibleTo(w));
            QVERIFY(!saver->button()->isEnabled());
            const render::MprVolume& v = *w->volume();

            // Axial slice 3 and coronal row 9, straight.
            QVERIFY(drawnAfter(*w, [&] { emit w->viewport(Axial)->sliceIndexRequested(3); }));
            QVERIFY(drawnAfter(*w, [&] { emit w->viewport(Coronal)->sliceIndexRequested(9); }));
            QVERIFY(planesSettled(*w));
            const PanelMeasurement axial = drawLength(*w, Axial, QPointF(4.2, 5.3), QPointF(25.6, 14.4));
            const PanelMeasurement coronal = drawLength(*w, Coronal, QPointF(6.1, 3.2), QPointF(22.7, 9.8));
            QCOMPARE(axial.sliceIndex, 3);
            QCOMPARE(coronal.sliceIndex, 9);
            axialPoints = axial.points;
            coronalPoints = coronal.points;
            // The straight picture spans the voxels' outer edges: scene x is voxel x * n / N - 0.5.
            const auto axialVoxel = [&](const QPointF& p) {
                const measuregeom::PixelScale s = w->viewport(Axial)->picture().pixelScale();
                return v.voxelToPatient(p.x() * s.x / v.spacingX - 0.5, p.y() * s.y / v.spacingY - 0.5, 3);
            };
            for (int i = 0; i < 2; ++i)
                axialEnds[i] = axialVoxel(axial.points[i]);

            // Turned twice: the coronal plane stands obliquely to every axis of the volume.
            QVERIFY(drawnAfter(*w, [&] { emit w->viewport(Axial)->axesRotateDelta(25.0); }));
            QVERIFY(drawnAfter(*w, [&] { emit w->viewport(Sagittal)->axesRotateDelta(15.0); }));
            QVERIFY(w->isOblique());
            QVERIFY(planesSettled(*w));
            MprViewportWidget* turned = w->viewport(Coronal);
            const QPointF pivot = turned->graphicsView()->viewportTransform().inverted().map(turned->picture().crosshairPivot());
            const PanelMeasurement tilted = drawLength(*w, Coronal, pivot + QPointF(-110.3, -80.2), pivot + QPointF(110.4, 75.7));
            QCOMPARE(tilted.points.size(), 2);
            // Where the crossing's scene point and the plane's axes put each end.
            const render::ObliqueFrame f = w->obliqueFrame(Coronal);
            QVector3D tiltedEnds[2];
            for (int i = 0; i < 2; ++i) {
                const QPointF d = tilted.points[i] - pivot;
                tiltedEnds[i] = patientOfVolumeMm(v, w->millimetreCursor() + f.axisU * float(d.x() * f.pixelMmX)
                                                         + f.axisV * float(d.y() * f.pixelMmY));
            }
            QVERIFY(std::abs(QVector3D::dotProduct(f.axisU, QVector3D(0, 1, 0))) > 0.05
                    && std::abs(QVector3D::dotProduct(QVector3D::crossProduct(f.axisU, f.axisV), QVector3D(0, 0, 1))) > 0.05);

            QVERIFY(saver->button()->isEnabled());
            QCOMPARE(saver->results().size(), 3);
            QSignalSpy saved(viewer->readingSession(), &ReadingSession::saved);
            saver->button()->click();
            QVERIFY(saved.wait(20000));
            QCOMPARE(saved.first().first().toString(), QString());

            const auto uidOf = [&](MprPlane plane, int index) {
                return w->viewport(plane)->measurements().engine().records().at(index).trackingUid;
            };
            axialUid = uidOf(Axial, 0);
            coronalUid = uidOf(Coronal, 0);
            turnedUid = uidOf(Coronal, 1);
            QVERIFY(!axialUid.isEmpty() && !coronalUid.isEmpty() && !turnedUid.isEmpty());

            // The report as it was written: points in patient millimetres, their length in mm.
            const reading::MeasurementReport report = study.newestReport();
            QCOMPARE(report.measurements.size(), 3);
            const struct {
                QString uid;
                QVector3D a, b;
            } expected[] = {{axialUid, axialEnds[0], axialEnds[1]}, {turnedUid, tiltedEnds[0], tiltedEnds[1]}};
            for (const auto& e : expected) {
                const reading::Measurement* m = byUid(report, e.uid);
                QVERIFY(m);
                QCOMPARE(m->frameOfReferenceUid, kFrame);
                QVERIFY(m->points.isEmpty());
                QCOMPARE(m->points3d.size(), 2);
                QVERIFY2(near(m->points3d[0], e.a) && near(m->points3d[1], e.b),
                         qPrintable(QStringLiteral("%1 %2, expected %3 %4")
                                        .arg(text(m->points3d[0]), text(m->points3d[1]), text(e.a), text(e.b))));
                QCOMPARE(m->values.size(), 1);
                QCOMPARE(m->values[0].unit.value, QStringLiteral("mm"));
                QVERIFY2(std::abs(m->values[0].value - (e.b - e.a).length()) < 0.02,
                         qPrintable(QStringLiteral("%1 vs %2").arg(m->values[0].value).arg((e.b - e.a).length())));
            }
            // The coronal length lies in the plane of row 9 (y = 25 + 9 * 0.7).
            const reading::Measurement* c = byUid(report, coronalUid);
            QVERIFY(c && c->points3d.size() == 2);
            for (const QVector3D& p : c->points3d)
                QVERIFY2(std::abs(p.y() - (25.0 + 9 * 0.7)) < 0.01, qPrintable(text(p)));
            delete w.data();
        }

        // A new viewer draws the axial length on source slice 3, where its points lie.
        auto viewer = study.viewer();
        QVERIFY(viewer);
        ImageViewportWidget* panel = viewer->panel(0);
        MeasurementController* engine = panel->measurementController();
        QTRY_VERIFY(engine->count() > 0);
        int found = -1;
        for (int i = 0; i < engine->count(); ++i)
            if (engine->records().at(i).trackingUid == axialUid)
                found = i;
        QVERIFY(found >= 0);
        const PanelMeasurement& onSlice = engine->records().at(found);
        const db::InstanceRow& source = panel->loadedInstances().at(onSlice.sliceIndex);
        const ImageSlicePlane slicePlane = slicePlaneFromInstance(source, panel->imageWidth(), panel->imageHeight());
        QVERIFY(slicePlane.valid);
        QVERIFY2(std::abs(QVector3D::dotProduct(axialEnds[0] - slicePlane.origin, slicePlane.normal)) < 0.01,
                 qPrintable(QStringLiteral("slice %1").arg(onSlice.sliceIndex)));
        for (int i = 0; i < 2; ++i) {
            const QVector3D d = axialEnds[i] - slicePlane.origin;
            const QPointF pixel(QVector3D::dotProduct(d, slicePlane.rowDirection) / 0.9 + 0.5,
                                QVector3D::dotProduct(d, slicePlane.columnDirection) / 0.7 + 0.5);
            QVERIFY2(QLineF(onSlice.points[i], pixel).length() < 0.01,
                     qPrintable(QStringLiteral("(%1, %2) vs (%3, %4)")
                                    .arg(onSlice.points[i].x()).arg(onSlice.points[i].y()).arg(pixel.x()).arg(pixel.y())));
        }

        // A new MPR window draws both straight lengths again where they were drawn: the axial one,
        // which the viewer draws unchanged, and the coronal one, which no source slice holds.
        QPointer<MprWindow> again = Reading::mpr(*viewer);
        QVERIFY(again);
        const struct {
            MprPlane plane;
            QString uid;
            int slice;
            QList<QPointF> points;
        } drawnBack[] = {{Axial, axialUid, 3, axialPoints}, {Coronal, coronalUid, 9, coronalPoints}};
        for (const auto& e : drawnBack) {
            const MeasurementController& engine = again->viewport(e.plane)->measurements().engine();
            QCOMPARE(engine.count(), 1);
            const PanelMeasurement& back = engine.records().first();
            QCOMPARE(back.trackingUid, e.uid);
            QCOMPARE(back.sliceIndex, e.slice);
            QVERIFY(back.mode == MeasureDistance);
            for (int i = 0; i < 2; ++i)
                QVERIFY2(QLineF(back.points[i], e.points[i]).length() < 0.01,
                         qPrintable(QStringLiteral("(%1, %2)").arg(back.points[i].x()).arg(back.points[i].y())));
        }
        // The turned plane's length lies in no straight slice: it stays in the report, undrawn here.
        QCOMPARE(again->viewport(Sagittal)->measurements().engine().count(), 0);
        // Saved again, they are the same measurements, not new ones.
        QStringList uids;
        for (const reading::Measurement& m : again->resultsSaver()->results())
            uids << m.trackingUid;
        uids.sort();
        QStringList wanted{axialUid, coronalUid};
        wanted.sort();
        QCOMPARE(uids, wanted);
        delete again.data();
    }

    // One measurement, two views: what the MPR window saves shows on the viewer's slice at once;
    // an edit made there shows in the MPR window and survives a later save from it, and a
    // deletion in the MPR window, even of the last measurement, leaves the report and the panel.
    void editsAndDeletionsReachEveryView()
    {
        Reading study;
        auto viewer = study.viewer();
        QVERIFY(viewer);
        QPointer<MprWindow> w = Reading::mpr(*viewer);
        QVERIFY(w);
        StudyResultsSaver* saver = w->resultsSaver();
        ReadingSession* session = viewer->readingSession();
        QVERIFY(drawnAfter(*w, [&] { emit w->viewport(Axial)->sliceIndexRequested(3); }));
        QVERIFY(drawnAfter(*w, [&] { emit w->viewport(Coronal)->sliceIndexRequested(9); }));
        QVERIFY(planesSettled(*w));
        drawLength(*w, Axial, QPointF(4.2, 5.3), QPointF(25.6, 14.4));
        drawLength(*w, Coronal, QPointF(6.1, 3.2), QPointF(22.7, 9.8));
        const auto saveFromMpr = [&] {
            if (!saver->button()->isEnabled())
                return QStringLiteral("the save button is off");
            QSignalSpy saved(session, &ReadingSession::saved);
            saver->button()->click();
            return saved.wait(20000) ? saved.first().first().toString() : QStringLiteral("no save");
        };
        QCOMPARE(saveFromMpr(), QString());
        const QString axialUid = w->viewport(Axial)->measurements().engine().records().at(0).trackingUid;
        const QString coronalUid = w->viewport(Coronal)->measurements().engine().records().at(0).trackingUid;

        // The viewer's panel draws the axial length on its source slice without being reopened.
        MeasurementController* panel = viewer->panel(0)->measurementController();
        const auto panelIndex = [&] {
            for (int i = 0; i < panel->count(); ++i)
                if (panel->records().at(i).trackingUid == axialUid)
                    return i;
            return -1;
        };
        QTRY_VERIFY(panelIndex() >= 0);
        QCOMPARE(panel->records().at(panelIndex()).sliceIndex, 3);
        QVERIFY(!saver->button()->isEnabled()); // nothing changed since

        // Moved in the viewer; the coronal one deleted in the MPR window; saved from there.
        const int i = panelIndex();
        const QList<QPointF> before = panel->records().at(i).points;
        panel->moveRecord(i, before, QPointF(2.0, 1.0));
        panel->finishRecordMove(i);
        const QList<QPointF> moved = panel->records().at(panelIndex()).points;
        QVERIFY(QLineF(moved[0], before[0]).length() > 2.0);
        // The MPR window follows the viewer's edit: its length now lies where the moved one does.
        const db::InstanceRow& slice = viewer->panel(0)->loadedInstances().at(3);
        const ImageSlicePlane slicePlane = slicePlaneFromInstance(slice, 24, 20);
        const auto patientOf = [&](const QPointF& p) {
            return slicePlane.origin + slicePlane.rowDirection * float((p.x() - 0.5) * 0.9)
                   + slicePlane.columnDirection * float((p.y() - 0.5) * 0.7);
        };
        const auto mprAxial = [&] {
            for (const reading::Measurement& m : saver->results())
                if (m.trackingUid == axialUid)
                    return m.points3d;
            return QList<QVector3D>{};
        };
        QTRY_VERIFY2(mprAxial().size() == 2 && near(mprAxial()[0], patientOf(moved[0]))
                         && near(mprAxial()[1], patientOf(moved[1])),
                     qPrintable(mprAxial().isEmpty() ? QStringLiteral("none") : text(mprAxial()[0])));
        QVERIFY(!saver->button()->isEnabled()); // the viewer's edit, not one of this window
        w->viewport(Coronal)->measurements().engine().remove(0);
        QCOMPARE(saveFromMpr(), QString());
        reading::MeasurementReport report = study.newestReport();
        QCOMPARE(report.measurements.size(), 1);
        const reading::Measurement* kept = byUid(report, axialUid);
        QVERIFY(kept);
        QCOMPARE(kept->points.size(), 2); // written as the viewer's edit, on its slice
        for (int k = 0; k < 2; ++k)
            QVERIFY2(QLineF(kept->points[k], moved[k]).length() < 0.01,
                     qPrintable(QStringLiteral("(%1, %2) vs (%3, %4)")
                                    .arg(kept->points[k].x()).arg(kept->points[k].y()).arg(moved[k].x()).arg(moved[k].y())));
        QVERIFY(!byUid(report, coronalUid));

        // The last one deleted in the MPR window: the report keeps nothing, the panel shows nothing.
        w->viewport(Axial)->measurements().engine().remove(0);
        QCOMPARE(saveFromMpr(), QString());
        QCOMPARE(study.newestReport().measurements.size(), 0);
        QCOMPARE(panelIndex(), -1);
        delete w.data();
    }
};

QW_TEST_CLASS(TestMprStudyResults)
#include "tst_mpr_study_results.moc"
