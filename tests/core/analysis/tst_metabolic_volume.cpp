#include "analysis/MetabolicTumourVolume.h"
#include "support/SuvSpherePhantom.h"
#include "support/TestMain.h"

#include <QTest>

#include <cmath>

using namespace analysis;

namespace {

// Cores from the smallest sphere to the largest; shells at half, background 1.
const double kCores[6] = {16.0, 12.0, 10.0, 8.0, 6.0, 4.0};

SuvGrid gridOf(const fixtures::SuvPhantom& p)
{
    SuvGrid g;
    g.values = p.values.data();
    for (int a = 0; a < 3; ++a) {
        g.dims[a] = p.dims[a];
        g.spacing[a] = p.spacing[a];
    }
    return g;
}

// A sphere VOI 6 mm wider than the sphere, seeded at its hottest voxel.
MtvLesionInput lesionAround(const fixtures::SuvPhantom& p, int sphere)
{
    MtvLesionInput in;
    in.voi = sphereVoi(gridOf(p), p.centreVoxel(sphere, 0), p.centreVoxel(sphere, 1), p.centreVoxel(sphere, 2),
                       p.spheres[size_t(sphere)].diameterMm / 2.0 + 6.0);
    return in;
}

// Voxel centres within r mm of the sphere's centre, and their summed values.
struct Count {
    int64_t voxels = 0;
    double sum = 0.0;
};
Count countWithin(const fixtures::SuvPhantom& p, int sphere, double r)
{
    Count c;
    for (int z = 0; z < p.dims[2]; ++z)
        for (int y = 0; y < p.dims[1]; ++y)
            for (int x = 0; x < p.dims[0]; ++x)
                if (p.distanceMm(sphere, x, y, z) <= r) {
                    ++c.voxels;
                    c.sum += p.values[(size_t(z) * p.dims[1] + y) * p.dims[0] + x];
                }
    return c;
}

} // namespace

