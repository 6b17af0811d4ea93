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

using render::DceCurveCalculator;
using render::DceCurvePoint;

class DceCurveTest : public QObject {
    Q_OBJECT

private slots:
    void classification()
    {
        struct Case {
            QList<double> means;
            QList<int> unreadable;
            int type;
        };
        const Case cases[] = {
            {{100, 300, 280}, {}, 2},     {{100, 300, 279}, {}, 3},      {{100, 200, 300}, {}, 1},
            {{100, 100, 100}, {}, 0},     {{100, 300}, {}, 0},           {{100, 300, 300, 200}, {}, 3},
            {{100, 0, 300, 290}, {1}, 2}, {{100, 300, 200, 0}, {3}, 3},  {{300, 200, 100}, {}, 0},
        };
        for (const Case& c : cases) {
            QList<DceCurvePoint> points;
            for (int i = 0; i < c.means.size(); ++i)
                points.append({double(i), c.means[i], 1.0, c.unreadable.contains(i) ? 0 : 10});
            QCOMPARE(DceCurveCalculator::classifyCurve(points), c.type);
        }
    }

    void curveErrors()
    {
        render::DceRoiEllipse roi{4, 4, 2, 2};
        QCOMPARE(DceCurveCalculator::computeCurve({}, 0, roi).errorMessage, QStringLiteral("Временные фазы не определены"));
        render::DceSeries failed;
        failed.errorMessage = "x";
        QCOMPARE(DceCurveCalculator::computeCurve(failed, 0, roi).errorMessage, QStringLiteral("x"));

        render::DceSeries uneven;
        uneven.phases.append({0.0, 1, QList<db::InstanceRow>(3)});
        uneven.phases.append({1.0, 2, QList<db::InstanceRow>(2)});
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
        for (int k = 0; k < 3; ++k) {
            fixtures::SeriesPlan plan;
            plan.modality = "MR";
            plan.studyUid = study;
            plan.frameOfReferenceUid = frameOfReference;
            plan.seriesNumber = 1 + k;
            plan.rows = plan.columns = 16;
            plan.slices = 3;
            plan.acquisitionTime = [k](int) { return 600.0 + 60.0 * k; };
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
        QCOMPARE(database.importFiles(batch), 9);
        const auto series = database.seriesForStudy(study);
        const auto dce = render::DceSeriesGrouper::groupSeriesInStudy(&database, study, series[0].seriesInstanceUid);
        QVERIFY(dce.isValid());

        // The ellipse is symmetric about column 8, so the ramp averages to base + 8.
        const render::DceRoiEllipse roi{8.0, 8.0, 3.0, 2.0};
        const auto curve = DceCurveCalculator::computeCurve(dce, 1, roi);
        QVERIFY(curve.errorMessage.isEmpty());
        QVERIFY(curve.warningMessage.isEmpty());
        QCOMPARE(curve.points.size(), 3);
        QCOMPARE(curve.points[0].mean, 108.0);
        QCOMPARE(curve.points[1].mean, 408.0);
        QCOMPARE(curve.points[1].time, 60.0);
        QVERIFY(curve.points[0].pixelCount > 10);
        QCOMPARE(curve.curveType, 3); // drop 100 of a 300 rise

        // An unreadable middle phase: its point stays with count 0 and the warning is set.
        QFile::remove(middleFiles[1]);
        render::RawPixelSampler::clearCache();
        const auto gap = DceCurveCalculator::computeCurve(dce, 1, roi);
        QCOMPARE(gap.points[1].pixelCount, 0);
        QCOMPARE(gap.warningMessage, QStringLiteral("Не удалось прочитать ROI на одной или нескольких фазах — эти "
                                                    "точки на графике будут пропущены."));
        QCOMPARE(gap.curveType, 0); // two readable points only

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
        plan.pixel = [](int x, int y, int) { return (x * 37 + y * 101 + x * y * 13) % 997; };
        const QString file = fixtures::writeSeries(dir.filePath("a"), plan).files.value(0);
        QVERIFY(!file.isEmpty());
        db::InstanceRow row;
        row.filePath = file;
        render::RawPixelSampler sampler;
        QVERIFY(sampler.load(file, 0));
        const render::DceRoiEllipse cases[] = {
            {20.0, 18.0, 7.0, 5.0},   {20.5, 18.5, 7.5, 4.5}, {10.3, 9.7, 3.3, 8.9},  {0.0, 0.0, 6.0, 6.0},
            {40.0, 36.0, 5.2, 5.2},   {-3.0, 18.0, 5.0, 9.0}, {20.0, 40.0, 10.0, 4.5}, {20.0, 18.0, 0.4, 0.4},
            {20.0, 18.0, 100.0, 1.0}, {55.0, 18.0, 4.0, 4.0},
        };
        for (const auto& e : cases) {
            const render::RoiStats want = sampler.ellipseStats(e.centerX, e.centerY, e.radiusX, e.radiusY);
            const DceCurvePoint got = DceCurveCalculator::sampleSlice(row, e);
            const QByteArray where = QByteArray::number(e.centerX) + "," + QByteArray::number(e.centerY) + " "
                                     + QByteArray::number(e.radiusX) + "x" + QByteArray::number(e.radiusY);
            QVERIFY2(got.pixelCount == want.count, where);
            QVERIFY2(qAbs(got.mean - want.mean) < 1e-9, where);
            QVERIFY2(qAbs(got.stdDev - want.stdDev) < 1e-6, where);
        }

        const render::DceRoiEllipse roi{20.0, 18.0, 7.0, 5.0};
        const double before = DceCurveCalculator::sampleSlice(row, roi).mean;
        plan.pixel = [](int, int, int) { return 5; };
        QTest::qWait(1100); // a later modification time, whatever the file system's resolution
        const QString again = fixtures::writeSeries(dir.filePath("b"), plan).files.value(0);
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(again, file));
        QVERIFY(before != 5.0);
        QCOMPARE(DceCurveCalculator::sampleSlice(row, roi).mean, 5.0);
    }
};

QW_TEST_CLASS(DceCurveTest)
#include "tst_dce_curves.moc"
