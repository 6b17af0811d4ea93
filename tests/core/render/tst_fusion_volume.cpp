#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "render/FusionRenderer.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using render::FusionColormap;
using render::FusionRenderer;
using render::FusionVolume;

namespace {

// A hand-made grid: value = x + 10 y + 100 z, unit spacing, origin (0, 0, 0), axial.
FusionVolume grid(int w, int h, int d)
{
    FusionVolume v;
    v.geometry.width = w;
    v.geometry.height = h;
    v.geometry.depth = d;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v.voxels.push_back(float(x + 10 * y + 100 * z));
    return v;
}

// An axial instance at the volume's origin with 1 mm pixels.
db::InstanceRow axialRow(double z = 0.0)
{
    db::InstanceRow r;
    r.hasSpatialInfo = true;
    r.imagePositionZ = z;
    r.orientationRowX = 1;
    r.orientationColY = 1;
    r.pixelSpacingX = r.pixelSpacingY = 1.0;
    return r;
}

} // namespace

class RenderFusionTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;

    QList<db::InstanceRow> series(fixtures::SeriesPlan plan)
    {
        return volumetest::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("f%1").arg(++counter)), plan).files);
    }

    static fixtures::SeriesPlan smallPlan()
    {
        fixtures::SeriesPlan plan;
        plan.rows = 5;
        plan.columns = 6;
        plan.slices = 4;
        plan.columnSpacing = 0.5;
        plan.rowSpacing = 0.75;
        plan.sliceSpacing = 2.0;
        plan.sliceThickness = 3.0;
        plan.origin = {10, -20, 50};
        plan.pixel = [](int x, int y, int k) { return x + 10 * y + 100 * k - 50; };
        return plan;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void buildsInPatientSpace()
    {
        const QList<db::InstanceRow> rows = series(smallPlan());
        QCOMPARE(rows.size(), 4);
        QString error = QStringLiteral("untouched");
        const FusionVolume v = FusionRenderer::buildVolume(rows, &error);
        QCOMPARE(error, QStringLiteral("untouched")); // no message on a clean build
        QVERIFY(v.isValid());
        const render::FusionVolumeGeometry& g = v.geometry;
        QCOMPARE((QList<int>{g.width, g.height, g.depth}), (QList<int>{6, 5, 4}));
        QCOMPARE((QList<double>{g.spacing[0], g.spacing[1], g.spacing[2]}), (QList<double>{0.5, 0.75, 2.0}));
        QCOMPARE((QList<double>{g.origin[0], g.origin[1], g.origin[2]}), (QList<double>{10, -20, 50}));
        QCOMPARE(v.minValue, -50.0);
        QCOMPARE(v.maxValue, 5 + 40 + 300 - 50.0);
        // Voxel (3, 2, 1) sits at origin + (1.5, 1.5, 2) mm.
        QCOMPARE(v.samplePhysical(11.5, -18.5, 52.0), float(3 + 20 + 100 - 50));
        double px = 0, py = 0, pz = 0;
        g.voxelToPhysical(3, 2, 1, px, py, pz);
        QCOMPARE((QList<double>{px, py, pz}), (QList<double>{11.5, -18.5, 52.0}));

        // Descending rows: the same volume; the reference is the first row given.
        QList<db::InstanceRow> reversed = rows;
        std::reverse(reversed.begin(), reversed.end());
        const FusionVolume r = FusionRenderer::buildVolume(reversed, nullptr);
        QCOMPARE(r.voxels, v.voxels);
        QCOMPARE(r.geometry.origin[2], 50.0);
    }

    void sliceSpacingAndDepth()
    {
        fixtures::SeriesPlan plan = smallPlan();
        plan.slices = 5;
        for (double z : {0.0, 2.5, 5.0, 5.0, 7.5})
            plan.positions << fixtures::Vec3{0, 0, z};
        FusionVolume v = FusionRenderer::buildVolume(series(plan), nullptr);
        QCOMPARE(v.geometry.depth, 5);
        QCOMPARE(v.geometry.spacing[2], 2.5);

        plan = smallPlan();
        plan.slices = 1;
        v = FusionRenderer::buildVolume(series(plan), nullptr);
        QCOMPARE(v.geometry.depth, 1);
        QCOMPARE(v.geometry.spacing[2], 3.0);
        plan.sliceThickness = 0.0;
        QCOMPARE(FusionRenderer::buildVolume(series(plan), nullptr).geometry.spacing[2], 1.0);
    }

    // A missing block of slices and a localiser first in the list: each slice is sampled at its
    // own position, the hole holds the lowest value, the localiser takes no part.
    void holeAndLocaliser()
    {
        fixtures::SeriesPlan plan = smallPlan();
        plan.slices = 6;
        for (double z : {0.0, 2.0, 4.0, 12.0, 14.0, 16.0})
            plan.positions << fixtures::Vec3{10, -20, z};
        plan.pixel = [](int x, int, int k) { return x == 2 && k == 3 ? 900 : 10 * k; };
        fixtures::SeriesPlan scout = smallPlan();
        scout.slices = 1;
        scout.rowDir = {0, 1, 0};
        scout.colDir = {0, 0, -1};
        scout.pixel = [](int, int, int) { return 5000; };
        QList<db::InstanceRow> rows = series(scout) + series(plan);
        QString warning;
        const FusionVolume v = FusionRenderer::buildVolume(rows, &warning);
        QVERIFY(v.isValid());
        QCOMPARE(v.geometry.depth, 9);
        QCOMPARE(v.geometry.spacing[2], 2.0);
        QCOMPARE(v.geometry.sliceDir[2], 1.0);
        QCOMPARE(v.samplePhysical(11, -20, 12), 900.0f); // column 2 of the slice at z = 12
        QCOMPARE(v.samplePhysical(10, -20, 14), 40.0f);
        QCOMPARE(v.samplePhysical(10, -20, 8), 0.0f); // inside the hole: the lowest value
        QCOMPARE(v.maxValue, 900.0);
        QCOMPARE(warning, QStringLiteral("Разрыв между срезами: 8.0 мм (от 4.0 до 12.0 мм) при обычном шаге 2.00 мм "
                                         "— срезы размещены по своим позициям, промежуток оставлен пустым\n"
                                         "Исключено срезов другой ориентации (локалайзер): 1"));
    }

    void failuresAndSkippedSlices()
    {
        QString error;
        QVERIFY(!FusionRenderer::buildVolume({}, &error).isValid());
        QCOMPARE(error, QStringLiteral("Серия для наложения пуста"));

        QList<db::InstanceRow> rows = series(smallPlan());
        QList<db::InstanceRow> bad = rows;
        bad[0].hasSpatialInfo = false;
        QVERIFY(!FusionRenderer::buildVolume(bad, &error).isValid());
        QCOMPARE(error, QStringLiteral("У серии для наложения нет пространственной информации "
                                       "(ImagePositionPatient/ImageOrientationPatient) — совмещение невозможно"));
        bad = rows;
        bad[0].orientationRowX = bad[0].orientationRowY = bad[0].orientationRowZ = 0.0;
        QVERIFY(!FusionRenderer::buildVolume(bad, &error).isValid());
        QCOMPARE(error, QStringLiteral("Направления строк/столбцов серии для наложения вырождены"));
        bad = rows;
        bad[0].orientationColX = 1;
        bad[0].orientationColY = 0;
        QVERIFY(!FusionRenderer::buildVolume(bad, &error).isValid());
        QCOMPARE(error, QStringLiteral("Не удалось определить направление между срезами (вырожденная геометрия)"));
        bad = rows;
        bad[0].filePath = tmp.filePath(QStringLiteral("gone.dcm"));
        QVERIFY(!FusionRenderer::buildVolume(bad, &error).isValid());
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось прочитать первый срез серии для наложения: loadFile: ")),
                 qPrintable(error));

        // The third slice has another matrix: it stays 0, the volume is valid, with a warning.
        fixtures::SeriesPlan other = smallPlan();
        other.rows = 7;
        const QList<db::InstanceRow> otherRows = series(other);
        QList<db::InstanceRow> mixed = rows;
        mixed[2].filePath = otherRows[2].filePath;
        const FusionVolume v = FusionRenderer::buildVolume(mixed, &error);
        QVERIFY(v.isValid());
        QCOMPARE(error, QStringLiteral("Пропущено срезов серии для наложения: 1 из 4"));
        const size_t plane = 6 * 5;
        QVERIFY(std::all_of(v.voxels.begin() + plane * 2, v.voxels.begin() + plane * 3, [](float f) { return f == 0.0f; }));
        QCOMPARE(v.minValue, -50.0);
    }

    void sampling()
    {
        FusionVolume v = grid(4, 3, 2);
        v.geometry.spacing[0] = 2.0;
        QCOMPARE(v.samplePhysical(-1.0, 0, 0), 0.0f); // half a voxel out along x still samples voxel 0
        QVERIFY(std::isnan(v.samplePhysical(-2.0, 0, 0)));
        QVERIFY(std::isnan(FusionVolume().samplePhysical(0, 0, 0)));
        QCOMPARE(v.sampleTrilinear(-0.7, 1, 1), float(10 + 100));
        QCOMPARE(v.sampleTrilinear(1.5, 1, 0), 11.5f);
        QCOMPARE(v.sampleTrilinear(4.5, 0, 0), 3.0f); // x0 = width: edge repeated
        QVERIFY(std::isnan(v.sampleTrilinear(5.0, 0, 0)));
        QVERIFY(std::isnan(v.sampleTrilinear(0, -1.5, 0)));
        v.geometry.spacing[2] = 0.0;
        double x = 7, y = 8, z = 9;
        QVERIFY(!v.geometry.physicalToVoxel(1, 2, 3, x, y, z));
        QCOMPARE((QList<double>{x, y, z}), (QList<double>{7, 8, 9}));
    }

    void colours_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("map");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("hot 0.5") << 0.5 << 0 << QColor(255, 127, 0);
        QTest::newRow("jet 0.5") << 0.5 << 1 << QColor(127, 255, 127);
        QTest::newRow("gray 0.5") << 0.5 << 2 << QColor(127, 127, 127);
        QTest::newRow("hot 1") << 1.0 << 0 << QColor(255, 255, 255);
        QTest::newRow("jet 1") << 1.0 << 1 << QColor(127, 0, 0);
        QTest::newRow("gray 1") << 1.0 << 2 << QColor(255, 255, 255);
        QTest::newRow("hot 0") << 0.0 << 0 << QColor(0, 0, 0);
        QTest::newRow("jet 0") << 0.0 << 1 << QColor(0, 0, 127);
        QTest::newRow("gray below 0") << -3.0 << 2 << QColor(0, 0, 0);
        QTest::newRow("7 is hot") << 0.5 << 7 << QColor(255, 127, 0);
        // The PET ramps: black below the window, their own stops, linear between.
        QTest::newRow("hot iron 0") << 0.0 << 3 << QColor(0, 0, 0);
        QTest::newRow("hot iron deep red") << 0.35 << 3 << QColor(200, 0, 0);
        QTest::newRow("hot iron orange") << 0.6 << 3 << QColor(255, 110, 0);
        QTest::newRow("hot iron above the window") << 4.0 << 3 << QColor(255, 255, 255);
        QTest::newRow("rainbow below the window") << -1.0 << 4 << QColor(0, 0, 0);
        QTest::newRow("rainbow blue") << 0.25 << 4 << QColor(0, 0, 255);
        QTest::newRow("rainbow cyan") << 0.4 << 4 << QColor(0, 200, 255);
        QTest::newRow("rainbow 1 is red") << 1.0 << 4 << QColor(255, 0, 0);
        QTest::newRow("PET blue") << 0.2 << 5 << QColor(0, 0, 160);
        QTest::newRow("PET a quarter from blue to purple") << 0.25 << 5 << QColor(32, 0, 170);
        QTest::newRow("PET 1 is white") << 1.0 << 5 << QColor(255, 255, 255);
    }

    void colours()
    {
        QFETCH(double, t);
        QFETCH(int, map);
        QFETCH(QColor, colour);
        QCOMPARE(FusionRenderer::colormapColor(t, FusionColormap(map)), colour);
    }

    void fusedSlice()
    {
        const FusionVolume v = grid(4, 4, 1); // values x + 10 y
        QImage base(4, 4, QImage::Format_Grayscale8);
        base.fill(100);
        const db::InstanceRow row = axialRow();
        // Opacity 0: the base in RGB32, unchanged.
        QImage out = FusionRenderer::renderFusedSlice(base, row, v, 20, 20, FusionColormap::Gray, 0.0);
        QCOMPARE(out.format(), QImage::Format_RGB32);
        QCOMPARE(out.pixel(3, 3), qRgb(100, 100, 100));
        // Window 10 ... 30, gray, opacity 2 acting as 1: at or below 10 unchanged; 33 (x 3, y 3)
        // above the upper bound: full white; 20 (0, 2): t 0.5, q 0.5 -> 0.5 * 100 + 0.5 * 127.
        out = FusionRenderer::renderFusedSlice(base, row, v, 20, 20, FusionColormap::Gray, 2.0);
        QCOMPARE(out.pixel(0, 1), qRgb(100, 100, 100));
        QCOMPARE(out.pixel(3, 3), qRgb(255, 255, 255));
        QCOMPARE(out.pixel(0, 2), qRgb(113, 113, 113));
        // Unusable input: the base itself.
        db::InstanceRow noGeometry = row;
        noGeometry.hasSpatialInfo = false;
        QCOMPARE(FusionRenderer::renderFusedSlice(base, noGeometry, v, 20, 20, FusionColormap::Hot, 1).format(),
                 QImage::Format_Grayscale8);
    }

    void resampledSlice()
    {
        const FusionVolume v = grid(8, 16, 1);
        double coverage = -1;
        const QImage img = FusionRenderer::renderResampledSlice(axialRow(), 16, 16, v, 127.5, 255, &coverage);
        QCOMPARE(img.size(), QSize(16, 16));
        // Columns 0..7 inside, column 8 repeats the edge, 9 and on are empty.
        QCOMPARE(coverage, 9.0 / 16.0);
        QCOMPARE(int(img.pixelColor(5, 3).red()), 35);
        QCOMPARE(int(img.pixelColor(8, 3).red()), 37);
        QCOMPARE(int(img.pixelColor(12, 3).red()), 0);
        QVERIFY(FusionRenderer::renderResampledSlice(axialRow(), 0, 16, v, 0, 1, &coverage).isNull());
        QCOMPARE(coverage, 0.0);
    }

    void axisCuts()
    {
        const FusionVolume v = grid(7, 2, 5); // x + 10 y + 100 z
        auto byte = [](const QImage& img, int x, int y) { return int(img.constScanLine(y)[x]); };
        // Window 0 ... 510: byte = trunc(value / 2).
        QImage a = FusionRenderer::renderAxialSlice(v, 255, 510, -1);
        QCOMPARE(a.size(), QSize(7, 2));
        QCOMPARE(byte(a, 3, 1), (3 + 10 + 200) / 2);
        a = FusionRenderer::renderAxialSlice(v, 255, 510, 9);
        QCOMPARE(byte(a, 0, 0), 400 / 2);
        const FusionVolume three = grid(7, 2, 3);
        const QImage row = FusionRenderer::renderSliceAlongRow(three, 255, 510, 1);
        QCOMPARE(row.size(), QSize(7, 3));
        QCOMPARE(byte(row, 2, 0), (2 + 10 + 200) / 2);
        QCOMPARE(byte(row, 2, 2), (2 + 10) / 2);
        const QImage col = FusionRenderer::renderSliceAlongColumn(v, 255, 510, -1);
        QCOMPARE(col.size(), QSize(2, 5));
        QCOMPARE(byte(col, 1, 0), (3 + 10 + 400) / 2);
        // Width 0: two levels around the centre.
        const QImage two = FusionRenderer::renderAxialSlice(v, 3.0, 0.0, 0);
        QCOMPARE(byte(two, 3, 0), 0);
        QCOMPARE(byte(two, 4, 0), 255);
        QVERIFY(FusionRenderer::renderAxialSlice(FusionVolume(), 0, 1, 0).isNull());
    }
};

QW_TEST_CLASS(RenderFusionTest)
#include "tst_fusion_volume.moc"
