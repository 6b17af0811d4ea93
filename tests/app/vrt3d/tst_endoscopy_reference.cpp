// The endoscopy reference panel's pictures: cut in jobs, the newest request shown, the marker
// where the camera is, on a volume with unequal spacings on every axis.
#include "Vrt3DTestSupport.h"
#include "support/TestMain.h"

#include "analysis/EndoscopyFlight.h"
#include "services/jobs.h"
#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyReferenceSlices.h"
#include "vrt3d/EndoscopyScene.h"

#include <QCoreApplication>
#include <QTest>

#include <cmath>

using namespace render;
using namespace analysis;

namespace {

constexpr double kCentre = 150.0, kWidth = 2200.0;

// Every slice of every axis differs from its neighbours: a picture tells its index.
std::shared_ptr<const MprVolume> gradientVolume()
{
    return std::make_shared<const MprVolume>(vrt3dtest::makeVolume(
        40, 32, 24, 0.7, 0.9, 1.25, [](int x, int y, int z) { return float(23 * x + 17 * y + 29 * z - 900); }));
}

// The camera's voxel: (13, 11, 9) with the plane's axis at `index`.
QVector3D cameraVoxel(int plane, int index)
{
    QVector3D voxel(13, 11, 9);
    if (plane == PlaneAxial)
        voxel.setZ(float(index));
    else if (plane == PlaneCoronal)
        voxel.setY(float(index));
    else
        voxel.setX(float(index));
    return voxel;
}

QImage sliceOf(const MprVolume& v, int plane, int index)
{
    if (plane == PlaneCoronal)
        return v.coronalSlice(index, kCentre, kWidth);
    if (plane == PlaneSagittal)
        return v.sagittalSlice(index, kCentre, kWidth);
    return v.axialSlice(index, kCentre, kWidth);
}

// Lets every cut on its way finish and reach the panel (a delivered cut may start the next).
bool settle(jobs::JobContext& context)
{
    for (int i = 0; i < 4; ++i) {
        if (!context.waitUntilEnded(20000))
            return false;
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

} // namespace

class EndoscopyReferenceTest : public QObject
{
    Q_OBJECT
private slots:
    void theNewestRequestShows_data();
    void theNewestRequestShows();
};

void EndoscopyReferenceTest::theNewestRequestShows_data()
{
    // Steps: c<n> the camera in slice n, s<n> a scroll by n, w waits for the cuts.
    QTest::addColumn<int>("plane");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("marker");
    const auto steps = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("axial") << int(PlaneAxial) << steps("c5") << 5 << true;
    QTest::newRow("axial, quick succession") << int(PlaneAxial) << steps("c3 c9 c14") << 14 << true;
    // The slice shown before comes back at once; the cut still on its way must not replace it.
    QTest::newRow("axial, back while a cut runs") << int(PlaneAxial) << steps("c5 w c12 c5") << 5 << true;
    QTest::newRow("coronal, back after waiting") << int(PlaneCoronal) << steps("c20 w c7 w c20") << 20 << true;
    QTest::newRow("sagittal, scrolled") << int(PlaneSagittal) << steps("c30 w s-2 s-3") << 25 << false;
    QTest::newRow("sagittal, scrolled then moved") << int(PlaneSagittal) << steps("c30 w s-2 c31") << 31 << true;
}

void EndoscopyReferenceTest::theNewestRequestShows()
{
    QFETCH(int, plane);
    QFETCH(QStringList, steps);
    QFETCH(int, shown);
    QFETCH(bool, marker);
    jobs::JobContext context;
    EndoscopyScene scene;
    scene.renderVolume = gradientVolume();
    scene.windowCenter = kCentre;
    scene.windowWidth = kWidth;
    const MprVolume& v = *scene.renderVolume;
    EndoscopyReferencePanel panel;
    EndoscopyReferenceSlices slices(scene, &panel);
    if (plane != PlaneAxial)
        QVERIFY(slices.setPlane(plane));
    // Looking off the axes, so that position and look point differ on every axis.
    const QVector3D forward = QVector3D(0.3f, -0.2f, 0.93f).normalized();
    const QVector3D up = QVector3D::crossProduct(QVector3D::crossProduct(forward, QVector3D(0, 1, 0)), forward).normalized();
    QVector3D camera;
    for (int i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        const int n = step.mid(1).toInt();
        if (step.startsWith(QLatin1Char('w'))) {
            QVERIFY(settle(context));
        } else if (step.startsWith(QLatin1Char('s'))) {
            slices.scrollSlice(n);
        } else {
            camera = voxelToModel(v, cameraVoxel(plane, n));
            slices.showCamera(0, {camera, forward, up}, {QPointF(1, 2)});
            // The first picture is cut in a job, not here: the panel has none yet.
            if (i == 0)
                QVERIFY(panel.sliceImage().isNull() && panel.overviewImage().isNull());
        }
    }
    QVERIFY(settle(context));
    QVERIFY(!context.madePools().isEmpty());
    QVERIFY2(panel.sliceImage() == sliceOf(v, plane, shown), "another slice is shown");
    const QPointF pixel = slicePixel(v, plane, camera);
    if (marker)
        QVERIFY2(std::abs(panel.cameraMarkerPos().x() - pixel.x()) < 1e-6
                     && std::abs(panel.cameraMarkerPos().y() - pixel.y()) < 1e-6,
                 qPrintable(QStringLiteral("%1 %2").arg(panel.cameraMarkerPos().x()).arg(panel.cameraMarkerPos().y())));
    const int overview = std::clamp(int(std::lround(modelToVoxel(v, camera).y())), 0, v.height - 1);
    QVERIFY2(panel.overviewImage() == v.coronalSlice(overview, kCentre, kWidth), "another overview is shown");
    QCOMPARE(panel.overviewMarkerIndex(), 0);
}

QW_TEST_CLASS(EndoscopyReferenceTest)
#include "tst_endoscopy_reference.moc"
