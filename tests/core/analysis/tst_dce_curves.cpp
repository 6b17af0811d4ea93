/*
 * Checks how a contrast time curve is sampled from an elliptical region and classified as 1
 * persistent, 2 plateau, 3 washout or 0 when no type can be given. A table feeds hand-made points
 * straight to the classifier, and error cases check that an unusable series yields a message.
 * Another test takes the whole path, from written DICOM files through database import and phase
 * grouping to pixels and curve type. The last compares the sampled pixels with the region
 * statistics. Frames are kept between reads, which matters wherever a test deletes or replaces a
 * file.
 */
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "analysis/DceCurveCalculator.h"
#include "analysis/DceSeriesGrouper.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/RawPixelSampler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using analysis::DceCurveCalculator;
using analysis::DceCurvePoint;

// The class holds no state; files are written to a QTemporaryDir local to the test and are removed
// with it.
class DceCurveTest : public QObject {
    Q_OBJECT

private slots:
    // Worked by hand from BI-RADS MRI (ACR 2013) and Kuhl et al., Radiology 1999;211:101-110: the
    // last point against the initial phase's peak (within 2 min), relative to that peak's signal;
    // +/-10 % bands, the band edges themselves a plateau.
    void classification_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<double>>("means");
        QTest::addColumn<QList<int>>("unreadable");
        QTest::addColumn<bool>("phaseNumbers");
        QTest::addColumn<int>("type");
        const QList<double> t3{0, 60, 180};
        const QList<double> t4{0, 60, 180, 300};
        // Puts the type before the two optional arguments so that plain rows can leave them out.
        // The values still have to be streamed in the order of the addColumn calls.
        const auto row = [](const char* name, QList<double> times, QList<double> means, int type,
                            QList<int> unreadable = {}, bool phaseNumbers = false) {
            QTest::newRow(name) << times << means << unreadable << phaseNumbers << type;
        };
        row("100-200-188: -6 % is a plateau", t3, {100, 200, 188}, 2);
        row("-9.5 % plateau", t3, {100, 200, 181}, 2);
        row("-10 % plateau", t3, {100, 200, 180}, 2);
        row("-10.5 % washout", t3, {100, 200, 179}, 3);
        row("+9.5 % plateau", t3, {100, 200, 219}, 2);
        row("+10 % plateau", t3, {100, 200, 220}, 2);
        row("+10.5 % persistent", t3, {100, 200, 221}, 1);
        row("steady rise persistent", t3, {100, 200, 300}, 1);
        // The reference is the peak of the initial phase, not the overall maximum: 250 against 200
        // at 60 s is +25 %, although 260 came earlier.
        row("persistent with the maximum before the last point", t4, {100, 200, 260, 250}, 1);
        // A flat initial phase does not rule out a type as long as the signal rises later: 200
        // against 100 is +100 %.
        row("slow initial rise, then persistent", t4, {100, 100, 150, 200}, 1);
        row("120 s still initial: peak 300, -13 % washout", {0, 60, 120, 240}, {100, 250, 300, 260}, 3);
        row("121 s delayed: peak 250, +4 % plateau", {0, 60, 121, 240}, {100, 250, 300, 260}, 2);
        row("phase numbers: first post-contrast phase is the initial one", {0, 1, 2, 3}, {100, 250, 300, 260}, 2, {},
            true);
        // Same numbers as the row above, but read as seconds they all fall into the initial phase,
        // so nothing is left to compare with the peak.
        row("seconds: all within 2 min, no delayed point", {0, 1, 2, 3}, {100, 250, 300, 260}, 0);
        row("equal peaks then -33 %", {0, 60, 90, 240}, {100, 300, 300, 200}, 3);
        // The last point is within 10 % of the peak, yet the type is 0 and not 2, because nothing
        // rose above the first point.
        row("no enhancement", t3, {100, 100, 100}, 0);
        row("falling only", t3, {300, 200, 100}, 0);
        row("two points", {0, 60}, {100, 300}, 0);
        // With the 60 s point lost, no reading after the baseline lies within 2 minutes. Plateau
        // results from relating 290 to the 300 at 180 s, -3.3 %; against the baseline of 100 it
        // would be a persistent rise.
        row("unreadable middle skipped", t4, {100, 0, 300, 290}, 2, {1});
        // 200 at 180 s takes the place of the last point: -33 % against 300.
        row("unreadable last: the last readable is delayed", {0, 60, 180, 300}, {100, 300, 200, 0}, 3, {3});
        row("two readable of three", t3, {100, 0, 300}, 0, {1});
        // The peak would be -20, and a percentage of a negative signal has no useful meaning.
        row("no positive signal to relate to", t3, {-100, -20, -50}, 0);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        row("NaN mean is no reading: two left", t3, {100, nan, 188}, 0);
        row("NaN mean skipped: 100-200-188 plateau", t4, {100, 200, nan, 188}, 2);
        // The infinite last point drops out, so 188 at 180 s is compared with 200, -6 %.
        row("infinite mean skipped", t4, {100, 200, 188, inf}, 2);
    }
    void classification()
    {
        QFETCH(QList<double>, times);
        QFETCH(QList<double>, means);
        QFETCH(QList<int>, unreadable);
        QFETCH(bool, phaseNumbers);
        QFETCH(int, type);
        QList<DceCurvePoint> points;
        for (int i = 0; i < means.size(); ++i) {
            const bool gone = unreadable.contains(i);
            // A pixel count of 0 marks a point as unreadable. NaN and infinite means keep a count
            // of 10, so the classifier has to reject those by the mean itself.
            points.append({times[i], gone ? 0.0 : means[i], gone ? 0.0 : 1.0, gone ? 0 : 10});
        }
        QCOMPARE(DceCurveCalculator::classifyCurve(points, phaseNumbers), type);
    }

    void curveErrors()
    {
        // The ellipse is a plain valid one, so the errors below come from the series alone.
        analysis::DceRoiEllipse roi{4, 4, 2, 2};
        QCOMPARE(DceCurveCalculator::computeCurve({}, 0, roi).errorMessage, QStringLiteral("Временные фазы не определены"));
        analysis::DceSeries failed;
        failed.errorMessage = "x";
        // An error already recorded on the series is passed on unchanged instead of being replaced
        // by the message about missing phases.
        QCOMPARE(DceCurveCalculator::computeCurve(failed, 0, roi).errorMessage, QStringLiteral("x"));

        analysis::DceSeries uneven;
        uneven.phases.append({0.0, 1, QList<db::InstanceRow>(3)});
        uneven.phases.append({1.0, 2, QList<db::InstanceRow>(2)});
        // Index 2 exists in the first phase (3 slices) but not in the second (2 slices), so the
        // check has to cover more than the first phase.
        const auto c = DceCurveCalculator::computeCurve(uneven, 2, roi);
        QCOMPARE(c.errorMessage, QStringLiteral("Индекс среза (2) вне диапазона одной из фаз (в ней 2 срезов) — у фаз "
                                                "оказалось разное число срезов."));
        // Nothing is read when a phase lacks the slice: the chart shows no partial line.
        QCOMPARE(c.points.size(), 0);
        QCOMPARE(c.curveType, 0);
    }

    // Three phases written as DICOM files, grouped from the archive, sampled from their pixels.
    void curveFromFiles()
    {
        QTemporaryDir dir;
        const QString study = fixtures::newUid();
        const QString frameOfReference = fixtures::newUid();
        const int base[] = {100, 400, 300};
        QStringList middleFiles;
        // The phases share study and frame of reference and differ in series number and
        // acquisition time, 90 s apart. Curve times count from the first phase, giving 0, 90 and
        // 180 s.
        for (int k = 0; k < 3; ++k) {
            fixtures::SeriesPlan plan;
            plan.modality = "MR";
            plan.studyUid = study;
            plan.frameOfReferenceUid = frameOfReference;
            plan.seriesNumber = 1 + k;
            plan.rows = plan.columns = 16;
            plan.slices = 3;
            plan.acquisitionTime = [k](int) { return 600.0 + 90.0 * k; };
            const int b = base[k];
            plan.pixel = [b](int x, int, int) { return b + x; }; // a ramp along x
            const auto written = fixtures::writeSeries(dir.filePath(QStringLiteral("p%1").arg(k)), plan);
            if (k == 1)
                middleFiles = written.files;
        }
        db::Database database;
        QVERIFY(database.open(":memory:"));
        QList<dicom::DicomFileSummary> batch;
        for (const char* sub : {"p0", "p1", "p2"}) {
            for (const QString& f : QDir(dir.filePath(sub)).entryList(QDir::Files))
                batch << *dicom::DicomFile::readSummary(dir.filePath(sub) + QLatin1Char('/') + f);
        }
        // 3 phases of 3 slices make 9 files; a lower count would mean that some were not taken in.
        QCOMPARE(database.importFiles(batch), 9);
        const auto series = database.seriesForStudy(study);
        const auto dce = analysis::DceSeriesGrouper::groupSeriesInStudy(&database, study, series[0].seriesInstanceUid);
        QVERIFY(dce.isValid());

        // The ellipse is symmetric about column 8, so the ramp averages to base + 8.
        const analysis::DceRoiEllipse roi{8.0, 8.0, 3.0, 2.0};
        const auto curve = DceCurveCalculator::computeCurve(dce, 1, roi);
        QVERIFY(curve.errorMessage.isEmpty());
        QVERIFY(curve.warningMessage.isEmpty());
        QCOMPARE(curve.points.size(), 3);
        QCOMPARE(curve.points[0].mean, 108.0);
        QCOMPARE(curve.points[1].mean, 408.0);
        QCOMPARE(curve.points[1].time, 90.0);
        QVERIFY(curve.points[0].pixelCount > 10);
        QCOMPARE(curve.curveType, 3); // 408 at 90 s, 308 at 180 s: -25 %

        // An unreadable middle phase: its point stays with count 0 and the warning is set.
        QFile::remove(middleFiles[1]);
        // The first curve has already read this frame, so the kept copy is dropped to make the
        // second run go back to the disk.
        render::RawPixelSampler::clearCache();
        const auto gap = DceCurveCalculator::computeCurve(dce, 1, roi);
        QCOMPARE(gap.points[1].pixelCount, 0);
        QCOMPARE(gap.warningMessage, QStringLiteral("Не удалось прочитать ROI на одной или нескольких фазах — эти "
                                                    "точки на графике будут пропущены."));
        QCOMPARE(gap.curveType, 0); // two readable points only

        // An ellipse with a zero radius covers no pixels. Slice 0 still has its files in all three
        // phases, so the empty points come from the region, not from a failed read.
        const auto empty = DceCurveCalculator::computeCurve(dce, 0, {8, 8, 0, 2});
        QCOMPARE(empty.points[0].pixelCount, 0);
        QVERIFY(!empty.warningMessage.isEmpty());
        QCOMPARE(empty.curveType, 0);
    }

    // The curve's pixels are the region statistics' pixels: ellipses with fractional centres and
    // radii, cut by every border, on an irregular frame; and a file rewritten in place is read
    // again rather than served from the kept frames.
    void samePixelsAsRegionStatsAndRereadsRewrittenFiles()
    {
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.modality = "MR";
        plan.rows = 37;
        plan.columns = 41;
        plan.slices = 1;
        // The uneven pattern makes a pixel wrongly taken in or left out likely to show in the
        // mean, which a flat or evenly sloped image could hide.
        plan.pixel = [](int x, int y, int) { return (x * 37 + y * 101 + x * y * 13) % 997; };
        const QString file = fixtures::writeSeries(dir.filePath("a"), plan).files.value(0);
        QVERIFY(!file.isEmpty());
        db::InstanceRow row;
        row.filePath = file;
        render::RawPixelSampler sampler;
        QVERIFY(sampler.load(file, 0));
        // Columns run from 0 to 40 and rows from 0 to 36. The cases include centres on the
        // corners, one left of the frame, one below it, and a last ellipse spanning x = 51 to 59,
        // which misses the image and must give the same empty result on both sides.
        const analysis::DceRoiEllipse cases[] = {
            {20.0, 18.0, 7.0, 5.0},   {20.5, 18.5, 7.5, 4.5}, {10.3, 9.7, 3.3, 8.9},  {0.0, 0.0, 6.0, 6.0},
            {40.0, 36.0, 5.2, 5.2},   {-3.0, 18.0, 5.0, 9.0}, {20.0, 40.0, 10.0, 4.5}, {20.0, 18.0, 0.4, 0.4},
            {20.0, 18.0, 100.0, 1.0}, {55.0, 18.0, 4.0, 4.0},
        };
        for (const auto& e : cases) {
            const render::RoiStats want = sampler.ellipseStats(e.centerX, e.centerY, e.radiusX, e.radiusY);
            const DceCurvePoint got = DceCurveCalculator::sampleSlice(row, e);
            // The loop is a single test function, so the message has to name the ellipse that
            // failed.
            const QByteArray where = QByteArray::number(e.centerX) + "," + QByteArray::number(e.centerY) + " "
                                     + QByteArray::number(e.radiusX) + "x" + QByteArray::number(e.radiusY);
            QVERIFY2(got.pixelCount == want.count, where);
            QVERIFY2(qAbs(got.mean - want.mean) < 1e-9, where);
            QVERIFY2(qAbs(got.stdDev - want.stdDev) < 1e-6, where);
        }

        const analysis::DceRoiEllipse roi{20.0, 18.0, 7.0, 5.0};
        const double before = DceCurveCalculator::sampleSlice(row, roi).mean;
        // With a constant image the mean is 5 whatever pixels the region covers.
        plan.pixel = [](int, int, int) { return 5; };
        QTest::qWait(1100); // a later modification time, whatever the file system's resolution
        const QString again = fixtures::writeSeries(dir.filePath("b"), plan).files.value(0);
        // QFile::copy does not overwrite an existing file, so the old one has to go first. The
        // path stays the same, and the path is what the row holds.
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(again, file));
        // If the first mean had been 5 as well, the last comparison would also pass on stale
        // pixels.
        QVERIFY(before != 5.0);
        QCOMPARE(DceCurveCalculator::sampleSlice(row, roi).mean, 5.0);
    }
};

QW_TEST_CLASS(DceCurveTest)
#include "tst_dce_curves.moc"
