#include "support/TestMain.h"

#include "render/MprVolume.h"
#include "render/render.h"

#include <QQuaternion>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <functional>

using render::MprVolume;
using render::SlabMode;

namespace {

// 4 x 3 x 5 ramp: value = x + 10 y + 40 z, so every voxel has its own byte under the window
// centre 127.5 / width 255 (low 0, scale 1).
constexpr int W = 4, H = 3, D = 5;
float ramp(int x, int y, int z)
{
    return float(x + 10 * y + 40 * z);
}

MprVolume rampVolume()
{
    MprVolume v;
    v.width = W;
    v.height = H;
    v.depth = D;
    v.voxels.resize(size_t(W * H * D));
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                v.voxels[size_t(x + W * (y + H * z))] = ramp(x, y, z);
    v.minValue = 0;
    v.maxValue = ramp(W - 1, H - 1, D - 1);
    return v;
}

void compare(const QImage& img, int w, int h, const std::function<int(int c, int r)>& expected)
{
    QCOMPARE(img.format(), QImage::Format_Grayscale8);
    QCOMPARE(img.width(), w);
    QCOMPARE(img.height(), h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (img.constScanLine(r)[c] != expected(c, r))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, expected %4")
                                     .arg(c).arg(r).arg(img.constScanLine(r)[c]).arg(expected(c, r))));
}

} // namespace

class RenderMprSliceTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { render::setParallelThreadOverride(0); }

    void orthogonalPlanes_data()
    {
        QTest::addColumn<int>("plane"); // 0 axial, 1 coronal, 2 sagittal
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("half");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("threads");
        // expected(c, r) computed below from the table of the three cuts
        QTest::newRow("axial z=2") << 0 << 2 << 0 << 0 << 1;
        QTest::newRow("axial threaded") << 0 << 2 << 0 << 0 << 3;
        QTest::newRow("axial beyond last") << 0 << 9 << 0 << 0 << 1;
        QTest::newRow("axial negative") << 0 << -3 << 0 << 0 << 1;
        QTest::newRow("axial half 0 with max is single") << 0 << 2 << 0 << 1 << 1;
        QTest::newRow("axial mode 0 with half 5 is single") << 0 << 2 << 5 << 0 << 1;
        QTest::newRow("axial MIP half 3 at 1") << 0 << 1 << 3 << 1 << 1;
        QTest::newRow("axial MinIP half 3 at 1") << 0 << 1 << 3 << 2 << 1;
        QTest::newRow("axial average half 3 at 1") << 0 << 1 << 3 << 3 << 2;
        QTest::newRow("coronal y=1") << 1 << 1 << 0 << 0 << 1;
        QTest::newRow("coronal MIP threaded") << 1 << 0 << 1 << 1 << 2;
        QTest::newRow("coronal average") << 1 << 1 << 1 << 3 << 1;
        QTest::newRow("sagittal x=2") << 2 << 2 << 0 << 0 << 1;
        QTest::newRow("sagittal MinIP") << 2 << 3 << 2 << 2 << 2;
    }

    void orthogonalPlanes()
    {
        QFETCH(int, plane);
        QFETCH(int, index);
        QFETCH(int, half);
        QFETCH(int, mode);
        QFETCH(int, threads);
        render::setParallelThreadOverride(threads);
        const MprVolume v = rampVolume();
        const int size = plane == 0 ? D : plane == 1 ? H : W;
        const int pos = std::clamp(index, 0, size - 1);
        int lo = pos, hi = pos;
        if (half > 0 && mode != 0) {
            lo = std::max(pos - half, 0);
            hi = std::min(pos + half, size - 1);
        }
        // Voxel shown at picture (c, r) for cut position p.
        auto voxel = [&](int c, int r, int p) {
            if (plane == 0)
                return ramp(c, r, p);
            if (plane == 1)
                return ramp(c, p, D - 1 - r);
            return ramp(p, c, D - 1 - r);
        };
        auto expected = [&](int c, int r) {
            double acc = mode == 1 ? -1e9 : mode == 2 ? 1e9 : 0.0;
            for (int p = lo; p <= hi; ++p) {
                const double val = voxel(c, r, p);
                acc = mode == 1 ? std::max(acc, val) : mode == 2 ? std::min(acc, val) : acc + val;
            }
            if (mode == 0 || mode == 3)
                acc /= (hi - lo + 1);
            return int(acc);
        };
        const SlabMode m = SlabMode(mode);
        QImage img;
        if (plane == 0)
            img = v.axialSlice(index, 127.5, 255.0, half, m);
        else if (plane == 1)
            img = v.coronalSlice(index, 127.5, 255.0, half, m);
        else
            img = v.sagittalSlice(index, 127.5, 255.0, half, m);
        const int w = plane == 2 ? H : W;
        const int h = plane == 0 ? H : D;
        compare(img, w, h, expected);
    }

    void windowing()
    {
        const MprVolume v = rampVolume();
        // Width 0: scale 1, the picture is value - centre clamped.
        compare(v.axialSlice(0, 10.0, 0.0), W, H, [](int c, int r) { return std::max(c + 10 * r - 10, 0); });
        // Only values at or above low + width reach 255: centre 20, width 10 -> low 15, 25.5 per unit.
        compare(v.axialSlice(0, 20.0, 10.0), W, H, [](int c, int r) {
            const double b = (c + 10 * r - 15) * 25.5;
            return int(std::clamp(b, 0.0, 255.0));
        });
        QVERIFY(MprVolume().axialSlice(0, 0, 1).isNull());
        QVERIFY(MprVolume().coronalSlice(0, 0, 1).isNull());
        QVERIFY(MprVolume().sagittalSlice(0, 0, 1).isNull());
    }

    void physicalAspect()
    {
        QImage coronal(512, 100, QImage::Format_Grayscale8);
        coronal.fill(7);
        const QImage scaled = MprVolume::scaleToPhysicalAspect(coronal, 0.7, 3.5);
        QCOMPARE(scaled.size(), QSize(512, 500));
        QCOMPARE(scaled.format(), QImage::Format_Grayscale8);
        QCOMPARE(scaled.pixelColor(100, 300).red(), 7);
        QCOMPARE(MprVolume::scaleToPhysicalAspect(coronal, 0.7, 0.705).size(), coronal.size());
        QCOMPARE(MprVolume::scaleToPhysicalAspect(coronal, 0.0, 3.5).size(), coronal.size());
        QCOMPARE(MprVolume::scaleToPhysicalAspect(coronal, 0.7, -1.0).size(), coronal.size());

        MprVolume v = rampVolume();
        v.spacingZ = 2.0; // coronal picture doubles in height
        const QImage c = v.coronalSlice(1, 127.5, 255.0);
        QCOMPARE(c.size(), QSize(W, 2 * D));
    }

    void obliquePlane()
    {
        render::setParallelThreadOverride(2);
        const MprVolume v = rampVolume();
        // The axial plane z = 2 as an oblique cut: p = (i, r, 2) for a 4 x 4 picture; row 3 lies
        // outside the 3 rows and stays black.
        const QImage img = v.obliqueSlice(QVector3D(1.5f, 1.5f, 2.0f), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 4, 1.0,
                                          127.5, 255.0);
        compare(img, 4, 4, [](int c, int r) { return r < H ? int(ramp(c, r, 2)) : 0; });

        // Average slab along the normal (0, 0, 1) around z = 0: only z = 0, 1, 2 lie inside.
        const QImage avg = v.obliqueSlice(QVector3D(1.5f, 1.5f, 0.0f), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 4, 1.0,
                                          127.5, 255.0, 2, SlabMode::Average);
        compare(avg, 4, 4, [](int c, int r) { return r < H ? int(ramp(c, r, 1)) : 0; });
        const QImage mip = v.obliqueSlice(QVector3D(1.5f, 1.5f, 0.0f), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 4, 1.0,
                                          127.5, 255.0, 2, SlabMode::Maximum);
        compare(mip, 4, 4, [](int c, int r) { return r < H ? int(ramp(c, r, 2)) : 0; });

        const QImage outside = v.obliqueSlice(QVector3D(100, 100, 100), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 8, 1.0,
                                              0.0, 1.0);
        compare(outside, 8, 8, [](int, int) { return 0; });
        QCOMPARE(v.obliqueSlice(QVector3D(), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 0, 1.0, 0, 1).size(), QSize(1, 1));
        const QImage none = MprVolume().obliqueSlice(QVector3D(), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 5, 1.0, 0, 1);
        compare(none, 5, 5, [](int, int) { return 0; });
    }

    // Tilted planes and slabs against a plain per-pixel point sampling: the nearest voxel of
    // centre + column * U + row * V (+ slab position * normal), outside voxels left black. Voxels
    // carry (37 x + 101 y + 53 z) mod 256, so a neighbour one voxel off along any axis shows.
    void obliqueMatchesPointSampling_data()
    {
        QTest::addColumn<QVector3D>("centre"); // millimetres
        QTest::addColumn<QVector3D>("axisU");
        QTest::addColumn<QVector3D>("axisV");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("pixelSpacing");
        QTest::addColumn<QVector3D>("spacing");
        QTest::addColumn<int>("half");
        QTest::addColumn<int>("mode");
        const QVector3D one(1, 1, 1), aniso(0.7f, 0.9f, 1.3f), mid(5.37f, 4.11f, 3.53f);
        const QQuaternion tilt = QQuaternion::fromAxisAndAngle(QVector3D(0, 0, 1), 30.0f)
            * QQuaternion::fromAxisAndAngle(QVector3D(1, 0, 0), 25.0f);
        const QVector3D tu = tilt.rotatedVector(QVector3D(1, 0, 0)), tv = tilt.rotatedVector(QVector3D(0, 1, 0));
        const QVector3D zu(0.8660254f, 0.5f, 0), zv(-0.5f, 0.8660254f, 0);
        QTest::newRow("turned about z") << mid << zu << zv << 14 << 0.8 << one << 0 << 0;
        QTest::newRow("turned twice, anisotropic") << QVector3D(4.1f, 3.3f, 4.7f) << tu << tv << 16 << 0.6 << aniso << 0 << 0;
        QTest::newRow("axes reversed") << mid << QVector3D(-1, 0, 0) << QVector3D(0, 0, -1) << 12 << 0.9 << one << 0 << 0;
        QTest::newRow("coarse pixels past the edges") << QVector3D(0.9f, 8.2f, 1.1f) << tu << tv << 9 << 1.7 << one << 0 << 0;
        QTest::newRow("fine pixels") << mid << tu << tv << 40 << 0.23 << aniso << 0 << 0;
        QTest::newRow("wholly outside") << QVector3D(60, -40, 3) << tu << tv << 10 << 1.0 << one << 0 << 0;
        QTest::newRow("maximum slab") << mid << tu << tv << 16 << 0.7 << aniso << 3 << int(SlabMode::Maximum);
        QTest::newRow("minimum slab") << mid << tu << tv << 16 << 0.7 << aniso << 3 << int(SlabMode::Minimum);
        QTest::newRow("average slab") << mid << zu << zv << 16 << 0.7 << one << 3 << int(SlabMode::Average);
        QTest::newRow("slab past the top") << QVector3D(5.2f, 4.4f, 6.1f) << tu << tv << 18 << 0.8 << one << 5
                                           << int(SlabMode::Average);
        QTest::newRow("unknown mode combines as maximum") << mid << zu << zv << 12 << 0.9 << one << 2 << 9;
    }

    void obliqueMatchesPointSampling()
    {
        QFETCH(QVector3D, centre);
        QFETCH(QVector3D, axisU);
        QFETCH(QVector3D, axisV);
        QFETCH(int, size);
        QFETCH(double, pixelSpacing);
        QFETCH(QVector3D, spacing);
        QFETCH(int, half);
        QFETCH(int, mode);
        constexpr int w = 11, h = 9, d = 7;
        MprVolume v;
        v.width = w;
        v.height = h;
        v.depth = d;
        v.spacingX = spacing.x();
        v.spacingY = spacing.y();
        v.spacingZ = spacing.z();
        v.voxels.resize(size_t(w * h * d));
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    v.voxels[size_t(x + w * (y + h * z))] = float((37 * x + 101 * y + 53 * z) % 256);

        const QVector3D n = QVector3D::crossProduct(axisU, axisV).normalized();
        const double step = std::min({v.spacingX, v.spacingY, v.spacingZ});
        const auto sample = [&](int c, int r, int j, float* out) {
            int index[3];
            const int dims[3] = {w, h, d};
            const double sp[3] = {v.spacingX, v.spacingY, v.spacingZ};
            for (int k = 0; k < 3; ++k) {
                const double mm = centre[k] + (c + 0.5 - size / 2.0) * pixelSpacing * axisU[k]
                    + (r + 0.5 - size / 2.0) * pixelSpacing * axisV[k] + j * step * n[k];
                index[k] = int(std::floor(mm / sp[k] + 0.5));
                if (index[k] < 0 || index[k] >= dims[k])
                    return false;
            }
            *out = v.voxels[size_t(index[0] + w * (index[1] + h * index[2]))];
            return true;
        };
        const auto expected = [&](int c, int r) {
            double acc = mode == int(SlabMode::Minimum) ? 1e9 : mode == int(SlabMode::Average) ? 0 : -1e9;
            int n = 0;
            float s = 0;
            for (int j = -half; j <= half; ++j) {
                if (!sample(c, r, j, &s))
                    continue;
                ++n;
                acc = mode == int(SlabMode::Minimum) ? std::min(acc, double(s))
                    : mode == int(SlabMode::Average) ? acc + s
                                                     : std::max(acc, double(s));
            }
            if (n == 0)
                return 0;
            return int(mode == int(SlabMode::Average) ? acc / n : acc);
        };
        for (int threads : {1, 3}) {
            render::setParallelThreadOverride(threads);
            const QImage img = v.obliqueSlice(centre, axisU, axisV, size, pixelSpacing, 127.5, 255.0, half,
                                              SlabMode(mode));
            compare(img, size, size, expected);
        }
    }

    void voxelReads()
    {
        const MprVolume v = rampVolume();
        QCOMPARE(v.valueAt(-1, 0, 0), 0.0f);
        QCOMPARE(v.valueAt(W, 0, 0), 0.0f);
        QCOMPARE(v.valueAt(0, 0, D), 0.0f);
        QCOMPARE(v.valueAt(3, 2, 4), ramp(3, 2, 4));
        QCOMPARE(MprVolume().valueAt(0, 0, 0), 0.0f);
        QCOMPARE(MprVolume().sampleTrilinear(0.5, 0.5, 0.5), 0.0f);

        QCOMPARE(v.sampleTrilinear(2, 1, 3), ramp(2, 1, 3));
        QCOMPARE(v.sampleTrilinear(W - 1, 1, 3), ramp(W - 1, 1, 3));
        QCOMPARE(v.sampleTrilinear(-0.5, 1, 3), ramp(0, 1, 3) / 2);
        QCOMPARE(v.sampleTrilinear(1.5, 1, 3), (ramp(1, 1, 3) + ramp(2, 1, 3)) / 2);
        QCOMPARE(v.sampleTrilinear(1e30, 0, 0), 0.0f);
    }

    void patientMapping()
    {
        MprVolume v = rampVolume();
        QVERIFY(!v.patientToVoxel(QVector3D(1, 2, 3)));
        v.hasPatientGeometry = true;
        v.origin = QVector3D(-120.5f, 30.25f, 800.0f);
        v.rowStep = QVector3D(0.7f, 0, 0);
        v.colStep = QVector3D(0, 0.7f, 0);
        v.sliceStep = QVector3D(0, 0.6f, 2.5f); // gantry tilt: not perpendicular to the rows
        for (const QVector3D& p : {QVector3D(0, 0, 0), QVector3D(3, 2, 4), QVector3D(1.25f, -0.5f, 2.75f)}) {
            const QVector3D patient = v.voxelToPatient(p.x(), p.y(), p.z());
            const auto back = v.patientToVoxel(patient);
            QVERIFY(back);
            QVERIFY2((*back - p).length() < 1e-3f, qPrintable(QStringLiteral("%1 %2 %3").arg(back->x()).arg(back->y()).arg(back->z())));
        }
        v.sliceStep = QVector3D();
        QVERIFY(!v.patientToVoxel(QVector3D(1, 2, 3)));
        QCOMPARE(MprVolume().voxelToPatient(3, 4, 5), QVector3D());
    }

    void computedVoxels()
    {
        MprVolume v = rampVolume();
        v.hasPatientGeometry = true;
        v.origin = QVector3D(1, 2, 3);
        v.sliceStep = QVector3D(0, 0, 2);
        v.spacingZ = 2.0;
        QVERIFY(!MprVolume::fromComputedVoxels(v, std::vector<float>(size_t(W * H * D - 1), 1.0f)).isValid());
        std::vector<float> voxels(size_t(W * H * D), 5.0f);
        voxels[7] = -3.0f;
        voxels[9] = 12.5f;
        const MprVolume c = MprVolume::fromComputedVoxels(v, std::move(voxels));
        QVERIFY(c.isValid());
        QCOMPARE(c.minValue, -3.0);
        QCOMPARE(c.maxValue, 12.5);
        QCOMPARE(c.spacingZ, 2.0);
        QVERIFY(c.hasPatientGeometry);
        QCOMPARE(c.origin, v.origin);
        QCOMPARE(c.sliceStep, v.sliceStep);
    }
};

QW_TEST_CLASS(RenderMprSliceTest)
#include "tst_mpr_slices.moc"
