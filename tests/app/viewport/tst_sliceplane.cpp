#include "support/TestMain.h"

#include "render/ImageSlicePlane.h"
#include "viewport/PanelGeometry.h"

#include <QTest>

#include <cmath>

namespace {

db::InstanceRow planeRow(QVector3D origin, QVector3D row, QVector3D col, double sx = 1.0, double sy = 1.0)
{
    db::InstanceRow r;
    r.hasSpatialInfo = true;
    r.imagePositionX = origin.x();
    r.imagePositionY = origin.y();
    r.imagePositionZ = origin.z();
    r.orientationRowX = row.x();
    r.orientationRowY = row.y();
    r.orientationRowZ = row.z();
    r.orientationColX = col.x();
    r.orientationColY = col.y();
    r.orientationColZ = col.z();
    r.pixelSpacingX = sx;
    r.pixelSpacingY = sy;
    return r;
}

// 100 x 100 images of 1 mm pixels; the axial one at z = 10 covers x, y in [0, 99].
const db::InstanceRow kAxial = planeRow({0, 0, 10}, {1, 0, 0}, {0, 1, 0});
const db::InstanceRow kAxialOther = planeRow({0, 0, 40}, {1, 0, 0}, {0, 1, 0});
// Sagittal at x = 30: columns run along +y, rows along -z from z = 50.
const db::InstanceRow kSagittal = planeRow({30, 0, 50}, {0, 1, 0}, {0, 0, -1});

} // namespace

class TestSlicePlane : public QObject {
    Q_OBJECT

private slots:
    void planeFromRow_data()
    {
        QTest::addColumn<db::InstanceRow>("row");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("spacingX");
        db::InstanceRow noGeometry = kAxial;
        noGeometry.hasSpatialInfo = false;
        QTest::newRow("axial") << kAxial << 100 << true << 1.0;
        QTest::newRow("no geometry") << noGeometry << 100 << false << 1.0;
        QTest::newRow("width 0") << kAxial << 0 << false << 1.0;
        QTest::newRow("degenerate row") << planeRow({}, {0, 0, 0}, {0, 1, 0}) << 100 << false << 1.0;
        QTest::newRow("spacing 0") << planeRow({}, {1, 0, 0}, {0, 1, 0}, 0.0, 0.7) << 100 << true << 1.0;
        QTest::newRow("negative spacing") << planeRow({}, {1, 0, 0}, {0, 1, 0}, -2.0, 0.7) << 100 << true << 1.0;
        QTest::newRow("unnormalised") << planeRow({}, {2, 0, 0}, {0, 0, 3}, 0.5) << 100 << true << 0.5;
    }

    void planeFromRow()
    {
        QFETCH(db::InstanceRow, row);
        QFETCH(int, width);
        QFETCH(bool, valid);
        QFETCH(double, spacingX);
        const ImageSlicePlane p = slicePlaneFromInstance(row, width, 100);
        QCOMPARE(p.valid, valid);
        if (!valid)
            return;
        QCOMPARE(p.spacingX, spacingX);
        QVERIFY(qFuzzyCompare(p.rowDirection.length(), 1.0f));
        QVERIFY(qFuzzyCompare(p.columnDirection.length(), 1.0f));
        QVERIFY(std::abs(QVector3D::dotProduct(p.normal, p.rowDirection)) < 1e-6f);
    }

    void intersectAndClip_data()
    {
        QTest::addColumn<db::InstanceRow>("a");
        QTest::addColumn<db::InstanceRow>("b");
        QTest::addColumn<bool>("hasLine");
        QTest::addColumn<bool>("hasSegment");
        QTest::addColumn<QLineF>("segment"); // in a's pixels, either direction
        QTest::newRow("parallel axials") << kAxial << kAxialOther << false << false << QLineF();
        QTest::newRow("same plane") << kAxial << kAxial << false << false << QLineF();
        // The sagittal plane x = 30 crosses the axial image along column 30, top to bottom.
        QTest::newRow("axial with sagittal") << kAxial << kSagittal << true << true << QLineF(30, 0, 30, 100);
        // On the sagittal image the axial plane z = 10 is row 40, left to right.
        QTest::newRow("sagittal with axial") << kSagittal << kAxial << true << true << QLineF(0, 40, 100, 40);
        // A sagittal plane at x = 300 meets the axial plane outside its image.
        QTest::newRow("line outside image") << kAxial << planeRow({300, 0, 50}, {0, 1, 0}, {0, 0, -1}) << true << false << QLineF();
        // An oblique plane x + y = 50 cuts the axial image's corner diagonally.
        QTest::newRow("diagonal") << kAxial << planeRow({50, 0, 0}, {-M_SQRT1_2, M_SQRT1_2, 0}, {0, 0, 1}) << true << true
                                  << QLineF(50, 0, 0, 50);
    }

