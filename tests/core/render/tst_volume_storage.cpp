#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "render/MprVolume.h"
#include "render/MprVolumeBuilder.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

using render::MprVolume;
using render::MprVolumeBuilder;
using render::SlabMode;

Q_DECLARE_METATYPE(std::function<void(fixtures::SeriesPlan&)>)

namespace {

using Shape = std::function<void(fixtures::SeriesPlan&)>;

// The largest difference of two grey pictures of one size, 256 when the sizes differ.
int greyDistance(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            worst = std::max(worst, std::abs(int(p[x]) - int(q[x])));
    }
    return worst;
}

// Every kind of picture a window cuts from a volume, windowed at centre + shift.
QList<QImage> pictures(const MprVolume& v, double centre, double width, double shift)
{
    const double c = centre + shift;
    QList<QImage> out;
    for (const SlabMode mode : {SlabMode::Single, SlabMode::Maximum, SlabMode::Minimum, SlabMode::Average}) {
        out << v.axialSlice(v.depth / 2, c, width, 2, mode) << v.coronalSlice(v.height / 3, c, width, 2, mode)
            << v.sagittalSlice(v.width / 2, c, width, 3, mode);
        const QVector3D centreMm(float(v.width * v.spacingX / 2), float(v.height * v.spacingY / 2),
                                 float(v.depth * v.spacingZ / 2));
        const QVector3D u = QVector3D(1.0f, 0.4f, 0.2f).normalized();
        const QVector3D w = QVector3D::crossProduct(u, QVector3D(0.1f, 0.3f, 1.0f)).normalized();
        out << v.obliqueSlice(centreMm, u, w, 40, 0.6, c, width, 3, mode);
    }
    return out;
}

} // namespace

