// The endoscopy window's distances kept in the study: a length between two points of the lumen's
// wall is saved as a line in patient space, drawn again by the next window, and a deletion
// leaves the report and every window that draws it.
#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingSession.h"
#include "viewer/StudyResultsSaver.h"
#include "vrt3d/EndoscopyWindow.h"
#include "vrt3d/GlVolumeMeasurements.h"
#include "vrt3d/GlVolumePerspectiveView.h"
#include "vrt3d/GlVolumeRenderWidget.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace reading = dicom::reading;

namespace {

// An air tube along the slices, 8 mm in radius, in soft tissue; anisotropic pixels.
constexpr double kRadius = 8.0;
constexpr double kAxisX = -10.0 + 20 * 0.9, kAxisY = 5.0 + 20 * 0.7; // patient mm of the tube's axis

fixtures::SeriesPlan tubePlan(const QString& study)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = study;
    plan.frameOfReferenceUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.77");
    plan.rows = 40;
    plan.columns = 40;
    plan.slices = 40;
    plan.origin = {-10.0, 5.0, 30.0};
    plan.rescaleIntercept = -1024;
    plan.windowCenter = 40;
    plan.windowWidth = 400;
    plan.pixel = [](int x, int y, int) {
        const double dx = -10.0 + x * 0.9 - kAxisX, dy = 5.0 + y * 0.7 - kAxisY;
        return std::hypot(dx, dy) < kRadius ? 24 : 1064; // -1000 and 40 HU
    };
    return plan;
}

double offAxis(const QVector3D& p)
{
    return std::hypot(p.x() - kAxisX, p.y() - kAxisY);
}

reading::MeasurementReport newestReport(viewertest::Archive& archive, const QString& study)
{
    reading::MeasurementReport newest;
    for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(study)) {
        reading::MeasurementReport r;
        if (row.sopClassUid == QLatin1String(reading::kComprehensive3dSrClass)
            && reading::readMeasurementReport(row.filePath, &r, nullptr, nullptr)
            && (newest.header.contentDateTime.isNull() || r.header.contentDateTime >= newest.header.contentDateTime))
            newest = r;
    }
    return newest;
}

EndoscopyWindow* openEndoscopy(ViewerWindow& viewer)
{
    const std::array<double, 3> seed{kAxisX, kAxisY, 30.0 + 20 * 1.25};
    auto* w = new EndoscopyWindow(viewer.panel(0)->loadedInstances(), seed, 40, 400, QStringLiteral("Тест"), &viewer);
    QSignalSpy volumes(w, &EndoscopyWindow::volumesReady);
    w->show();
    if (!volumes.wait(60000) || !volumes.first().first().toBool())
        return nullptr;
    // The view may take the volume before the window's scene has it: wait for both.
    if (!QTest::qWaitFor([w] { return w->renderVolume() != nullptr; }, 60000))
        return nullptr;
    return w;
}

QString save(StudyResultsSaver* saver)
{
    if (!saver->button()->isEnabled())
        return QStringLiteral("the save button is off");
    QSignalSpy saved(saver->session(), &ReadingSession::saved);
    saver->button()->click();
    return saved.wait(20000) ? saved.first().first().toString() : QStringLiteral("no save");
}

} // namespace

class TestEndoscopyStudy : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    void distancesGoIntoTheStudy()
    {
        viewertest::Archive archive;
        const QString study = fixtures::newUid();
        archive.add(tubePlan(study));
        ViewerWindow viewer(&archive.database, study, QString());
        viewer.setAttribute(Qt::WA_DeleteOnClose, false);
        viewer.show();
        QVERIFY(viewertest::opened(viewer));
        QVERIFY(QTest::qWaitFor([&] { return viewer.readingSession()->loaded(); }, 10000));

        QPointer<EndoscopyWindow> w = openEndoscopy(viewer);
        QVERIFY(w);
        StudyResultsSaver* saver = w->resultsSaver();
        QCOMPARE(saver->session(), viewer.readingSession());
        QVERIFY(!saver->button()->isEnabled());

        // From the axis, looking across the tube: a length between two points of its wall.
        GlVolumeRenderWidget* view = w->view();
        GlVolumePerspectiveView& inside = view->perspective();
        QVector3D centre;
        QVERIFY(w->patientToModel({kAxisX, kAxisY, 30.0 + 20 * 1.25}, &centre));
        inside.setPerspectiveCamera(true, centre, QVector3D(1, 0, 0), QVector3D(0, 0, 1), 90.0f);
        inside.setMeasurementModeActive(true);
        const QPoint from(view->width() / 2, view->height() / 2 - 30), to(view->width() / 2, view->height() / 2 + 40);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        QCOMPARE(inside.measurements().size(), 1);
        const GlVolumeMeasurement drawn = inside.measurements().first();
        QCOMPARE(saver->results().size(), 1);
        QCOMPARE(save(saver), QString());

        reading::MeasurementReport report = newestReport(archive, study);
        QCOMPARE(report.measurements.size(), 1);
        const reading::Measurement& m = report.measurements.first();
        QCOMPARE(m.shape, reading::Shape::Line);
        QCOMPARE(m.frameOfReferenceUid, tubePlan(study).frameOfReferenceUid);
        QVERIFY(m.points.isEmpty());
        QCOMPARE(m.points3d.size(), 2);
        QVERIFY(!m.trackingUid.isEmpty());
        // Both ends lie on the wall, where the window's own mapping puts them, and the length is
        // theirs.
        const QVector3D ends[2] = {drawn.a, drawn.b};
        for (int i = 0; i < 2; ++i) {
            const EndoscopyWindow::Point p = w->modelToPatient(ends[i]);
            QVERIFY((m.points3d[i] - QVector3D(float(p[0]), float(p[1]), float(p[2]))).length() < 0.01f);
            QVERIFY2(std::abs(offAxis(m.points3d[i]) - kRadius) < 1.0, qPrintable(QString::number(offAxis(m.points3d[i]))));
        }
        QCOMPARE(m.values.size(), 1);
        QCOMPARE(m.values[0].unit.value, QStringLiteral("mm"));
        QVERIFY(std::abs(m.values[0].value - (m.points3d[1] - m.points3d[0]).length()) < 0.02);

        // A second window draws it again, the same measurement.
        QPointer<EndoscopyWindow> again = openEndoscopy(viewer);
        QVERIFY(again);
        const QList<GlVolumeMeasurement>& back = again->view()->perspective().measurements();
        QTRY_COMPARE(back.size(), 1);
        QCOMPARE(back.first().trackingUid, m.trackingUid);
        QVERIFY((back.first().a - drawn.a).length() < 0.01f && (back.first().b - drawn.b).length() < 0.01f);
        QVERIFY(!again->resultsSaver()->button()->isEnabled());

        // Deleted in the first window and saved: the report keeps nothing, the second window follows.
        inside.deleteSelectedMeasurement();
        QVERIFY(inside.measurements().isEmpty());
        QCOMPARE(save(saver), QString());
        QCOMPARE(newestReport(archive, study).measurements.size(), 0);
        QTRY_VERIFY(again->view()->perspective().measurements().isEmpty());
        QVERIFY(!again->resultsSaver()->button()->isEnabled());
        delete again.data();
        delete w.data();
    }
};

QW_TEST_CLASS(TestEndoscopyStudy)
#include "tst_endoscopy_study.moc"
