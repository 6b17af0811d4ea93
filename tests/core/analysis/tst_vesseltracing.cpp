#include "support/StenosedVessel.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"

#include "analysis/VesselTracing.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>

using fixtures::Point3;

namespace {

double distanceToLine(const Point3& p, const Point3& a, const Point3& b)
{
    const Point3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point3 ap{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double t = (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2;
    const Point3 d{ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double distance(const Point3& a, const Point3& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A slightly oblique 3 mm tube in 1 mm voxels; origin away from 0 to exercise the geometry.
const fixtures::VesselVolumePlan kPlan{40, 40, 60, {1.0, 1.0, 1.0}, {-20.0, -20.0, 100.0}, -1000.0f};
const Point3 kTubeFrom{-2.0, 1.0, 108.0};
const Point3 kTubeTo{4.0, -3.0, 150.0};

// The aorta-like phantom: 25 mm, bent, 52 degrees off z, 50 % by diameter at 55 mm of 110 mm,
// bone 4 mm beside it; 0.7 x 0.9 x 1.25 mm voxels. Built once.
const fixtures::StenosedVessel& aorta()
{
    static const fixtures::StenosedVessel vessel = fixtures::stenosedVessel();
    return vessel;
}

// "Построена 21 точка", "Построено 24 точки", "Построено 25 точек".
QString builtText(int n)
{
    if (n % 10 == 1 && n % 100 != 11)
        return QStringLiteral("Построена %1 точка").arg(n);
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14))
        return QStringLiteral("Построено %1 точки").arg(n);
    return QStringLiteral("Построено %1 точек").arg(n);
}

const QString kLumenLost = QStringLiteral("просвет потерян (сосуд закончился, окклюзия или слабый контраст)");

const QString kTooFarFromLumen = QStringLiteral(
    "Рядом с точкой клика нет контрастированного просвета (плотность в точке %1 HU) — возможно, клик попал на кость или в мягкие ткани. Кликните внутри просвета сосуда.");

} // namespace

class AnalysisVesselTracingTest : public QObject {
    Q_OBJECT

private slots:
    void tracesStraightTubeAlongItsAxis()
    {
        const auto volume = fixtures::vesselTubeVolume(kPlan, kTubeFrom, kTubeTo, 3.0);
        // A click 1 mm off the axis, a third of the way along.
        const Point3 click{kTubeFrom[0] + 2.0 + 1.0, kTubeFrom[1] - 4.0 / 3.0, kTubeFrom[2] + 14.0};
        const analysis::VesselTraceResult r = analysis::traceVesselFromClick(volume, click);
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(!r.stoppedAtBranch);
        QVERIFY(r.points.size() >= 2);
        QCOMPARE(r.message, builtText(int(r.points.size()))
                                + QStringLiteral(". Результат нужно визуально проверить и при необходимости скорректировать вручную. Причина остановки: вверху — %1; внизу — %1.")
                                      .arg(kLumenLost));
        for (const Point3& p : r.points)
            QVERIFY2(distanceToLine(p, kTubeFrom, kTubeTo) < 1.0, qPrintable(QString::number(distanceToLine(p, kTubeFrom, kTubeTo))));
        for (int i = 1; i < r.points.size(); ++i)
            QVERIFY(distance(r.points[i], r.points[i - 1]) <= 20.0 + 1e-9);
        // Both ends reached, in either order.
        const Point3& a = r.points.first();
        const Point3& b = r.points.last();
        const double ends = std::min(distance(a, kTubeFrom) + distance(b, kTubeTo),
                                     distance(a, kTubeTo) + distance(b, kTubeFrom));
        QVERIFY2(ends < 8.0, qPrintable(QString::number(ends)));
        QVERIFY(r.windowWidth >= 350.0);
        QVERIFY(std::isfinite(r.windowCenter));
    }

    void tracksThroughNarrowing_data()
    {
        QTest::addColumn<double>("clickAtMm");
        QTest::newRow("clicked above the narrowing") << 25.0;
        QTest::newRow("clicked below the narrowing") << 85.0;
    }

    void tracksThroughNarrowing()
    {
        QFETCH(double, clickAtMm);
        const fixtures::StenosedVessel& v = aorta();
        // A click 3 mm off the axis, towards the bone.
        Point3 click = v.pointAt(clickAtMm);
        for (int a = 0; a < 3; ++a)
            click[size_t(a)] += 3.0 * v.boneSide[size_t(a)];
        const analysis::VesselTraceResult r = analysis::traceVesselFromClick(v.volume, click);
        QVERIFY2(r.ok, qPrintable(r.message));
        double first = 1e9, last = -1e9;
        for (const Point3& p : r.points) {
            double off = 0.0;
            const double s = v.arcLengthOf(p, &off);
            QVERIFY2(off < 3.0, qPrintable(QStringLiteral("%1 mm off the axis at %2 mm").arg(off).arg(s)));
            first = std::min(first, s);
            last = std::max(last, s);
        }
        // Both ends of the vessel are reached, across the narrowing at 50..60 mm.
        QVERIFY2(first < 10.0 && last > 100.0, qPrintable(QStringLiteral("%1 … %2 mm").arg(first).arg(last)));
        // Each end says why it stopped: the vessel ends there.
        QCOMPARE(r.message, builtText(int(r.points.size()))
                                + QStringLiteral(". Результат нужно визуально проверить и при необходимости скорректировать вручную. Причина остановки: вверху — %1; внизу — %1.")
                                      .arg(kLumenLost));
    }

    void stopsAtBranch()
    {
        fixtures::VesselVolumePlan plan{48, 40, 64, {0.5, 0.5, 0.5}, {-12.0, -10.0, 0.0}, -1000.0f};
        // Trunk of radius 4 along z up to z = 16; two arms of radius 2 start 2.5 mm beside the axis.
        const auto volume = fixtures::vesselYVolume(plan, {0.0, 0.0, 2.0}, 16.0, 4.0, 2.0, 2.5, 25.0, 14.0);
        const analysis::VesselTraceResult r = analysis::traceVesselFromClick(volume, {0.5, 0.0, 8.0});
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(r.stoppedAtBranch);
        QCOMPARE(r.message, builtText(int(r.points.size()))
                                + QStringLiteral(". Трассировка остановлена на развилке сосуда с одной из сторон — продолжение можно добавить Ctrl+кликом у конца кривой в нужной ветви. Причина остановки: вверху — развилка сосуда; внизу — %1.")
                                      .arg(kLumenLost));
        double highest = -1e9;
        for (const Point3& p : r.points)
            highest = std::max(highest, p[2]);
        QVERIFY2(highest > 12.0 && highest < 17.5, qPrintable(QString::number(highest)));
    }

    void clickWithoutContrast_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("density");
        QTest::newRow("air beside the tube") << 0 << QStringLiteral("-1000");
        QTest::newRow("bone") << 1 << QStringLiteral("1500");
        QTest::newRow("volume without contrast") << 2 << QStringLiteral("40");
        QTest::newRow("tiny vessel") << 3 << QStringLiteral("300");
    }

    void clickWithoutContrast()
    {
        QFETCH(int, kind);
        QFETCH(QString, density);
        fixtures::VesselVolumePlan plan = kPlan;
        if (kind == 2)
            plan.background = 40.0f;
        auto volume = kind == 3 ? fixtures::vesselBaseVolume(plan)
                                : fixtures::vesselTubeVolume(plan, kTubeFrom, kTubeTo, 3.0);
        Point3 click{-12.0, 10.0, 130.0};
        if (kind == 1)
            fixtures::paintVesselBox(volume, {-16, 6, 126}, {-8, 14, 134}, 1500.0f);
        if (kind == 3) // a one-voxel speck of contrast: 8 grid points in range, fewer than 10
            fixtures::paintVesselBox(volume, click, click, 300.0f);
        const analysis::VesselTraceResult r = analysis::traceVesselFromClick(volume, click);
        QVERIFY(!r.ok);
        QVERIFY(r.points.isEmpty());
        QCOMPARE(r.message, kTooFarFromLumen.arg(density));
        QCOMPARE(r.windowWidth, 0.0);
    }

    void volumeAndClickChecks()
    {
        QCOMPARE(analysis::traceVesselFromClick(render::FusionVolume(), {0, 0, 0}).message,
                 QStringLiteral("Объём не построен."));
        const auto volume = fixtures::vesselTubeVolume(kPlan, kTubeFrom, kTubeTo, 3.0);
        QCOMPARE(analysis::traceVesselFromClick(volume, {0.0, 0.0, 300.0}).message,
                 QStringLiteral("Точка клика вне объёма."));
        auto flat = volume;
        flat.geometry.spacing[2] = 0.0;
        QCOMPARE(analysis::traceVesselFromClick(flat, {1.0, -1.0, 130.0}).message,
                 QStringLiteral("Точка клика вне объёма."));
    }

    void shortVesselIsReported()
    {
        // A 7 mm long stub: both start centres are found, but the path stays short.
        const auto volume = fixtures::vesselTubeVolume(kPlan, {0.0, 0.0, 127.0}, {0.0, 0.0, 134.0}, 3.0);
        const analysis::VesselTraceResult r = analysis::traceVesselFromClick(volume, {0.0, 0.0, 130.0});
        QVERIFY(!r.ok);
        const QRegularExpression pattern(QStringLiteral(
            "^Построенный путь слишком короткий \\(([0-9]) точек\\) — вероятно, слабый контраст или сосуд быстро теряется\\. Попробуйте кликнуть в более контрастном участке\\.$"));
        const auto match = pattern.match(r.message);
        QVERIFY2(match.hasMatch(), qPrintable(r.message));
        QVERIFY(match.captured(1).toInt() <= 4);
    }

    void lumenRangeFollowsReference_data()
    {
        QTest::addColumn<double>("reference");
        QTest::addColumn<bool>("found");
        // The tube is 300 HU; the range is ref ± max(|ref| / 4, 50) within 100 … 700, ends inclusive.
        QTest::newRow("300") << 300.0 << true;
        QTest::newRow("250: 187.5 … 312.5") << 250.0 << true;
        QTest::newRow("400: 300 … 500") << 400.0 << true;
        QTest::newRow("401: 300.75 … 501.25") << 401.0 << false;
        QTest::newRow("600: 450 … 700") << 600.0 << false;
        QTest::newRow("700: 525 … 700") << 700.0 << false;
        QTest::newRow("150: 100 … 200") << 150.0 << false;
        QTest::newRow("100: 100 … 150") << 100.0 << false;
    }

    void lumenRangeFollowsReference()
    {
        QFETCH(double, reference);
        QFETCH(bool, found);
        const auto volume = fixtures::vesselTubeVolume(kPlan, kTubeFrom, kTubeTo, 3.0);
        const Point3 start{1.0, -1.0, 129.0}; // on the axis
        const analysis::VesselTraceResult r = analysis::traceVesselPath(volume, start, {2.0, -1.0, 135.0}, reference);
        QCOMPARE(r.ok, found);
        if (!found)
            QCOMPARE(r.message, QStringLiteral("Не нашли просвет сосуда рядом с точкой клика — кликните точнее внутри контрастированного просвета."));
    }

    void leavingTheVolumeEndsOneSide()
    {
        // The tube runs out through the top face; the trace still follows it down to its lower end.
        const auto volume = fixtures::vesselTubeVolume(kPlan, {0.0, 0.0, 120.0}, {0.0, 0.0, 170.0}, 3.0);
        const analysis::VesselTraceResult r = analysis::traceVesselFromClick(volume, {0.0, 0.0, 140.0});
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(!r.stoppedAtBranch);
        double low = 1e9, high = -1e9;
        for (const Point3& p : r.points) {
            low = std::min(low, p[2]);
            high = std::max(high, p[2]);
        }
        QVERIFY2(low < 124.0 && high > 153.0 && high <= 159.0, qPrintable(QString("%1 %2").arg(low).arg(high)));
        QVERIFY2(r.message.endsWith(QStringLiteral("Причина остановки: вверху — край объёма; внизу — %1.").arg(kLumenLost)),
                 qPrintable(r.message));
    }

    void nearestVoxelLookups_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<float>("value");
        // Ramp of 10 per voxel along x over 4 voxels; halves round away from zero.
        QTest::newRow("centre") << 2.0 << 20.0f;
        QTest::newRow("half up") << 1.5 << 20.0f;
        QTest::newRow("just below half") << 1.49 << 10.0f;
        QTest::newRow("-0.4") << -0.4 << 0.0f;
        QTest::newRow("-0.5 rounds to -1") << -0.5 << -3000.0f;
        QTest::newRow("3.5 rounds to 4") << 3.5 << -3000.0f;
        QTest::newRow("far away") << 1e30 << -3000.0f;
        QTest::newRow("nan") << std::nan("") << -3000.0f;
    }

    void nearestVoxelLookups()
    {
        QFETCH(double, x);
        QFETCH(float, value);
        const auto ramp = fixtures::vesselRampVolume({4, 2, 2, {2.0, 1.0, 1.0}, {10.0, 0.0, 0.0}, 0.0f}, 10.0, 0.0, 0.0);
        QCOMPARE(ramp.nearestVoxelValue(x, 1.0, 1.0), value);
        QCOMPARE(ramp.nearestVoxelValueAt({10.0 + 2.0 * x, 1.0, 1.0}), value);
        auto flat = ramp;
        flat.geometry.spacing[1] = 0.0;
        QCOMPARE(flat.nearestVoxelValueAt({10.0 + 2.0 * x, 1.0, 1.0}), -3000.0f);
    }

    void pathWithoutLumenAtStart()
    {
        const auto volume = fixtures::vesselTubeVolume(kPlan, kTubeFrom, kTubeTo, 3.0);
        // Far from the tube: no lumen pixel near the centre of the first cross-section.
        const analysis::VesselTraceResult r = analysis::traceVesselPath(volume, {-12, 10, 130}, {-12, 10, 133}, 300.0);
        QCOMPARE(r.message, QStringLiteral("Не нашли просвет сосуда рядом с точкой клика — кликните точнее внутри контрастированного просвета."));
        // No volume to cut: the first cross-section cannot be sampled.
        QCOMPARE(analysis::traceVesselPath(render::FusionVolume(), {0, 0, 0}, {0, 0, 3}, 300.0).message,
                 QStringLiteral("Не удалось построить сечение в точке клика."));
    }
};

QW_TEST_CLASS(AnalysisVesselTracingTest)
#include "tst_vesseltracing.moc"