// Whole-number series keep 16-bit codes; every cut of them equals the float path's within one grey
// level. The float reference is the same series with half a unit added to its intercept, which
// the builder must keep as floats: its values are the codes' plus 0.5, so its pictures windowed
// half a unit higher are the codes' pictures.
class RenderVolumeStorageTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;

    MprVolume build(const fixtures::SeriesPlan& plan, QString* warning = nullptr)
    {
        const QString dir = tmp.filePath(QStringLiteral("s%1").arg(++counter));
        return MprVolumeBuilder::build(volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(dir, plan).files)),
                                       warning);
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void codesMatchTheFloatPath_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("width");
        // Stored values run over the whole reach each format allows, tissue-like patterns with
        // oblique edges so that a swapped axis or a wrong offset shows.
        QTest::newRow("signed, anisotropic") << Shape([](fixtures::SeriesPlan& p) {
            p.pixel = [](int x, int y, int k) { return -1024 + (37 * x + 11 * y * y + 53 * k) % 2600; };
        }) << 40.0 << 400.0;
        QTest::newRow("unsigned, negative intercept") << Shape([](fixtures::SeriesPlan& p) {
            p.signedPixels = false;
            p.rescaleIntercept = -1024;
            p.pixel = [](int x, int y, int k) { return (97 * x + 31 * y + 7 * k * k) % 4000; };
        }) << 0.0 << 2000.0;
        QTest::newRow("unsigned, values above 32767") << Shape([](fixtures::SeriesPlan& p) {
            p.signedPixels = false;
            p.pixel = [](int x, int y, int k) { return 30000 + (977 * x + 311 * y + 71 * k) % 35000; };
        }) << 45000.0 << 30000.0;
        QTest::newRow("slope 2, negative intercept") << Shape([](fixtures::SeriesPlan& p) {
            p.rescaleSlope = 2;
            p.rescaleIntercept = -1000;
            p.pixel = [](int x, int y, int k) { return -700 + (41 * x + 23 * y + 13 * k) % 1900; };
        }) << 100.0 << 1500.0;
        QTest::newRow("12-bit, padding value") << Shape([](fixtures::SeriesPlan& p) {
            p.bitsStored = 12;
            p.rescaleIntercept = -1024;
            p.pixel = [](int x, int y, int k) {
                return (x - 8) * (x - 8) + (y - 9) * (y - 9) > 60 ? -2000 : (53 * x + 29 * y + 17 * k) % 2047;
            };
            p.customize = [](DcmDataset& ds, int) { ds.putAndInsertSint16(DCM_PixelPaddingValue, -2000); };
        }) << 0.0 << 1200.0;
        QTest::newRow("hole in the series, resampled") << Shape([](fixtures::SeriesPlan& p) {
            for (double z : {0.0, 1.25, 2.5, 3.75, 5.0, 11.9, 13.15, 14.4, 15.65, 16.9})
                p.positions << fixtures::Vec3{0.0, 0.0, z};
            p.pixel = [](int x, int y, int k) { return -500 + (37 * x + 19 * y + 211 * k) % 1500; };
        }) << 0.0 << 255.0;
    }

    void codesMatchTheFloatPath()
    {
        QFETCH(Shape, shape);
        QFETCH(double, centre);
        QFETCH(double, width);
        fixtures::SeriesPlan plan;
        plan.rows = 18;
        plan.columns = 22;
        plan.slices = 10;
        plan.rowDir = {0.96, 0.28, 0.0}; // a gantry turned off the axes
        plan.colDir = {-0.28, 0.96, 0.0};
        shape(plan);
        if (!plan.positions.isEmpty())
            plan.slices = int(plan.positions.size());
        const MprVolume codes = build(plan);
        plan.rescaleIntercept += 0.5;
        const MprVolume floats = build(plan);
        QVERIFY(codes.isValid() && floats.isValid());
        QVERIFY(codes.isInteger());
        QVERIFY(!floats.isInteger());
        QCOMPARE(codes.voxelBytes(), qint64(codes.voxelCount() * 2));
        QCOMPARE(floats.voxelBytes(), qint64(floats.voxelCount() * 4));
        QCOMPARE(codes.depth, floats.depth);
        QCOMPARE(codes.origin, floats.origin);
        QCOMPARE(codes.sliceStep, floats.sliceStep);
        QCOMPARE(codes.minValue, floats.minValue - 0.5);
        QCOMPARE(codes.maxValue, floats.maxValue - 0.5);

        // Values: exact, or within half a unit where planes were blended across a hole.
        double worst = 0.0;
        for (size_t i = 0; i < codes.voxelCount(); ++i)
            worst = std::max(worst, std::abs(double(codes.voxelAt(i)) - (double(floats.voxelAt(i)) - 0.5)));
        QVERIFY2(worst <= 0.5 + 1e-4, qPrintable(QString::number(worst)));
        const double exact = plan.positions.isEmpty() ? 1e-4 : 0.5 + 1e-3;
        for (const auto& [x, y, z] : {std::array{3.25, 7.5, 2.75}, std::array{0.0, 0.0, 0.0}, std::array{17.9, 16.2, 8.6}})
            QVERIFY(std::abs(codes.sampleTrilinear(x, y, z) - (floats.sampleTrilinear(x, y, z) - 0.5)) <= exact);

        // Pictures: the codes against the float build, and against their own float copy.
        MprVolume unpacked = codes;
        unpacked.unpackToFloat();
        QVERIFY(!unpacked.isInteger());
        const QList<QImage> fromCodes = pictures(codes, centre, width, 0.0);
        const QList<QImage> fromFloats = pictures(floats, centre, width, 0.5);
        const QList<QImage> fromCopy = pictures(unpacked, centre, width, 0.0);
        for (int i = 0; i < fromCodes.size(); ++i) {
            QVERIFY2(greyDistance(fromCodes[i], fromFloats[i]) <= 1, qPrintable(QStringLiteral("picture %1").arg(i)));
            QCOMPARE(greyDistance(fromCodes[i], fromCopy[i]), 0);
        }
    }

    // A rescale that makes fractional values stays float and still renders; so does a series
    // whose header promises whole numbers but one slice's rescale does not deliver them.
    void fractionalValuesStayFloat()
    {
        fixtures::SeriesPlan plan;
        plan.slices = 4;
        plan.rescaleSlope = 0.5;
        plan.rescaleIntercept = -100;
        plan.pixel = [](int x, int y, int k) { return 2 * x + y + k; }; // odd stored values give halves
        const MprVolume v = build(plan);
        QVERIFY(v.isValid());
        QVERIFY(!v.isInteger());
        QCOMPARE(v.valueAt(3, 2, 1), float(0.5 * (6 + 2 + 1) - 100));
        const QImage axial = v.axialSlice(1, -95.0, 20.0);
        QVERIFY(!axial.isNull());
        QVERIFY(qGray(axial.pixel(0, 0)) < 100 && qGray(axial.pixel(axial.width() - 1, axial.height() - 1)) > 200);

        plan.rescaleSlope = 1;
        plan.customize = [](DcmDataset& ds, int k) {
            if (k == 2)
                ds.putAndInsertString(DCM_RescaleIntercept, "-99.75");
        };
        const MprVolume mixed = build(plan);
        QVERIFY(!mixed.isInteger());
        QCOMPARE(mixed.valueAt(1, 1, 2), float(2 + 1 + 2 - 99.75));
        QCOMPARE(mixed.valueAt(1, 1, 3), float(2 + 1 + 3 - 100));
    }
};

QW_TEST_CLASS(RenderVolumeStorageTest)
#include "tst_volume_storage.moc"
