#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "analysis/CalciumScoring.h"
#include "analysis/HematomaVolume.h"
#include "analysis/RunGroups.h"
#include "analysis/StoneMeasures.h"
#include "calc/CardiacCalc.h"
#include "db/InstanceRow.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace analysis;

Q_DECLARE_METATYPE(analysis::SearchRegion)

namespace {

render::RawPixelSampler frame(int w, int h, const std::function<double(int, int)>& value)
{
    render::RawPixelSampler s;
    s.loaded = true;
    s.width = w;
    s.height = h;
    s.values.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.values[size_t(y) * size_t(w) + size_t(x)] = value(x, y);
    return s;
}

SearchRegion ellipse(const QRectF& r, const QString& tag = QString())
{
    return {true, {r.topLeft(), r.bottomRight()}, tag};
}

SearchRegion box(const QRectF& r, const QString& tag = QString())
{
    return {false, {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}, tag};
}

QList<db::InstanceRow> readRows(const QStringList& files) { return testsupport::archiveRows(files); }

// Runs a numpy/scipy reference over files and returns its standard output.
QString reference(const QString& script, const QStringList& args)
{
    bool ok = false;
    const QString out = testsupport::runTool(QStringLiteral("/usr/bin/python3"),
                                             QStringList{QStringLiteral("-c"), script} + args, &ok, 120000);
    return ok ? out : QString();
}

const char* const kPixels = R"(
import sys, pydicom, numpy as np
def hu(path):
    d = pydicom.dcmread(path)
    return d.pixel_array.astype(np.float64) * float(getattr(d, 'RescaleSlope', 1)) + float(getattr(d, 'RescaleIntercept', 0))
)";

// Calcium phantom: 0.5 mm pixels; on a calcified slice lesions of 1.0 mm² at 450 HU, 0.75 mm²
// at 500 HU, 2.0 mm² at 250 HU, and 3.0 mm² at exactly 130 HU in a 129.9 HU rim (stored ×10).
int calciumStored(int x, int y)
{
    if (x >= 10 && x <= 11 && y >= 10 && y <= 11)
        return 4500;
    if (x >= 20 && x <= 22 && y == 10)
        return 5000;
    if (x >= 10 && x <= 13 && y >= 30 && y <= 31)
        return 2500;
    if (x >= 30 && x <= 33 && y >= 30 && y <= 32)
        return 1300;
    if (x >= 29 && x <= 34 && y >= 29 && y <= 33)
        return 1299;
    return 400;
}

QStringList writeCalcium(const QString& dir, double step, int slices, const QList<int>& calcified)
{
    fixtures::SeriesPlan plan;
    plan.rows = plan.columns = 48;
    plan.rowSpacing = plan.columnSpacing = 0.5;
    plan.slices = slices;
    plan.sliceSpacing = step;
    plan.sliceThickness = step;
    plan.rescaleSlope = 0.1;
    plan.pixel = [calcified](int x, int y, int z) { return calcified.contains(z) ? calciumStored(x, y) : 400; };
    return fixtures::writeSeries(dir, plan).files;
}

} // namespace

class LesionAnalysisTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void initTestCase()
    {
        testsupport::initTestEnvironment();
        QVERIFY(tmp.isValid());
    }

    // The published rules on 3 mm slices: 4 + 0 + 4 + 3 = 11, "лёгкий (11-100)"; a 1.5 mm
    // reconstruction of the same calcium scores the same; scipy finds the same lesions.
    void agatstonOnThreeAndOneAndHalfMm()
    {
        const QRectF all(2, 2, 44, 44);
        struct Case {
            double step;
            int slices;
            QList<int> calcified;
        };
        for (const Case& c : {Case{3.0, 3, {1}}, Case{1.5, 6, {2, 3}}}) {
            const QString dir = tmp.filePath(QStringLiteral("ca%1").arg(c.step));
            const QList<db::InstanceRow> rows = readRows(writeCalcium(dir, c.step, c.slices, c.calcified));
            QCOMPARE(sliceStepMm(rows), c.step);
            QList<CalciumSlice> slices;
            for (int i = 0; i < rows.size(); ++i)
                slices << calciumOnSlice(rows[i], {ellipse(all, QStringLiteral("LAD"))}, i);
            const CalciumScore score = sumCalcium(slices, sliceStepMm(rows));
            QCOMPARE(score.lesionCount, 3);
            QCOMPARE(score.regionCount, c.slices);
            QVERIFY2(std::abs(score.total - 11.0) < 1e-9, qPrintable(QString::number(score.total)));
            QCOMPARE(radiocalc::coronaryCalciumInterpretRisk(score.total), QStringLiteral("лёгкий (11-100)"));
        }

        const QString file = tmp.filePath(QStringLiteral("ca3/IM0002.dcm"));
        QVERIFY(QFile::exists(file));
        render::RawPixelSampler sampler;
        QVERIFY(sampler.load(file, 0));
        QStringList ours;
        for (const CoronaryLesion& l : coronaryLesionsOnSlice(sampler, {ellipse(all)}, 0.25))
            ours << QStringLiteral("%1 %2").arg(l.areaMm2, 0, 'f', 2).arg(l.maxHu, 0, 'f', 1);
        ours.sort();
        const QString script = QString::fromLatin1(kPixels) + QStringLiteral(R"(
from scipy import ndimage
v = hu(sys.argv[1])
yy, xx = np.mgrid[0:v.shape[0], 0:v.shape[1]]
cx, cy, rx, ry = 24.0, 24.0, 22.0, 22.0
inside = ((xx - cx) / rx) ** 2 + ((yy - cy) / ry) ** 2 <= 1.0
labels, n = ndimage.label(inside & (v >= 130.0))
out = []
for k in range(1, n + 1):
    area = (labels == k).sum() * 0.25
    if area >= 1.0:
        out.append('%.2f %.1f' % (area, v[labels == k].max()))
print('\n'.join(sorted(out)))
)");
        const QString theirs = reference(script, {file}).trimmed();
        QVERIFY2(!theirs.isEmpty(), "numpy/scipy/pydicom reference did not run");
        QCOMPARE(ours.join(QLatin1Char('\n')), theirs);
    }

    // Four plaques counted as four at 3 mm and at 1.5 mm: the pieces of a plaque on neighbouring
    // slices join, two plaques in one column with a gap between them do not, nor do pieces of
    // different arteries; the score is the same at both steps. 0.7 × 0.9 mm pixels.
    void plaquesCountedAcrossSlices_data()
    {
        QTest::addColumn<double>("step");
        QTest::newRow("3 mm") << 3.0;
        QTest::newRow("1.5 mm") << 1.5;
    }
    void plaquesCountedAcrossSlices()
    {
        QFETCH(double, step);
        // Plaques of 4 × 4 pixels at 250 HU, by their z range (mm from the first slice's edge):
        // A [0, 6) and D [12, 18) in one column, B [0, 6), C [3, 15) on the right; C steps one
        // pixel sideways every 3 mm and stays joined.
        struct Plaque {
            int x, y;
            double z0, z1;
            int drift;
        };
        const QList<Plaque> plaques{{8, 10, 0, 6, 0}, {8, 10, 12, 18, 0}, {30, 8, 0, 6, 0}, {30, 30, 3, 15, 1}};
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 48;
        plan.rowSpacing = 0.9;
        plan.columnSpacing = 0.7;
        plan.slices = int(std::lround(18.0 / step));
        plan.sliceSpacing = plan.sliceThickness = step;
        plan.pixel = [step, plaques](int x, int y, int k) {
            const double z = (k + 0.5) * step;
            for (const Plaque& p : plaques) {
                const int dx = p.drift * int(std::floor(z / 3.0));
                if (z >= p.z0 && z < p.z1 && x >= p.x + dx && x < p.x + dx + 4 && y >= p.y && y < p.y + 4)
                    return 250;
            }
            return 40;
        };
        const QList<db::InstanceRow> rows =
            readRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("plaques%1").arg(step)), plan).files);
        QCOMPARE(rows.size(), plan.slices);
        QList<CalciumSlice> slices;
        for (int i = 0; i < rows.size(); ++i)
            slices << calciumOnSlice(rows[i], {box(QRectF(0, 0, 24, 48), QStringLiteral("LAD")),
                                               box(QRectF(24, 0, 24, 48), QStringLiteral("RCA"))}, i);
        const CalciumScore score = sumCalcium(slices, sliceStepMm(rows));
        QCOMPARE(score.lesionCount, 4);
        QCOMPARE(score.count.value(QStringLiteral("LAD")), 2);
        QCOMPARE(score.count.value(QStringLiteral("RCA")), 2);
        // Ten 3 mm pieces of 16 × 0.63 mm² at weight 2.
        QVERIFY2(std::abs(score.total - 10 * 16 * 0.63 * 2) < 1e-6, qPrintable(QString::number(score.total)));

        // The same pieces tagged by artery per slice: one plaque drawn as LAD on one slice and RCA
        // on the next stays two lesions.
        QList<CalciumSlice> split = slices;
        for (CalciumSlice& slice : split)
            for (CoronaryLesion& l : slice.lesions)
                if (slice.sliceIndex == 0 && l.tag == QStringLiteral("RCA"))
                    l.tag = QStringLiteral("LCX");
        QCOMPARE(sumCalcium(split, sliceStepMm(rows)).lesionCount, 5);
    }

    // Overlapping regions count a lesion once, for the first region holding part of it; a group
    // under 1 mm² is neither counted nor kept; exactly 1 mm² is.
    void overlappingRegionsCountOnce()
    {
        const auto s = frame(48, 48, [](int x, int y) { return calciumStored(x, y) / 10.0; });
        const SliceRegions regions{ellipse(QRectF(5, 25, 35, 15), QStringLiteral("LAD")),
                                   ellipse(QRectF(2, 2, 44, 44), QStringLiteral("RCA")),
                                   box(QRectF(0, 0, 48, 48), QStringLiteral("LCX"))};
        const QList<CoronaryLesion> lesions = coronaryLesionsOnSlice(s, regions, 0.25);
        QCOMPARE(lesions.size(), 3);
        QStringList tags;
        for (const auto& l : lesions)
            tags << QStringLiteral("%1:%2").arg(l.tag).arg(l.areaMm2);
        QCOMPARE(tags, (QStringList{QStringLiteral("RCA:1"), QStringLiteral("LAD:2"), QStringLiteral("LAD:3")}));
        CalciumSlice slice{3, true, lesions};
        QCOMPARE(sumCalcium({slice}, 3.0).total, 11.0);
        // A 0.99 mm² group (pixel area 0.2475) is dropped.
        QCOMPARE(coronaryLesionsOnSlice(s, {ellipse(QRectF(8, 8, 6, 6))}, 0.2475).size(), 0);
        QCOMPARE(coronaryLesionsOnSlice(s, {ellipse(QRectF(8, 8, 6, 6))}, 0.25).size(), 1);
        QVERIFY(coronaryLesionsOnSlice(render::RawPixelSampler(), regions, 0.25).isEmpty());
    }

    // Ellipsoid bleed of 40 × 30 × 30 mm at 60 HU in 30 HU, 0.5 mm pixels, 5 mm slices, outlined
    // on the first and last slices only: planimetry equals numpy's voxel count × voxel volume,
    // within 3 % of the ellipsoid; ABC/2 gives 40 × 30 × 25 mm → 15 ml.
    void hematomaEllipsoid()
    {
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 128;
        plan.rowSpacing = plan.columnSpacing = 0.5;
        plan.slices = 9;
        plan.sliceSpacing = plan.sliceThickness = 5.0;
        plan.pixel = [](int x, int y, int k) {
            const double mx = (x + 0.5 - 64) * 0.5, my = (y + 0.5 - 64) * 0.5, mz = (k - 4) * 5.0;
            return (mx / 20) * (mx / 20) + (my / 15) * (my / 15) + (mz / 15) * (mz / 15) <= 1.0 ? 60 : 30;
        };
        const fixtures::WrittenSeries written = fixtures::writeSeries(tmp.filePath(QStringLiteral("bleed")), plan);
        const QList<db::InstanceRow> rows = readRows(written.files);
        RegionSnapshot own(rows.size());
        own[1] = {ellipse(QRectF(2, 2, 124, 124), QStringLiteral("hematoma"))};
        own[7] = {box(QRectF(1, 1, 126, 126), QStringLiteral("hematoma"))};
        QList<SliceBlood> perSlice;
        for (int i = 0; i < rows.size(); ++i)
            perSlice << bloodOnSlice(rows[i], i, regionsForSlice(own, i, true), 90, 50);
        const HematomaVolume v = hematomaVolume(perSlice, rows, sliceStepMm(rows));
        // The pass's in-place count reads the same files to the same volume.
        QList<SliceBloodSummary> counted;
        for (int i = 0; i < rows.size(); ++i)
            counted << bloodSummaryOnSlice(rows[i], i, regionsForSlice(own, i, true), 90, 50);
        const HematomaVolume inPlace = hematomaVolume(counted, sliceStepMm(rows));
        QCOMPARE(inPlace.volumeMl, v.volumeMl);
        QCOMPARE(inPlace.slices.size(), v.slices.size());
        QCOMPARE(inPlace.abc.volumeMl, v.abc.volumeMl);
        QCOMPARE(v.slices.size(), 5);
        QCOMPARE(v.meanHu, 60.0);
        const double ellipsoidMl = M_PI / 6.0 * 40 * 30 * 30 / 1000.0;
        QVERIFY2(std::abs(v.volumeMl - ellipsoidMl) / ellipsoidMl < 0.03, qPrintable(QString::number(v.volumeMl)));
        QCOMPARE(QString::number(v.abc.aMm, 'f', 1), QStringLiteral("40.0"));
        QCOMPARE(QString::number(v.abc.bMm, 'f', 1), QStringLiteral("30.0"));
        QCOMPARE(QString::number(v.abc.cMm, 'f', 1), QStringLiteral("25.0"));
        QCOMPARE(QString::number(v.abc.volumeMl, 'f', 1), QStringLiteral("15.0"));

        const QString script = QString::fromLatin1(kPixels) + QStringLiteral(R"(
n = sum(int(((hu(p) >= 50) & (hu(p) <= 90)).sum()) for p in sys.argv[1:])
print('%.6f' % (n * 0.5 * 0.5 * 5.0 / 1000.0))
)");
        const QString numpyMl = reference(script, written.files).trimmed();
        QVERIFY2(!numpyMl.isEmpty(), "numpy/pydicom reference did not run");
        QCOMPARE(QString::number(v.volumeMl, 'f', 6), numpyMl);
    }

    // A 40 × 20 mm bleed turned off the axes, on pixels 0.9 mm wide and 0.7 mm tall: A and B of
    // ABC/2 are its longest axis and the one across, in millimetres, whichever way it turns (a
    // swapped spacing or a lost axis would give the extents of a skewed shape), both ways of
    // counting alike.
    void hematomaAxesOfATurnedBleed_data()
    {
        QTest::addColumn<double>("degrees");
        for (double d : {0.0, 30.0, 60.0, 90.0, 135.0})
            QTest::newRow(qPrintable(QStringLiteral("%1°").arg(d))) << d;
    }
    void hematomaAxesOfATurnedBleed()
    {
        QFETCH(double, degrees);
        const double sx = 0.9, sy = 0.7, t = degrees * M_PI / 180.0;
        const auto s = frame(80, 100, [&](int x, int y) {
            const double dx = (x - 40) * sx, dy = (y - 50) * sy;
            const double u = dx * std::cos(t) + dy * std::sin(t), w = -dx * std::sin(t) + dy * std::cos(t);
            return (u / 20) * (u / 20) + (w / 10) * (w / 10) <= 1.0 ? 70.0 : 30.0;
        });
        const SliceRegions regions{box(QRectF(0, 0, 80, 100))};
        const SliceBlood blood = bloodOnSlice(s, 0, regions, 50, 90, sx * sy);
        const Abc2 listed = abcOverTwo(blood, sx, sy, 1, 5.0);
        const SliceBloodSummary counted = bloodSummaryOnSlice(s, 0, regions, 50, 90, sx, sy);
        // Pixel centres span the axis to within a pixel; one pixel is added back.
        QVERIFY2(std::abs(listed.aMm - 40.0) <= 1.0, qPrintable(QString::number(listed.aMm)));
        QVERIFY2(std::abs(listed.bMm - 20.0) <= 1.0, qPrintable(QString::number(listed.bMm)));
        QVERIFY(std::abs(counted.aMm - listed.aMm) < 1e-9);
        QVERIFY(std::abs(counted.bMm - listed.bMm) < 1e-9);
    }

    // The pass counts in place what the shown slice lists pixel by pixel: same blood, mean and
    // extents; same lesions, areas, peaks and arteries; the same stone pixels. Blobs of several sizes and densities,
    // outlines overlapping, nested, crossing the frame's edge, and a second pass on the same thread.
    void inPlaceCountsMatchPixelLists_data()
    {
        QTest::addColumn<SliceRegions>("regions");
        QTest::addColumn<double>("spacing");
        QTest::newRow("one ellipse") << SliceRegions{ellipse(QRectF(10, 8, 100, 70), QStringLiteral("LAD"))} << 0.5;
        QTest::newRow("overlapping") << SliceRegions{ellipse(QRectF(5, 5, 70, 60), QStringLiteral("RCA")),
                                                     box(QRectF(40, 20, 80, 60), QStringLiteral("LAD"))}
                                     << 0.45;
        QTest::newRow("nested, edge") << SliceRegions{box(QRectF(30, 30, 30, 30), QStringLiteral("LCX")),
                                                      ellipse(QRectF(-20, -10, 150, 120), QStringLiteral("LM")),
                                                      box(QRectF(100, 60, 40, 40), QStringLiteral("OTHER"))}
                                      << 0.0;
        QTest::newRow("thin") << SliceRegions{box(QRectF(0, 40, 120, 2), QStringLiteral("LAD"))} << 1.0;
    }
    void inPlaceCountsMatchPixelLists()
    {
        QFETCH(SliceRegions, regions);
        QFETCH(double, spacing);
        auto s = frame(120, 90, [](int x, int y) {
            // Discs of radius 1–7 px on a grid, each with its own density; a few touch.
            const int cx = (x / 15) * 15 + 7, cy = (y / 15) * 15 + 7;
            const int r = 1 + (x / 15 + 2 * (y / 15)) % 7;
            const double d = std::hypot(x - cx, y - cy);
            return d <= r ? 60.0 + 37.0 * ((x / 15 + y / 15) % 5) + (x + y) % 3 : 20.0;
        });
        for (int round = 0; round < 2; ++round) {
            // The values are whole numbers: the second round sums them several at a time.
            s.integral = round == 1;
            const SliceBloodSummary listed = summariseBlood(bloodOnSlice(s, 4, regions, 150, 55, spacingOr1(spacing) * spacingOr1(spacing)),
                                                            spacing, spacing);
            const SliceBloodSummary counted = bloodSummaryOnSlice(s, 4, regions, 150, 55, spacing, spacing);
            QVERIFY(listed.blood.pixelCount > 0);
            QCOMPARE(counted.blood.sliceIndex, 4);
            QCOMPARE(counted.blood.pixelCount, listed.blood.pixelCount);
            QCOMPARE(counted.blood.areaMm2, listed.blood.areaMm2);
            QCOMPARE(counted.blood.meanHu, listed.blood.meanHu);
            QCOMPARE(counted.aMm, listed.aMm);
            QCOMPARE(counted.bMm, listed.bMm);

            // Stones: the pixels of each region's groups of at least the minimum area, each once.
            QSet<QPoint> stonePixels;
            double stoneSum = 0.0;
            for (const SearchRegion& r : regions)
                for (const render::CalciumLesion& g : groupsInRegion(s, r, 130, 1e300))
                    if (g.pixelCount * 0.25 >= kStoneMinGroupMm2)
                        for (const QPoint& p : g.pixels)
                            if (!stonePixels.contains(p)) {
                                stonePixels.insert(p);
                                stoneSum += s.valueAt(p.x(), p.y());
                            }
            const StoneSlice stone = stoneOnSlice(s, 4, regions, 130, 0.5, 0.5);
            QCOMPARE(QSet<QPoint>(stone.pixels.cbegin(), stone.pixels.cend()), stonePixels);
            QCOMPARE(stone.pixels.size(), stonePixels.size());
            QCOMPARE(stone.sumHu, stoneSum);
            // The pass's summary: the same figures bit for bit, and the same pixels with their values
            // (its edges are measured again once the stone's peak is known).
            db::InstanceRow row;
            row.pixelSpacingX = row.pixelSpacingY = 0.5;
            const StoneSliceSummary summary = stoneSummaryOnSlice(s, row, 4, regions, 130);
            double feret = 0, width = 0;
            stone.feretDiameters(0.5, 0.5, &feret, &width);
            QCOMPARE(summary.slice.pixels, stone.pixels);
            QCOMPARE(summary.slice.values, stone.values);
            QCOMPARE(summary.slice.sliceIndex, 4);
            QCOMPARE(summary.pixelCount, int(stone.pixels.size()));
            QCOMPARE(summary.slice.sumHu, stone.sumHu);
            QCOMPARE(summary.slice.maxHu, stone.maxHu);
            QCOMPARE(summary.slice.areaMm2, stone.areaMm2);
            QCOMPARE(summary.feretMm, feret);
            QCOMPARE(summary.widthMm, width);

            const QList<CoronaryLesion> withPixels = coronaryLesionsOnSlice(s, regions, 0.25, 130);
            const QList<CoronaryLesion> scores = coronaryLesionScoresOnSlice(s, regions, 0.25, 130);
            QVERIFY(!withPixels.isEmpty());
            QCOMPARE(scores.size(), withPixels.size());
            for (int i = 0; i < scores.size(); ++i) {
                QCOMPARE(scores[i].areaMm2, withPixels[i].areaMm2);
                QCOMPARE(scores[i].maxHu, withPixels[i].maxHu);
                QCOMPARE(scores[i].tag, withPixels[i].tag);
                QVERIFY(scores[i].pixels.isEmpty());
            }
        }
        // Nothing loaded, nothing drawn: nothing counted.
        QCOMPARE(bloodSummaryOnSlice(render::RawPixelSampler(), 0, regions, 0, 100, 1, 1).blood.pixelCount, 0);
        QCOMPARE(bloodSummaryOnSlice(s, 0, {}, 0, 100, 1, 1).blood.pixelCount, 0);
        QVERIFY(coronaryLesionScoresOnSlice(render::RawPixelSampler(), regions, 0.25).isEmpty());
    }

    // Run by run the groups come out as the sampler's pixel labelling finds them: same number,
    // order, sizes and peaks, for shapes whose runs join only rows later (U, comb, spiral), pixels
    // touching only at corners (separate groups), and a mask that cuts shapes.
    void runGroupsMatchLabelling_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("U open at the top") << 0;
        QTest::newRow("comb joined at the bottom") << 1;
        QTest::newRow("spiral") << 2;
        QTest::newRow("chequerboard corners") << 3;
        QTest::newRow("random blobs") << 4;
    }
    void runGroupsMatchLabelling()
    {
        QFETCH(int, shape);
        const int w = 40, h = 32;
        const auto inside = [shape](int x, int y) {
            switch (shape) {
            case 0: return (y >= 3 && y <= 28) && (x == 5 || x == 6 || x == 30 || (y >= 26 && x >= 5 && x <= 30));
            case 1: return (y >= 2 && y <= 25 && x % 4 == 1) || (y == 26 && x >= 1 && x <= 37);
            case 2: {
                // Square spiral arms: rings of odd radius, each broken on one side and joined to the next.
                const int dx = std::abs(x - 20), dy = std::abs(y - 16), r = std::max(dx, dy);
                return (r % 4 == 1 && !(x == 20 + r && y < 16)) || (y == 15 && x > 20 && x % 4 == 2);
            }
            case 3: return (x + y) % 2 == 0 && x > 2 && x < 20 && y > 2 && y < 20;
            default: return ((x * 7919 + y * 104729) % 11) < 5;
            }
        };
        const auto s = frame(w, h, [&](int x, int y) { return inside(x, y) ? 100.0 + (x * 13 + y * 7) % 50 : 10.0; });
        render::PixelMask mask(w, h);
        mask.addEllipse(20, 16, 19, 14);
        render::GroupLabels labels;
        s.labelGroupsInMask(mask, 90, 200, labels);
        RunGroups runs;
        findRunGroups(s, mask, 90, 200, nullptr, runs);
        QVERIFY(labels.groups() > 0);
        QCOMPARE(runs.groups(), labels.groups());
        for (int g = 0; g < labels.groups(); ++g) {
            QCOMPARE(runs.count[size_t(g)], labels.count[size_t(g)]);
            QCOMPARE(runs.peak[size_t(g)], labels.peak[size_t(g)]);
        }
        // Every run lies in its group as the labels have it.
        for (const PixelRun& run : runs.runs)
            for (int x = run.x0; x <= run.x1; ++x)
                QCOMPARE(labels.label[size_t(run.y - labels.y0) * size_t(labels.width) + size_t(x - labels.x0)],
                         run.group + 1);
    }

    // Groups are judged one by one before merging: 3.9 mm² is dropped, exactly 4.0 mm² counts;
    // shared pixels count once; bounds in either order.
    void bloodGroupsAndBounds()
    {
        // Pixel area 0.1 mm²: a 39-pixel bar and a 40-pixel bar.
        const auto s = frame(60, 10, [](int x, int y) {
            if (y == 2 && x < 39)
                return 70.0;
            if (y == 6 && x < 40)
                return 70.0;
            return 0.0;
        });
        const SliceRegions whole{box(QRectF(0, 0, 60, 10))};
        const SliceBlood r = bloodOnSlice(s, 0, whole, 90, 50, 0.1);
        QCOMPARE(r.pixelCount, 40);
        QCOMPARE(r.pixels.first(), QPoint(0, 6));
        QCOMPARE(bloodOnSlice(s, 0, whole, 50, 90, 0.1).pixelCount, 40);
        QCOMPARE(bloodOnSlice(s, 0, whole + whole, 50, 90, 0.1).pixelCount, 40);
        QCOMPARE(bloodOnSlice(s, 0, {}, 50, 90, 0.1).pixelCount, 0);
        // Outlines too short to enclose anything find nothing.
        const SliceRegions degenerate{{true, {QPointF(1, 1)}, {}}, {false, {QPointF(0, 0), QPointF(60, 10)}, {}}};
        QCOMPARE(bloodOnSlice(s, 0, degenerate, 50, 90, 0.1).pixelCount, 0);
        QVERIFY(coronaryLesionsOnSlice(s, degenerate, 0.1, 50).isEmpty());
        // Two touching halves of the 40-pixel bar from different outlines: each 2 mm², both dropped.
        QCOMPARE(bloodOnSlice(s, 0, {box(QRectF(0, 5, 20, 2)), box(QRectF(20, 5, 20, 2))}, 50, 90, 0.1).pixelCount, 0);
        // A 20-pixel blood line at 0.5 mm: A = 9.5 + 0.5 = 10 mm; C = one step.
        SliceBlood line;
        for (int x = 0; x < 20; ++x)
            line.pixels << QPoint(x, 3);
        const Abc2 abc = abcOverTwo(line, 0.5, 0.5, 1, 5.0);
        QCOMPARE(abc.aMm, 10.0);
        QCOMPARE(abc.cMm, 5.0);
    }

    void borrowedRegions()
    {
        RegionSnapshot own(20);
        own[10] = {box(QRectF(0, 0, 4, 4), QStringLiteral("a"))};
        own[14] = {box(QRectF(0, 0, 4, 4), QStringLiteral("b"))};
        const QList<std::pair<int, QString>> expected{{9, {}},  {10, "a"}, {11, "a"}, {12, "a"},
                                                      {13, "b"}, {14, "b"}, {15, {}}, {-1, {}}, {20, {}}};
        for (const auto& [slice, tag] : expected) {
            const SliceRegions got = regionsForSlice(own, slice, true);
            QCOMPARE(got.isEmpty() ? QString() : got.first().tag, tag);
        }
        QVERIFY(regionsForSlice(own, 11, false).isEmpty());
        QCOMPARE(regionsForSlice(own, 14, false).size(), 1);
    }

    // Slice distances from positions along the normal where rows carry them, Slice Location
    // otherwise; the thickness (or 1 mm) only when no two slices differ.
    void sliceStep_data()
    {
        QTest::addColumn<QList<double>>("locations");
        QTest::addColumn<QList<double>>("positionsZ"); // empty: no position or orientation
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("step");
        QTest::newRow("zero gap dropped") << QList<double>{0, 5, 5, 10} << QList<double>{} << 2.0 << 5.0;
        QTest::newRow("equal locations, thickness") << QList<double>{3, 3, 3} << QList<double>{} << 2.0 << 2.0;
        QTest::newRow("equal locations, nothing") << QList<double>{3, 3} << QList<double>{} << 0.0 << 1.0;
        QTest::newRow("even count takes the upper middle") << QList<double>{0, 1, 3, 6, 10} << QList<double>{} << 1.0 << 3.0;
        QTest::newRow("overlapping, no location") << QList<double>{0, 0, 0, 0} << QList<double>{0, 1.25, 2.5, 3.75}
                                                  << 2.5 << 1.25;
        QTest::newRow("positions win over locations") << QList<double>{0, 9, 18} << QList<double>{-10, -7, -4} << 5.0
                                                      << 3.0;
        QTest::newRow("empty") << QList<double>{} << QList<double>{} << 0.0 << 1.0;
    }

    void sliceStep()
    {
        QFETCH(QList<double>, locations);
        QFETCH(QList<double>, positionsZ);
        QFETCH(double, thickness);
        QFETCH(double, step);
        QList<db::InstanceRow> rows;
        for (int i = 0; i < locations.size(); ++i) {
            db::InstanceRow r;
            r.sliceLocation = locations[i];
            r.sliceThickness = thickness;
            if (!positionsZ.isEmpty()) {
                r.hasSpatialInfo = true;
                r.imagePositionZ = positionsZ[i];
                r.orientationRowX = 1.0;
                r.orientationColY = 1.0;
            }
            rows << r;
        }
        QCOMPARE(sliceStepMm(rows), step);
        if (!positionsZ.isEmpty()) {
            const QVector<double> at = slicePositionsMm(rows);
            QCOMPARE(std::abs(at.last() - at.first()), std::abs(positionsZ.last() - positionsZ.first()));
        }
    }

    // A 10 × 6 mm ellipse at 1200 HU turned 30° inside a 150 mm body disc of soft tissue in air.
    void stoneMeasures()
    {
        const double px = 0.5, cx = 200.0, cy = 170.0, theta = M_PI / 6.0;
        const auto s = frame(320, 320, [&](int x, int y) {
            const double dx = (x + 0.5 - cx) * px, dy = (y + 0.5 - cy) * px;
            const double u = dx * std::cos(theta) + dy * std::sin(theta), w = -dx * std::sin(theta) + dy * std::cos(theta);
            if ((u / 5) * (u / 5) + (w / 3) * (w / 3) <= 1.0)
                return 1200.0;
            const double bx = (x + 0.5 - 160) * px, by = (y + 0.5 - 160) * px;
            return bx * bx + by * by <= 75.0 * 75.0 ? 40.0 : -1000.0;
        });
        const StoneSlice k = stoneOnSlice(s, 3, {ellipse(QRectF(170, 140, 60, 60))}, 200, px, px);
        QCOMPARE(k.sumHu / k.pixels.size(), 1200.0);
        QCOMPARE(k.maxHu, 1200.0);
        QCOMPARE(k.areaMm2, k.pixels.size() * 0.25);
        double feret = 0, width = 0;
        k.feretDiameters(px, px, &feret, &width);
        QVERIFY2(std::abs(feret - 10.0) <= px && std::abs(width - 6.0) <= px,
                 qPrintable(QStringLiteral("%1 × %2").arg(feret).arg(width)));

        // Each ray within a pixel (the circle drawn in pixels) and one ray step of the ray–circle
        // distance from the stone's centre.
        QPointF centre;
        for (const QPoint& p : k.pixels)
            centre += QPointF(p.x() + 0.5, p.y() + 0.5);
        centre /= double(k.pixels.size());
        auto circle = [&](double dx, double dy) {
            const double ox = (centre.x() - 160) * px, oy = (centre.y() - 160) * px;
            const double b = ox * dx + oy * dy, c = ox * ox + oy * oy - 75.0 * 75.0;
            return -b + std::sqrt(b * b - c);
        };
        const double r2 = std::sqrt(0.5);
        const QList<QPointF> directions{{0, 1}, {1, 0}, {r2, r2}};
        double sum = 0;
        for (const QPointF& d : directions) {
            const double t = rayToSkinMm(s, centre.x(), centre.y(), d.x(), d.y(), px, px);
            QVERIFY2(std::abs(t - circle(d.x(), d.y())) <= 1.5 * px,
                     qPrintable(QStringLiteral("%1 against %2").arg(t).arg(circle(d.x(), d.y()))));
            sum += t;
        }
        db::InstanceRow axial;
        axial.hasSpatialInfo = true;
        axial.orientationRowX = 1;
        axial.orientationColY = 1;
        axial.pixelSpacingX = axial.pixelSpacingY = px;
        // The stone lies right of centre: the nearer lateral skin is on the right (+x).
        QVERIFY(std::abs(skinToStoneDistance(s, axial, centre) - sum / 3) < 1e-9);
        db::InstanceRow coronal = axial;
        coronal.orientationColY = 0;
        coronal.orientationColZ = -1;
        QCOMPARE(skinToStoneDistance(s, coronal, centre), -1.0);
        QCOMPARE(skinToStoneDistance(s, db::InstanceRow(), centre), -1.0);
        // The pass's summary measures the same stone to the same figures, skin distance included.
        const StoneSliceSummary m = stoneSummaryOnSlice(s, axial, 3, {ellipse(QRectF(170, 140, 60, 60))}, 200);
        QCOMPARE(m.pixelCount, int(k.pixels.size()));
        QCOMPARE(m.slice.sumHu, k.sumHu);
        QCOMPARE(m.feretMm, feret);
        QCOMPARE(m.widthMm, width);
        QCOMPARE(m.skinMm, skinToStoneDistance(s, axial, centre));
        QCOMPARE(stoneSummaryOnSlice(s, coronal, 3, {ellipse(QRectF(170, 140, 60, 60))}, 200).skinMm, -1.0);
        QCOMPARE(stoneSummaryOnSlice(s, axial, 3, {ellipse(QRectF(2, 2, 20, 20))}, 200).pixelCount, 0);
        QCOMPARE(stoneSummaryOnSlice(render::RawPixelSampler(), axial, 3, {ellipse(QRectF(170, 140, 60, 60))}, 200).pixelCount, 0);
        // A ray that starts in 3 mm of air returns 0; one that leaves the frame −1.
        QCOMPARE(rayToSkinMm(s, 2, 2, 0, 1, px, px), 0.0);
        QCOMPARE(rayToSkinMm(s, 160, 160, 1, 0, 1000, 1000), -1.0);
        // A 0.9 mm² group is dropped, 1 mm² counts.
        const auto dots = frame(10, 10, [](int x, int y) { return (y == 1 && x < 9) || (y == 5 && x < 10) ? 900.0 : 0.0; });
        QCOMPARE(stoneOnSlice(dots, 0, {box(QRectF(0, 0, 10, 10))}, 200, 0.1, 1.0).pixels.size(), 10);
    }

    // A 7 mm stone of 1000 HU in 40 HU tissue, each slice the average of its slab, at every
    // offset against the slices: contiguous 3 and 1.5 mm slices and 3 mm slabs every 1.5 mm all
    // give 7 mm (the count of slices gives 9 at 3 mm). A 2 mm stone seen on one slice, or a
    // series without a background, gives the count of slices, marked as such.
    void stoneExtentFromEdges_data()
    {
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("step");
        QTest::newRow("3 mm") << 3.0 << 3.0;
        QTest::newRow("1.5 mm") << 1.5 << 1.5;
        QTest::newRow("3 mm every 1.5 mm") << 3.0 << 1.5;
    }
    void stoneExtentFromEdges()
    {
        QFETCH(double, thickness);
        QFETCH(double, step);
        const int reach = int(std::ceil(thickness / step - 1e-6)) + 1;
        auto profile = [&](double top, double bottom) {
            QList<StoneProfileSample> samples;
            for (int k = 0; k < int(30 / step); ++k) {
                const double z = k * step;
                const double share = std::max(0.0, std::min(bottom, z + thickness / 2) - std::max(top, z - thickness / 2)) / thickness;
                const double value = 40 + 960 * share;
                samples.append({k, z, value, value >= 200});
            }
            return samples;
        };
        for (int i = 0; i < 8; ++i) {
            const double top = 10.0 + i * step / 8;
            const StoneExtent e = stoneAxialExtent(profile(top, top + 7.0), 40.0, 200.0, step, reach);
            QVERIFY2(!e.sliceLimited && std::abs(e.lengthMm - 7.0) < 1e-9,
                     qPrintable(QStringLiteral("from %1 mm: %2 mm").arg(top).arg(e.lengthMm)));
        }
        // The same with the slices past the ends not read, as when the outlines stop short: the
        // end slices' shares are still there.
        QList<StoneProfileSample> inner;
        for (const StoneProfileSample& s : profile(10.0, 17.0))
            if (s.stone)
                inner.append(s);
        const StoneExtent cut = stoneAxialExtent(inner, 40.0, 200.0, step, reach);
        QVERIFY(!cut.sliceLimited);
        QVERIFY2(std::abs(cut.lengthMm - 7.0) <= step / 2, qPrintable(QString::number(cut.lengthMm)));

        // Something bright in the outline two slices past the end, apart from the stone, does
        // not lengthen it.
        QList<StoneProfileSample> bone = profile(10.0, 17.0);
        int end = 0;
        for (const StoneProfileSample& s : bone)
            end = s.stone ? s.slice : end;
        bone[end + 2].peakHu = 1500;
        QVERIFY(std::abs(stoneAxialExtent(bone, 40.0, 200.0, step, reach).lengthMm - 7.0) < 1e-9);

        const QList<StoneProfileSample> thin = profile(14.0 - step / 3, 14.0 + step / 3);
        const StoneExtent small = stoneAxialExtent(thin, 40.0, 200.0, step, reach);
        QVERIFY(small.sliceLimited);
        QCOMPARE(small.lengthMm, small.slices * step);
        QVERIFY(stoneAxialExtent(profile(10.0, 17.0), std::nan(""), 200.0, step, reach).sliceLimited);
        QCOMPARE(stoneAxialExtent({}, 40.0, 200.0, step, reach).lengthMm, 0.0);
    }

    // The side from patient coordinates: image right is the patient's left head first, the
    // patient's right feet first; within 10 mm of the body's centre, the midline.
    void stoneSide()
    {
        const auto s = frame(64, 64, [](int x, int y) {
            const double bx = (x - 32) * 0.7, by = (y - 32) * 0.9;
            return bx * bx + by * by <= 400.0 ? 40.0 : -1000.0;
        });
        db::InstanceRow row;
        row.hasSpatialInfo = true;
        row.pixelSpacingX = 0.7;
        row.pixelSpacingY = 0.9;
        row.imagePositionX = -100;
        row.orientationRowX = 1;
        row.orientationColY = 1;
        const double midline = bodyMidlineX(s, row);
        QVERIFY(std::abs(midline - (-100 + 32 * 0.7)) < 1e-9);
        QCOMPARE(bodySide(patientXAt(row, QPointF(50.5, 32.5)), midline), BodySide::Left);
        QCOMPARE(bodySide(patientXAt(row, QPointF(14.5, 32.5)), midline), BodySide::Right);
        QCOMPARE(bodySide(patientXAt(row, QPointF(40.5, 32.5)), midline), BodySide::Midline);
        row.orientationRowX = -1;
        QCOMPARE(bodySide(patientXAt(row, QPointF(50.5, 32.5)), bodyMidlineX(s, row)), BodySide::Right);
        QCOMPARE(bodySide(patientXAt(db::InstanceRow(), QPointF(50.5, 32.5)), midline), BodySide::Unknown);
    }

    void stoneNumbering_data()
    {
        QTest::addColumn<QList<StoneOutline>>("outlines");
        QTest::addColumn<QString>("tag");
        const QStringList none;
        const QRectF here(100, 100, 20, 10), near(118, 104, 10, 10), far(200, 200, 10, 10);
        auto o = [](int slice, const QString& tag, const QRectF& r, bool region = true) {
            return StoneOutline{region, slice, tag, r};
        };
        QTest::newRow("next slice, overlapping stone 2")
            << QList<StoneOutline>{o(0, "stone2", near), o(1, "stone_auto", here)} << "stone2";
        QTest::newRow("31 mm away: first free")
            << QList<StoneOutline>{o(25, "stone2", near), o(0, "stone_auto", here)} << "stone1";
        QTest::newRow("equal distance: lower index")
            << QList<StoneOutline>{o(2, "stone4", near), o(0, "stone3", near), o(1, "stone_auto", here)} << "stone4";
        QTest::newRow("nearer wins") << QList<StoneOutline>{o(3, "stone4", near), o(2, "stone3", near),
                                                            o(1, "stone_auto", here)}
                                     << "stone3";
        QTest::newRow("1, 2, 4 used: 3")
            << QList<StoneOutline>{o(0, "stone1", far), o(0, "stone2", far), o(0, "stone4", far), o(0, "stone_auto", here)}
            << "stone3";
        QTest::newRow("a distance line is not a stone")
            << QList<StoneOutline>{o(1, "stone5", near, false), o(1, "stone_auto", here)} << "stone1";
        QList<StoneOutline> full;
        for (int i = 1; i <= 8; ++i)
            full << o(0, QStringLiteral("stone%1").arg(i), far);
        full << o(0, "stone_auto", here);
        QTest::newRow("all eight used") << full << QString();
    }

    void stoneNumbering()
    {
        QFETCH(QList<StoneOutline>, outlines);
        QFETCH(QString, tag);
        QVector<double> positions;
        for (int i = 0; i < 30; ++i)
            positions << i * 1.25;
        QStringList catalogue;
        for (int i = 1; i <= 8; ++i)
            catalogue << QStringLiteral("stone%1").arg(i);
        QCOMPARE(stoneTagFor(int(outlines.size()) - 1, outlines, positions, catalogue), tag);
    }

    void pixelOutlinesFollowEdges()
    {
        // A ring has an outer and an inner loop; two pixels touching at a corner keep a loop each.
        QList<QPoint> ring;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                if (x != 1 || y != 1)
                    ring << QPoint(x, y);
        const QList<QPolygonF> loops = pixelOutlines(ring);
        QCOMPARE(loops.size(), 2);
        QCOMPARE(loops[0], QPolygonF({{0, 0}, {3, 0}, {3, 3}, {0, 3}}));
        QCOMPARE(loops[1].size(), 4);
        QCOMPARE(pixelOutlines({QPoint(0, 0), QPoint(1, 1)}).size(), 2);
        QVERIFY(pixelOutlines({}).isEmpty());
    }
};

QW_TEST_CLASS(LesionAnalysisTest)

#include "tst_lesions.moc"
