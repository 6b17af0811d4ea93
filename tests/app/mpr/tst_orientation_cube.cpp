// The orientation cube: which faces a camera shows, read back from the rendered picture.

#include "mpr/OrientationCubeWidget.h"
#include "render/MprVolume.h"
#include "support/TestMain.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

QImage renderCube(OrientationCubeWidget& cube)
{
    QImage image(cube.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    cube.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QColor shaded(const QColor& base, double depth)
{
    const double f = 0.45 + 0.55 * depth;
    return QColor(qRound(base.red() * f), qRound(base.green() * f), qRound(base.blue() * f));
}

int countNear(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3
                && std::abs(c.blue() - colour.blue()) <= 3)
                ++count;
        }
    return count;
}

const QColor kRed(200, 70, 70), kGreen(70, 160, 90), kBlue(70, 110, 210);

render::MprVolume volumeWithAxes(const QVector3D& row, const QVector3D& col, const QVector3D& slice)
{
    render::MprVolume v;
    v.width = v.height = v.depth = 2;
    v.voxels.assign(8, 0.0f);
    v.hasPatientGeometry = true;
    v.rowStep = row;
    v.colStep = col;
    v.sliceStep = slice;
    return v;
}

} // namespace

class OrientationCubeTest : public QObject {
    Q_OBJECT
private slots:
    void facesShownForCamera_data()
    {
        QTest::addColumn<bool>("geometry");
        QTest::addColumn<QVector3D>("right");
        QTest::addColumn<QVector3D>("up");
        QTest::addColumn<QVector3D>("view");
        QTest::addColumn<double>("depth"); // c.z of the faces in view
        QTest::addColumn<int>("faces");    // bit 0 red, 1 green, 2 blue
        const double s3 = std::sqrt(3.0), s2 = std::sqrt(2.0), s6 = std::sqrt(6.0);
        QTest::newRow("axial from below") << false << QVector3D(1, 0, 0) << QVector3D(0, -1, 0)
                                          << QVector3D(0, 0, -1) << 1.0 << 4;
        QTest::newRow("coronal from the front") << false << QVector3D(1, 0, 0) << QVector3D(0, 0, 1)
                                                << QVector3D(0, -1, 0) << 1.0 << 2;
        QTest::newRow("sagittal from the left") << false << QVector3D(0, 1, 0) << QVector3D(0, 0, 1)
                                                << QVector3D(1, 0, 0) << 1.0 << 1;
        QTest::newRow("body diagonal") << false << QVector3D(1 / s2, -1 / s2, 0) << QVector3D(1 / s6, 1 / s6, -2 / s6)
                                       << QVector3D(1 / s3, 1 / s3, 1 / s3) << 1 / s3 << 7;
        // Voxel z runs towards the patient's left: looking down voxel z shows "L", not "S".
        QTest::newRow("geometry turns the volume") << true << QVector3D(1, 0, 0) << QVector3D(0, 1, 0)
                                                   << QVector3D(0, 0, 1) << 1.0 << 1;
    }
    void facesShownForCamera()
    {
        QFETCH(bool, geometry);
        QFETCH(QVector3D, right);
        QFETCH(QVector3D, up);
        QFETCH(QVector3D, view);
        QFETCH(double, depth);
        QFETCH(int, faces);
        OrientationCubeWidget cube;
        const render::MprVolume volume = geometry
                                             ? volumeWithAxes(QVector3D(0, 0, 0.7f), QVector3D(0, 0.7f, 0),
                                                              QVector3D(2, 0, 0))
                                             : render::MprVolume();
        cube.setViewAxes(volume, right, up, view);
        const QImage image = renderCube(cube);
        const QColor colours[3] = {kRed, kGreen, kBlue};
        for (int i = 0; i < 3; ++i) {
            const int n = countNear(image, shaded(colours[i], depth));
            if (faces & (1 << i))
                QVERIFY2(n > 80, qPrintable(QStringLiteral("face colour %1 missing (%2 pixels)").arg(i).arg(n)));
            else
                QVERIFY2(countNear(image, shaded(colours[i], 1.0)) == 0 && countNear(image, shaded(colours[i], depth)) == 0,
                         qPrintable(QStringLiteral("face colour %1 drawn").arg(i)));
        }
        // Every face in view is turned enough to carry its letter.
        QVERIFY(countNear(image, Qt::white) > 5);
    }

    void freshCubeShowsSuperiorFullSize()
    {
        OrientationCubeWidget cube;
        const QImage image = renderCube(cube);
        const double m = cube.width() * 0.24, c = cube.width() / 2.0;
        QCOMPARE(countNear(image, kRed) + countNear(image, kGreen), 0);
        // The square spans exactly ±m around the centre: inside is blue, outside is empty.
        const QColor inside = image.pixelColor(int(c - 0.8 * m), int(c + 0.8 * m));
        QVERIFY(std::abs(inside.blue() - 210) <= 3 && std::abs(inside.red() - 70) <= 3);
        QCOMPARE(image.pixelColor(int(c - 1.3 * m), int(c)).alpha(), 0);
        QCOMPARE(image.pixelColor(int(c), int(c + 1.3 * m)).alpha(), 0);
    }

    void axialAxesPointWhereThePatientLies()
    {
        OrientationCubeWidget cube;
        cube.setViewAxes(render::MprVolume(), QVector3D(1, 0, 0), QVector3D(0, -1, 0), QVector3D(0, 0, -1));
        QCOMPARE(cube.projectedAxis(0), QVector3D(1, 0, 0));  // towards "L": right
        QCOMPARE(-cube.projectedAxis(1), QVector3D(0, 1, 0)); // towards "A": up
        QCOMPARE(-cube.projectedAxis(2), QVector3D(0, 0, 1)); // "I" faces the viewer
    }

    void identityGeometryDrawsAsNoGeometry()
    {
        const QVector3D right(0.6f, 0.8f, 0), up(-0.48f, 0.36f, 0.8f);
        const QVector3D view = QVector3D::crossProduct(right, up);
        OrientationCubeWidget plain, withGeometry;
        plain.setViewAxes(render::MprVolume(), right, up, view);
        withGeometry.setViewAxes(volumeWithAxes(QVector3D(0.5f, 0, 0), QVector3D(0, 0.5f, 0), QVector3D(0, 0, 3)),
                                 right, up, view);
        QCOMPARE(renderCube(withGeometry), renderCube(plain));
    }

    void placeInCorner()
    {
        OrientationCubeWidget orphan;
        orphan.move(5, 7);
        orphan.placeInCorner(true, 6);
        QCOMPARE(orphan.pos(), QPoint(5, 7));

        QWidget owner;
        owner.resize(300, 200);
        auto* cube = new OrientationCubeWidget(&owner);
        cube->setFixedSize(64, 64);
        cube->placeInCorner(true, 6);
        QCOMPARE(cube->pos(), QPoint(230, 130));
        cube->placeInCorner(false, 8);
        QCOMPARE(cube->pos(), QPoint(228, 8));
        QVERIFY(cube->testAttribute(Qt::WA_TransparentForMouseEvents));

        auto* opaque = new OrientationCubeWidget(&owner, true);
        QCOMPARE(opaque->size(), QSize(84, 84));
        QCOMPARE(opaque->palette().color(QPalette::Inactive, QPalette::Window), QColor(0, 0, 0));
        QVERIFY(opaque->autoFillBackground());
    }
};

QW_TEST_CLASS(OrientationCubeTest)
#include "tst_orientation_cube.moc"