class TestMetabolicVolume : public QObject {
    Q_OBJECT

private slots:
    void nemaSpheres_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("value");
        // Per sphere, smallest first: W the whole sphere is taken, C its core alone.
        QTest::addColumn<QString>("parts");
        QTest::newRow("SUV 2.5: the largest sphere's shell (2.0) is left") << int(MtvThreshold::FixedSuv) << 2.5
                                                                           << QStringLiteral("WWWWWC");
        QTest::newRow("SUV 4.0: shells of 3.0 and 2.0 are left") << int(MtvThreshold::FixedSuv) << 4.0
                                                                 << QStringLiteral("WWWWCC");
        QTest::newRow("41 % of SUVmax: every shell (50 %) is taken") << int(MtvThreshold::PercentOfMax) << 41.0
                                                                     << QStringLiteral("WWWWWW");
        QTest::newRow("60 % of SUVmax: cores alone") << int(MtvThreshold::PercentOfMax) << 60.0
                                                     << QStringLiteral("CCCCCC");
    }
    void nemaSpheres()
    {
        QFETCH(int, mode);
        QFETCH(double, value);
        QFETCH(QString, parts);
        const fixtures::SuvPhantom p = fixtures::nemaSpherePhantom(kCores);
        std::vector<MtvLesionInput> lesions;
        for (int i = 0; i < 6; ++i) {
            // The phantom is fair: every core holds voxels, so each VOI's hottest is the core's value.
            QVERIFY(countWithin(p, i, fixtures::kNemaDiametersMm[i] / 4.0).voxels > 0);
            lesions.push_back(lesionAround(p, i));
        }
        MtvOptions options;
        options.mode = MtvThreshold(mode);
        options.value = value;
        const MtvResult result = metabolicTumourVolume(gridOf(p), lesions, options);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.lesions.size(), size_t(6));
        const double voxelMl = 2.0 * 2.6 * 3.27 / 1000.0;
        double tmtv = 0.0, tlg = 0.0;
        for (int i = 0; i < 6; ++i) {
            const MtvLesion& l = result.lesions[size_t(i)];
            const QByteArray where = QByteArray::number(fixtures::kNemaDiametersMm[i]) + " mm";
            QVERIFY2(l.problem.isEmpty(), qPrintable(l.problem));
            const double radius = fixtures::kNemaDiametersMm[i] / 2.0;
            const bool whole = parts[i] == QLatin1Char('W');
            const Count truth = countWithin(p, i, whole ? radius : radius / 2.0);
            QVERIFY2(l.voxelCount == truth.voxels, where.constData());
            QCOMPARE(int64_t(l.voxels.size()), truth.voxels);
            QVERIFY(std::is_sorted(l.voxels.begin(), l.voxels.end()));
            QVERIFY(qFuzzyCompare(l.volumeMl, truth.voxels * voxelMl));
            QCOMPARE(l.suvMax, kCores[i]);
            QVERIFY2(std::abs(l.suvMean - truth.sum / truth.voxels) < 1e-9, where.constData());
            QVERIFY(std::abs(l.tlg - l.suvMean * l.volumeMl) < 1e-9);
            const double expectedThreshold = mode == int(MtvThreshold::FixedSuv) ? value : kCores[i] * value / 100.0;
            QVERIFY(std::abs(l.threshold - expectedThreshold) < 1e-9);
            // The hottest voxel lies in the core.
            QVERIFY(p.distanceMm(i, l.hottest[0], l.hottest[1], l.hottest[2]) <= radius / 2.0);
            if (whole && fixtures::kNemaDiametersMm[i] >= 17.0) {
                // Against the sphere's own volume: voxel centres inside give it within 5 % once
                // the sphere spans several voxels.
                const double formula = 4.0 / 3.0 * std::acos(-1.0) * radius * radius * radius / 1000.0;
                QVERIFY2(std::abs(l.volumeMl - formula) / formula < 0.05,
                         qPrintable(QStringLiteral("%1 mm: %2 ml against %3 ml")
                                        .arg(fixtures::kNemaDiametersMm[i])
                                        .arg(l.volumeMl)
                                        .arg(formula)));
            }
            tmtv += l.volumeMl;
            tlg += l.tlg;
        }
        QVERIFY(std::abs(result.tmtvMl - tmtv) < 1e-9);
        QVERIFY(std::abs(result.totalTlg - tlg) < 1e-9);

        // One thread gives what many give.
        options.threads = 1;
        const MtvResult single = metabolicTumourVolume(gridOf(p), lesions, options);
        for (int i = 0; i < 6; ++i)
            QVERIFY(single.lesions[size_t(i)].voxels == result.lesions[size_t(i)].voxels);
        QCOMPARE(single.totalTlg, result.totalTlg);
    }

    // Corner contact joins voxels; a one-voxel gap of background does not.
    void twentySixNeighbours()
    {
        const int dims[3] = {12, 12, 12};
        const double spacing[3] = {1.5, 2.0, 2.5};
        fixtures::SuvPhantom p = fixtures::suvSpherePhantom(dims, spacing, 1.0, {});
        auto at = [&p](int x, int y, int z) -> float& { return p.values[(size_t(z) * 12 + y) * 12 + x]; };
        for (int i = 1; i <= 6; ++i)
            at(i, i, i) = 5.0f; // a diagonal chain, each voxel touching the next by a corner only
        at(8, 8, 8) = 5.0f;     // (7, 7, 7) between is background: not reached
        at(6, 1, 1) = 9.0f;     // apart from everything
        std::vector<MtvLesionInput> lesions(2);
        lesions[0].voi = boxVoi(0, 0, 0, 11, 11, 11);
        lesions[0].hasSeed = true;
        lesions[0].seed[0] = lesions[0].seed[1] = lesions[0].seed[2] = 1;
        lesions[1].voi = boxVoi(0, 0, 0, 11, 11, 11); // no seed: the hottest voxel
        MtvOptions options;
        options.value = 2.5;
        const MtvResult r = metabolicTumourVolume(gridOf(p), lesions, options);
        QVERIFY(r.ok());
        QCOMPARE(r.lesions[0].voxelCount, int64_t(6));
        QCOMPARE(r.lesions[0].suvMax, 5.0);
        QCOMPARE(r.lesions[1].voxelCount, int64_t(1));
        QCOMPARE(r.lesions[1].hottest[0], 6);
        QCOMPARE(r.lesions[1].hottest[1], 1);
        QCOMPARE(r.totalVoxels, int64_t(7));
        QVERIFY(std::abs(r.tmtvMl - 7 * 1.5 * 2.0 * 2.5 / 1000.0) < 1e-12);
        QVERIFY(std::abs(r.totalTlg - (6 * 5.0 + 9.0) * 1.5 * 2.0 * 2.5 / 1000.0) < 1e-12);
    }

    // A VOI through the middle of a sphere keeps the region on its side; overlapping VOIs count
    // their shared voxels once in TMTV and total TLG.
    void voiLimitsAndOverlap()
    {
        const fixtures::SuvPhantom p = fixtures::nemaSpherePhantom(kCores);
        const int sphere = 5; // 37 mm
        const int cx = int(std::floor(p.centreVoxel(sphere, 0)));
        std::vector<MtvLesionInput> lesions(2);
        lesions[0].voi = boxVoi(0, 0, 0, cx, p.dims[1] - 1, p.dims[2] - 1);
        lesions[0].voi.lo[1] = int(p.centreVoxel(sphere, 1)) - 15;
        lesions[0].voi.hi[1] = int(p.centreVoxel(sphere, 1)) + 15;
        lesions[1].voi = lesions[0].voi;
        lesions[1].voi.lo[0] = cx - 2;
        lesions[1].voi.hi[0] = p.dims[0] - 1;
        // The 28 mm sphere, hotter, shares the left box: both grow from this sphere's centre.
        for (MtvLesionInput& l : lesions) {
            l.hasSeed = true;
            l.seed[0] = cx;
            l.seed[1] = int(std::round(p.centreVoxel(sphere, 1)));
            l.seed[2] = int(std::round(p.centreVoxel(sphere, 2)));
        }
        MtvOptions options;
        options.value = 1.5; // the whole sphere, shell 2.0 included
        const MtvResult r = metabolicTumourVolume(gridOf(p), lesions, options);
        QVERIFY(r.ok());
        int64_t left = 0, right = 0, shared = 0;
        double total = 0.0;
        for (int z = 0; z < p.dims[2]; ++z)
            for (int y = 0; y < p.dims[1]; ++y)
                for (int x = 0; x < p.dims[0]; ++x)
                    if (p.distanceMm(sphere, x, y, z) <= 18.5) {
                        left += x <= cx;
                        right += x >= cx - 2;
                        shared += x >= cx - 2 && x <= cx;
                        total += p.values[(size_t(z) * p.dims[1] + y) * p.dims[0] + x];
                    }
        QCOMPARE(r.lesions[0].voxelCount, left);
        QCOMPARE(r.lesions[1].voxelCount, right);
        QCOMPARE(r.totalVoxels, left + right - shared);
        const double voxelMl = 2.0 * 2.6 * 3.27 / 1000.0;
        QVERIFY(std::abs(r.tmtvMl - (left + right - shared) * voxelMl) < 1e-9);
        QVERIFY(std::abs(r.totalTlg - total * voxelMl) < 1e-9);
        QVERIFY(r.totalTlg < r.lesions[0].tlg + r.lesions[1].tlg);
    }

    void emptyLesionsAndRefusals()
    {
        const fixtures::SuvPhantom p = fixtures::nemaSpherePhantom(kCores);
        std::vector<MtvLesionInput> lesions(3);
        lesions[0] = lesionAround(p, 0);
        lesions[0].hasSeed = true; // a background voxel inside the VOI
        lesions[0].seed[0] = int(lesions[0].voi.lo[0]) + 1;
        lesions[0].seed[1] = int(std::round(p.centreVoxel(0, 1)));
        lesions[0].seed[2] = int(std::round(p.centreVoxel(0, 2)));
        lesions[1].voi = boxVoi(200, 200, 200, 210, 210, 210);
        lesions[2] = lesionAround(p, 3);
        MtvOptions options;
        options.value = 2.5;
        MtvResult r = metabolicTumourVolume(gridOf(p), lesions, options);
        QVERIFY(r.ok());
        QCOMPARE(r.lesions[0].problem, QStringLiteral("В точке роста SUV 1.00 ниже порога 2.50"));
        QCOMPARE(r.lesions[0].voxelCount, int64_t(0));
        QCOMPARE(r.lesions[1].problem, QStringLiteral("VOI лежит вне объёма"));
        QVERIFY(r.lesions[2].problem.isEmpty());
        QCOMPARE(r.totalVoxels, r.lesions[2].voxelCount);

        options.value = 20.0; // hotter than anything
        r = metabolicTumourVolume(gridOf(p), {lesionAround(p, 3)}, options);
        QCOMPARE(r.lesions[0].problem, QStringLiteral("В VOI нет вокселей с SUV не ниже 20.00"));
        QCOMPARE(r.tmtvMl, 0.0);

        options.value = 0.0;
        QCOMPARE(metabolicTumourVolume(gridOf(p), lesions, options).error,
                 QStringLiteral("Порог SUV должен быть больше нуля"));
        options.mode = MtvThreshold::PercentOfMax;
        options.value = 120.0;
        QCOMPARE(metabolicTumourVolume(gridOf(p), lesions, options).error,
                 QStringLiteral("Доля от SUVmax должна быть больше 0 и не больше 100 %"));
        SuvGrid flat = gridOf(p);
        flat.spacing[2] = 0.0;
        options.value = 41.0;
        QCOMPARE(metabolicTumourVolume(flat, lesions, options).error,
                 QStringLiteral("Нет объёма SUV с размерами и шагом вокселей"));
    }

    void stopFlag()
    {
        const fixtures::SuvPhantom p = fixtures::nemaSpherePhantom(kCores);
        std::vector<MtvLesionInput> lesions;
        for (int i = 0; i < 6; ++i)
            lesions.push_back(lesionAround(p, i));
        const std::atomic_bool raised{true};
        const MtvResult r = metabolicTumourVolume(gridOf(p), lesions, MtvOptions(), &raised);
        QVERIFY(r.cancelled);
        QVERIFY(!r.ok());
        QCOMPARE(r.tmtvMl, 0.0);
    }
};

QW_TEST_CLASS(TestMetabolicVolume)
#include "tst_metabolic_volume.moc"
