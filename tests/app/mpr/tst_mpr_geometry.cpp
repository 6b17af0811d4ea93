// The MPR window over a series with oblong pixels (0.7 mm between columns, 0.9 mm between rows),
// 1.25 mm slices and rows turned off the patient axes: a click on each plane lands on the
// patient point under it, and a slab of so many millimetres takes the slices it covers.

#include "MprRig.h"
#include "MprWindowRig.h"
#include "support/TestMain.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QtTest>

#include <cmath>

using namespace mprrig;

namespace {

constexpr int kColumns = 12, kRows = 9, kSlices = 13;
constexpr double kColumnMm = 0.7, kRowMm = 0.9, kSliceMm = 1.25;
constexpr double kTurn = 30.0 * M_PI / 180.0;

// Each slice one grey level: 15 per slice, so a slab's maximum and minimum tell its extent.
fixtures::SeriesPlan turnedPlan()
{
    fixtures::SeriesPlan plan;
    plan.columns = kColumns;
    plan.rows = kRows;
    plan.slices = kSlices;
    plan.columnSpacing = kColumnMm;
    plan.rowSpacing = kRowMm;
    plan.sliceSpacing = kSliceMm;
    plan.sliceThickness = kSliceMm;
    plan.origin = {-40.0, 25.0, 100.0};
    plan.rowDir = {std::cos(kTurn), std::sin(kTurn), 0.0};
    plan.colDir = {-std::sin(kTurn), std::cos(kTurn), 0.0};
    plan.pixel = [](int, int, int z) { return 15 * z; };
    return plan;
}

// Where the fixture put the centre of pixel (column, row) of slice k.
QVector3D patientPoint(int column, int row, int k)
{
    const fixtures::SeriesPlan p = turnedPlan();
    const QVector3D r(float(p.rowDir.x), float(p.rowDir.y), float(p.rowDir.z));
    const QVector3D c(float(p.colDir.x), float(p.colDir.y), float(p.colDir.z));
    const QVector3D o(float(p.origin.x), float(p.origin.y), float(p.origin.z));
    return o + r * float(column * kColumnMm) + c * float(row * kRowMm)
        + QVector3D::crossProduct(r, c) * float(k * kSliceMm);
}

} // namespace

class MprGeometryTest : public QObject {
    Q_OBJECT
private slots:
    // Each plane's picture spans the plane's millimetres, and a click at a voxel's centre on
    // it moves the cursor to that voxel: the patient point the fixture wrote there.
    void clicksLandOnThePatientPoint_data()
    {
        QTest::addColumn<int>("plane");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("slice");
        // The middle voxel is (6, 4, 6); a click changes the two coordinates of its plane.
        QTest::newRow("axial, near the first column") << int(Axial) << 1 << 7 << 6;
        QTest::newRow("coronal, near the last column") << int(Coronal) << 10 << 4 << 2;
        QTest::newRow("sagittal, front and low") << int(Sagittal) << 6 << 1 << 2;
        QTest::newRow("sagittal, back and high") << int(Sagittal) << 6 << 8 << 11;
    }
    void clicksLandOnThePatientPoint()
    {
        QFETCH(int, plane);
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(int, slice);
        WindowRig rig(turnedPlan(), 127.5, 255.0);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        const render::MprVolume& v = *w.volume();
        QCOMPARE((std::array<int, 3>{v.width, v.height, v.depth}), (std::array<int, 3>{kColumns, kRows, kSlices}));
        w.setMprMeasurementMode(Crosshair);
        MprViewportWidget* view = w.viewport(MprPlane(plane));
        // The plane's axes and their voxel counts and spacings, right and down.
        const double axes[3][4] = {{kColumns, kColumnMm, kRows, kRowMm},
                                   {kColumns, kColumnMm, kSlices, kSliceMm},
                                   {kRows, kRowMm, kSlices, kSliceMm}};
        const double* a = axes[plane];
        const QImage shown = planePicture(view);
        QVERIFY(std::abs(shown.width() * view->pixelSpacingMm() - a[0] * a[1]) < 0.75 * view->pixelSpacingMm());
        QVERIFY(std::abs(shown.height() * view->pixelSpacingMm() - a[2] * a[3]) < 0.75 * view->pixelSpacingMm());
        // The voxel's centre as a fraction of the picture: right along the first axis, down
        // along the second (the highest slice on top).
        const int across[3] = {column, column, row};
        const int down[3] = {row, kSlices - 1 - slice, kSlices - 1 - slice};
        const QPointF image((across[plane] + 0.5) / a[0] * shown.width(), (down[plane] + 0.5) / a[2] * shown.height());
        QSignalSpy drawn(&w, &MprWindow::planesRendered);
        click(*view, at(*view, image));
        QVERIFY(drawn.count() > 0 || drawn.wait(20000));
        const std::array<int, 3> c = w.voxelCursor();
        const std::array<int, 3> middle{kColumns / 2, kRows / 2, kSlices / 2};
        const std::array<int, 3> expected{plane == Sagittal ? middle[0] : column, plane == Coronal ? middle[1] : row,
                                          plane == Axial ? middle[2] : slice};
        QCOMPARE(c, expected);
        const QVector3D at = v.voxelToPatient(c[0], c[1], c[2]);
        QVERIFY2((at - patientPoint(expected[0], expected[1], expected[2])).length() < 0.01,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(at.x()).arg(at.y()).arg(at.z())));
    }

    // A slab of T millimetres takes the slices whose centres lie within T / 2 of the shown one.
    void slabTakesTheSlicesItCovers_data()
    {
        QTest::addColumn<double>("thicknessMm");
        QTest::addColumn<int>("slices");
        QTest::newRow("2.4 mm: one slice") << 2.4 << 1;
        QTest::newRow("2.5 mm: the neighbours at 1.25 mm") << 2.5 << 3;
        QTest::newRow("4 mm: not the slices 2.5 mm away") << 4.0 << 3;
        QTest::newRow("7 mm") << 7.0 << 5;
        QTest::newRow("10 mm") << 10.0 << 9;
    }
    void slabTakesTheSlicesItCovers()
    {
        QFETCH(double, thicknessMm);
        QFETCH(int, slices);
        WindowRig rig(turnedPlan(), 127.5, 255.0);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        const auto extent = [&](render::SlabMode mode) {
            QSignalSpy drawn(&w, &MprWindow::planesRendered);
            w.setSlab(thicknessMm, mode);
            if (drawn.count() == 0 && !drawn.wait(20000))
                return -1;
            const QImage a = planePicture(w.viewport(Axial));
            return qGray(a.pixel(a.width() / 2, a.height() / 2)) / 15;
        };
        const int highest = extent(render::SlabMode::Maximum);
        const int lowest = extent(render::SlabMode::Minimum);
        QVERIFY(highest >= 0 && lowest >= 0);
        QCOMPARE(highest - lowest + 1, slices);
        QCOMPARE(highest + lowest, 2 * (kSlices / 2));
    }
};

QW_TEST_CLASS(MprGeometryTest)
#include "tst_mpr_geometry.moc"
