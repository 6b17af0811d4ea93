#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "analysis/CtaSubtractionBuilder.h"
#include "analysis/SubtractionSeriesFinder.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/VolumeCache.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A small CT series whose stored value at (x, y, slice) is given; intercept -1024.
fixtures::WrittenSeries writeCt(const QString& dir, const QString& study, const QString& frameOfReference,
                                int number, int slices, std::function<int(int, int, int)> hu)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = study;
    plan.frameOfReferenceUid = frameOfReference;
    plan.seriesNumber = number;
    plan.rows = plan.columns = 8;
    plan.slices = slices;
    plan.rescaleIntercept = -1024;
    plan.acquisitionTime = [number](int) { return 36000.0 + 30.0 * number; };
    plan.pixel = [hu](int x, int y, int z) { return hu(x, y, z) + 1024; };
    return fixtures::writeSeries(dir, plan);
}

QList<db::InstanceRow> rowsOf(db::Database& database, const fixtures::WrittenSeries& s)
{
    QList<dicom::DicomFileSummary> batch;
    for (const QString& f : s.files)
        batch << *dicom::DicomFile::readSummary(f);
    database.importFiles(batch);
    return database.instancesForSeries(s.seriesUid);
}

} // namespace

class CtaSubtractionTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void init() { render::VolumeCache::clearForTesting(); }

    void contrastMinusNative()
    {
        const QString study = fixtures::newUid();
        const QString frame = fixtures::newUid();
        // Native: 40 HU with one bright 300 HU voxel; contrast: 350 HU in the left half, 40 at the bright voxel.
        const auto native = writeCt(tmp.filePath("n"), study, frame, 1, 5,
                                    [](int x, int y, int z) { return x == 6 && y == 6 && z == 2 ? 300 : 40; });
        const auto contrast = writeCt(tmp.filePath("c"), study, frame, 2, 5,
                                      [](int x, int y, int z) { return x == 6 && y == 6 && z == 2 ? 40 : x < 4 ? 350 : 40; });
        db::Database database;
        QVERIFY(database.open(":memory:"));
        const auto nativeRows = rowsOf(database, native);
        const auto contrastRows = rowsOf(database, contrast);

        // The pair finder and the builder together, as the subtraction window uses them.
        const auto pair = analysis::SubtractionSeriesFinder::findPair(&database, study, contrast.seriesUid);
        QVERIFY2(pair.error.isEmpty(), qPrintable(pair.error));
        QCOMPARE(pair.preContrast.first().filePath, nativeRows.first().filePath);

        QString error = "stale";
        const render::MprVolume v = analysis::CtaSubtractionBuilder::build(pair.preContrast, pair.postContrast, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(v.width, 8);
        QCOMPARE(v.depth, 5);
        QCOMPARE(v.valueAt(1, 1, 1), 310.0f);
        QCOMPARE(v.valueAt(6, 1, 1), 0.0f);
        QCOMPARE(v.valueAt(6, 6, 2), -260.0f);
        QCOMPARE(v.minValue, -260.0);
        QCOMPARE(v.maxValue, 310.0);
        // The difference is built in the native volume's own memory: nothing stays in the cache.
        QCOMPARE(render::VolumeCache::entryCountForTesting(), 0);

        // A second build reads the same voxels.
        const render::MprVolume cached = analysis::CtaSubtractionBuilder::build(pair.preContrast, pair.postContrast, &error);
        QCOMPARE(cached.voxels, v.voxels);

        // A tag edit of a middle native slice (intercept -1024 -> -1000: 24 HU more) shows in the
        // next build; the other slices and the contrast volume stay.
        const dicom::DicomTagEntry intercept{0x0028, 0x1052, QStringLiteral("DS"), QString(), QStringLiteral("-1000")};
        QVERIFY2(dicom::DicomFile::saveTagValues(native.files[2], {intercept}, &error), qPrintable(error));
        const render::MprVolume again = analysis::CtaSubtractionBuilder::build(pair.preContrast, pair.postContrast, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(again.valueAt(6, 6, 2), -284.0f);
        QCOMPARE(again.valueAt(1, 1, 2), 286.0f);
        QCOMPARE(again.valueAt(1, 1, 1), 310.0f);
        QCOMPARE(again.valueAt(6, 1, 3), 0.0f);
        QCOMPARE(render::VolumeCache::entryCountForTesting(), 0);
        Q_UNUSED(contrastRows);
    }

    // The contrast run was stored head first and without Slice Location: its slices still meet
    // the native slices at the same table positions.
    void pairsSlicesByPosition()
    {
        const QString study = fixtures::newUid();
        const QString frame = fixtures::newUid();
        const auto native = writeCt(tmp.filePath("pn"), study, frame, 5, 4, [](int, int, int z) { return 10 * z; });
        fixtures::SeriesPlan plan;
        plan.studyUid = study;
        plan.frameOfReferenceUid = frame;
        plan.seriesNumber = 6;
        plan.rows = plan.columns = 8;
        plan.slices = 4;
        plan.rescaleIntercept = -1024;
        // At the native run's positions (the fixture's slice spacing), in reverse order.
        for (int k = 0; k < 4; ++k)
            plan.positions << fixtures::Vec3{0, 0, (3 - k) * plan.sliceSpacing};
        plan.pixel = [](int, int, int k) { return 10 * (3 - k) + 100 + 1024; };
        plan.customize = [](DcmDataset& ds, int) { ds.findAndDeleteElement(DCM_SliceLocation); };
        const auto contrast = fixtures::writeSeries(tmp.filePath("pc"), plan);
        db::Database database;
        QVERIFY(database.open(":memory:"));
        QString error;
        const render::MprVolume v =
            analysis::CtaSubtractionBuilder::build(rowsOf(database, native), rowsOf(database, contrast), &error);
        QVERIFY2(v.isValid(), qPrintable(error));
        QCOMPARE(v.depth, 4);
        QCOMPARE(v.minValue, 100.0);
        QCOMPARE(v.maxValue, 100.0);
    }

    void failures()
    {
        const QString study = fixtures::newUid();
        const QString frame = fixtures::newUid();
        const auto five = writeCt(tmp.filePath("f5"), study, frame, 3, 5, [](int, int, int) { return 0; });
        const auto six = writeCt(tmp.filePath("f6"), study, frame, 4, 6, [](int, int, int) { return 0; });
        db::Database database;
        QVERIFY(database.open(":memory:"));
        const auto rows5 = rowsOf(database, five);
        const auto rows6 = rowsOf(database, six);

        // Without positions the slices cannot be placed: the counts must agree.
        const auto unplaced = [](QList<db::InstanceRow> rows) {
            for (db::InstanceRow& r : rows)
                r.hasSpatialInfo = false;
            return rows;
        };
        QString error;
        const render::MprVolume mismatch = analysis::CtaSubtractionBuilder::build(unplaced(rows5), unplaced(rows6), &error);
        QVERIFY(!mismatch.isValid());
        QCOMPARE(error, QStringLiteral("Размеры объёмов не совпадают (8x8x5 против 8x8x6) — субтракция невозможна"));

        const render::MprVolume noNative = analysis::CtaSubtractionBuilder::build({}, rows6, &error);
        QVERIFY(!noNative.isValid());
        QVERIFY(error.startsWith(QStringLiteral("Не удалось построить нативный объём: ")));
        QVERIFY(error.size() > QStringLiteral("Не удалось построить нативный объём: ").size());

        const render::MprVolume noContrast = analysis::CtaSubtractionBuilder::build(rows5, {}, nullptr);
        QVERIFY(!noContrast.isValid());
        analysis::CtaSubtractionBuilder::build(rows5, {}, &error);
        QVERIFY(error.startsWith(QStringLiteral("Не удалось построить постконтрастный объём: ")));

        // Quitting the program raises the stop flag: nothing is built.
        const std::atomic_bool stop{true};
        QVERIFY(!analysis::CtaSubtractionBuilder::build(rows5, rows5, &error, &stop).isValid());
        QCOMPARE(error, QStringLiteral("Построение прервано"));
    }

    // Native on its own grid (0.7 × 0.9 mm pixels, 2.5 mm slices, shifted), arterial and venous on
    // another (0.8 × 0.6 mm, 1.25 mm): the finder proposes the native run for the arterial one,
    // and the difference holds, at every voxel of the arterial grid, the arterial value minus the
    // native value at that patient point; where the native run does not reach, 0. Native values
    // are linear in position, so trilinear sampling reproduces them exactly.
    void nativeOnAnotherGrid()
    {
        const QString study = fixtures::newUid();
        const QString frame = fixtures::newUid();
        const auto plan = [&](int number, const char* description, int size, int slices, double column, double row,
                              double step, fixtures::Vec3 origin, std::function<int(int, int, int)> hu) {
            fixtures::SeriesPlan p;
            p.studyUid = study;
            p.frameOfReferenceUid = frame;
            p.seriesNumber = number;
            p.seriesDescription = QString::fromUtf8(description);
            p.rows = p.columns = size;
            p.slices = slices;
            p.columnSpacing = column;
            p.rowSpacing = row;
            p.sliceSpacing = p.sliceThickness = step;
            p.origin = origin;
            p.rescaleIntercept = -1024;
            p.acquisitionTime = [number](int) { return 36000.0 + 30.0 * number; };
            p.pixel = [hu](int x, int y, int z) { return hu(x, y, z) + 1024; };
            return fixtures::writeSeries(tmp.filePath(QStringLiteral("g%1").arg(number)), p);
        };
        const auto nativeHu = [](double u, double v, double w) { return 3.0 * u + 5.0 * v + 7.0 * w + 40.0; };
        const auto tube = [](int x, int y) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 9; };
        const auto native = plan(1, "Native", 20, 6, 0.7, 0.9, 2.5, {-3.0, -4.0, -5.0},
                                 [&](int x, int y, int z) { return int(nativeHu(x, y, z)); });
        const auto arterial = plan(2, "Arterial", 16, 8, 0.8, 0.6, 1.25, {0.0, 0.0, 0.0},
                                   [&](int x, int y, int) { return tube(x, y) ? 400 : 100; });
        const auto venous = plan(3, "Venous", 16, 8, 0.8, 0.6, 1.25, {0.0, 0.0, 0.0}, [](int, int, int) { return 150; });
        db::Database database;
        QVERIFY(database.open(":memory:"));
        for (const auto* series : {&native, &arterial, &venous})
            rowsOf(database, *series);

        const auto pair = analysis::SubtractionSeriesFinder::findPair(&database, study, arterial.seriesUid);
        QVERIFY2(pair.error.isEmpty(), qPrintable(pair.error));
        QCOMPARE(pair.candidates.size(), 3);
        QCOMPARE(pair.preLabel, QStringLiteral("Native"));
        QCOMPARE(pair.postLabel, QStringLiteral("Arterial"));

        QString error;
        const render::MprVolume v = analysis::CtaSubtractionBuilder::build(pair.preContrast, pair.postContrast, &error);
        QVERIFY2(v.isValid() && error.isEmpty(), qPrintable(error));
        QCOMPARE(v.width, 16);
        QCOMPARE(v.height, 16);
        QCOMPARE(v.depth, 8);
        int covered = 0, outside = 0;
        for (int z = 0; z < v.depth; ++z)
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x) {
                    const QVector3D p = v.voxelToPatient(x, y, z);
                    // The arterial voxel at this point, and the native one by its own grid.
                    const int ax = int(std::lround(p.x() / 0.8)), ay = int(std::lround(p.y() / 0.6));
                    const double u = (p.x() + 3.0) / 0.7, w = (p.z() + 5.0) / 2.5, t = (p.y() + 4.0) / 0.9;
                    const bool inside = u >= -0.5 && u <= 19.5 && t >= -0.5 && t <= 19.5 && w >= -0.5 && w <= 5.5;
                    const double expected = inside ? (tube(ax, ay) ? 400 : 100)
                            - nativeHu(std::clamp(u, 0.0, 19.0), std::clamp(t, 0.0, 19.0), std::clamp(w, 0.0, 5.0))
                                                   : 0.0;
                    (inside ? covered : outside)++;
                    QVERIFY2(std::abs(v.valueAt(x, y, z) - expected) < 0.02,
                             qPrintable(QStringLiteral("(%1,%2,%3): %4 for %5")
                                            .arg(x)
                                            .arg(y)
                                            .arg(z)
                                            .arg(v.valueAt(x, y, z))
                                            .arg(expected)));
                }
        QVERIFY(covered > 0 && outside > 0);
        // One voxel by hand: arterial column 8, row 8, slice 2 (in the tube) sits at (6.4, 4.8, 2.5)
        // mm, on the native grid at (9.4 / 0.7, 8.8 / 0.9, 3).
        const QVector3D at = v.voxelToPatient(8, 8, 2);
        QVERIFY(std::abs(at.x() - 6.4f) < 1e-4 && std::abs(at.y() - 4.8f) < 1e-4 && std::abs(at.z() - 2.5f) < 1e-4);
        QVERIFY(std::abs(v.valueAt(8, 8, 2) - (400.0 - (3.0 * 9.4 / 0.7 + 5.0 * 8.8 / 0.9 + 21.0 + 40.0))) < 0.02);
    }

    // A run longer than one group of decoded slices, one contrast slice unreadable: every voxel
    // is contrast minus native, and the unreadable slice subtracts from nothing.
    void manyGroups()
    {
        const QString study = fixtures::newUid();
        const QString frame = fixtures::newUid();
        const auto tube = [](int x, int y) { return (x - 4) * (x - 4) + (y - 4) * (y - 4) <= 4; };
        const auto native = writeCt(tmp.filePath("gn"), study, frame, 7, 53, [](int x, int, int z) { return z + x; });
        const auto contrast = writeCt(tmp.filePath("gc"), study, frame, 8, 53,
                                      [&](int x, int y, int z) { return z + x + (tube(x, y) ? 300 : 0); });
        QFile::resize(contrast.files[40], 200);
        db::Database database;
        QVERIFY(database.open(":memory:"));
        QString error;
        const render::MprVolume v =
            analysis::CtaSubtractionBuilder::build(rowsOf(database, native), rowsOf(database, contrast), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(v.depth, 53);
        // The unreadable contrast slice is one missing slice: filled from its neighbours, it
        // subtracts like the others.
        for (int z = 0; z < v.depth; ++z)
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x)
                    QCOMPARE(v.valueAt(x, y, z), tube(x, y) ? 300.0f : 0.0f);
        QCOMPARE(v.minValue, 0.0);
        QCOMPARE(v.maxValue, 300.0);
    }
};

QW_TEST_CLASS(CtaSubtractionTest)
#include "tst_cta_subtraction.moc"