    void intersectAndClip()
    {
        QFETCH(db::InstanceRow, a);
        QFETCH(db::InstanceRow, b);
        QFETCH(bool, hasLine);
        QFETCH(bool, hasSegment);
        QFETCH(QLineF, segment);
        const ImageSlicePlane pa = slicePlaneFromInstance(a, 100, 100);
        const ImageSlicePlane pb = slicePlaneFromInstance(b, 100, 100);
        const auto line = intersectSlicePlanes(pa, pb);
        QCOMPARE(line.has_value(), hasLine);
        if (!line)
            return;
        QVERIFY(qFuzzyCompare(line->second.length(), 1.0f));
        // The point lies on both planes.
        QVERIFY(std::abs(QVector3D::dotProduct(pa.normal, line->first - pa.origin)) < 1e-3f);
        QVERIFY(std::abs(QVector3D::dotProduct(pb.normal, line->first - pb.origin)) < 1e-3f);
        const auto clipped = clipLineToSlicePlane(pa, *line);
        QCOMPARE(clipped.has_value(), hasSegment);
        if (!clipped)
            return;
        const auto near = [](QPointF p, QPointF q) { return QLineF(p, q).length() < 1e-3; };
        const bool same = near(clipped->p1(), segment.p1()) && near(clipped->p2(), segment.p2());
        const bool reversed = near(clipped->p1(), segment.p2()) && near(clipped->p2(), segment.p1());
        QVERIFY2(same || reversed, qPrintable(QStringLiteral("got (%1,%2)-(%3,%4)")
                                                  .arg(clipped->x1()).arg(clipped->y1()).arg(clipped->x2()).arg(clipped->y2())));
    }

    void lineAlongNormalHasNoSegment()
    {
        const ImageSlicePlane p = slicePlaneFromInstance(kAxial, 100, 100);
        QVERIFY(!clipLineToSlicePlane(p, {QVector3D(10, 10, 0), QVector3D(0, 0, 1)}));
    }

    // Reconstruction pictures: pixel centres sit on voxel centres, and the top row is the
    // highest z; the two directions invert each other.
    void reconstructionMappings()
    {
        render::MprVolume volume;
        volume.width = 10;
        volume.height = 8;
        volume.depth = 6;
        volume.hasPatientGeometry = true;
        volume.origin = QVector3D(-5, 7, 100);
        volume.rowStep = QVector3D(0.5f, 0, 0);
        volume.colStep = QVector3D(0, 0.5f, 0);
        volume.sliceStep = QVector3D(0, 0, 2);
        const QList<db::InstanceRow> rows{kAxial};
        panelgeometry::Shown shown{&rows, 0, 20, 6, 2, 3, &volume}; // coronal, twice as wide
        QCOMPARE(panelgeometry::reconstructionAxisSize(2, &volume), 8);
        QCOMPARE(panelgeometry::reconstructionAxisSize(0, &volume), 0);
        QCOMPARE(panelgeometry::reconstructionAxisSize(3, nullptr), 0);

        const auto topLeft = panelgeometry::imagePixelToPhysical(shown, QPointF(0, 0));
        QVERIFY(topLeft);
        QCOMPARE(*topLeft, volume.voxelToPatient(-0.25, 3, 5));
        QCOMPARE(*panelgeometry::imagePixelToPhysical(shown, QPointF(0.5, 5)), volume.voxelToPatient(0, 3, 0));
        for (const QPointF pixel : {QPointF(0, 0), QPointF(7.5, 2), QPointF(19, 5)}) {
            const auto back = panelgeometry::physicalToImagePixel(shown, *panelgeometry::imagePixelToPhysical(shown, pixel), 0.01);
            QVERIFY(back);
            QVERIFY(QLineF(*back, pixel).length() < 1e-3);
        }
        // One voxel step off the coronal plane is 0.5 mm: refused at 0.4 mm, taken at 0.5 mm.
        const QVector3D off = *panelgeometry::imagePixelToPhysical(shown, QPointF(4, 4)) + QVector3D(0, 0.5f, 0);
        QVERIFY(!panelgeometry::physicalToImagePixel(shown, off, 0.4));
        QVERIFY(panelgeometry::physicalToImagePixel(shown, off, 0.5));
    }
};

QW_TEST_CLASS(TestSlicePlane)
#include "tst_sliceplane.moc"
