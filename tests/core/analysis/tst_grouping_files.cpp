#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "analysis/CardiacSaxGrouper.h"
#include "analysis/DceSeriesGrouper.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

int importFolder(db::Database& database, const QString& dir)
{
    QList<dicom::DicomFileSummary> batch;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (auto s = dicom::DicomFile::readSummary(it.next()))
            batch << *s;
    }
    return database.importFiles(batch);
}

} // namespace

// Whole road: DICOM files written by the toolkit, read into summaries, archived, grouped.
class GroupingFilesTest : public QObject {
    Q_OBJECT

private slots:
    void cardiacStackFromFiles()
    {
        QTemporaryDir dir;
        const QString study = fixtures::newUid();
        for (int k = 0; k < 8; ++k) {
            fixtures::SeriesPlan plan;
            plan.modality = "MR";
            plan.studyUid = study;
            plan.frameOfReferenceUid = "1.2.3.4";
            plan.seriesNumber = 30 + k;
            plan.rows = plan.columns = 8;
            plan.slices = 25;
            plan.sliceSpacing = 0.0; // every phase at the slice's own position
            plan.origin = {0.0, 0.0, 10.0 * (8 - k)};
            plan.customize = [](DcmDataset& ds, int phase) {
                ds.putAndInsertString(DCM_TriggerTime, QByteArray::number(40 * (24 - phase)).constData());
            };
            QCOMPARE(fixtures::writeSeries(dir.filePath(QStringLiteral("s%1").arg(k)), plan).files.size(), 25);
        }
        db::Database database;
        QVERIFY(database.open(":memory:"));
        QCOMPARE(importFolder(database, dir.path()), 200);
        const auto stacks = analysis::CardiacSaxGrouper::findAllStacks(&database, study);
        QCOMPARE(stacks.size(), 1);
        const auto& st = stacks[0].stack;
        QCOMPARE(st.slices.size(), 8);
        QCOMPARE(st.slices[0].sliceLocation, 10.0);
        QCOMPARE(st.slices[7].sliceLocation, 80.0);
        QCOMPARE(st.slices[3].phases.size(), 25);
        QCOMPARE(st.slices[3].phases[0].triggerTimeMs, 0.0);
        QCOMPARE(st.slices[3].phases[24].triggerTimeMs, 960.0);
        QVERIFY(stacks[0].label.startsWith(QStringLiteral("8 срезов × 25 фаз — серии №37..")));
    }

    // Sagittal slices whose Slice Location runs against the normal, or is missing, are put in
    // order along the normal, and a one-series cine stack finds its slices by position.
    void slicesFollowTheNormal()
    {
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.modality = "MR";
        plan.rows = plan.columns = 4;
        plan.rowDir = {0, 1, 0};
        plan.colDir = {0, 0, -1}; // normal (-1, 0, 0)
        plan.slices = 5;
        plan.sliceSpacing = 6.0;
        plan.customize = [](DcmDataset& ds, int k) {
            ds.putAndInsertString(DCM_SliceLocation, QByteArray::number(-6.0 * k).constData());
        };
        const fixtures::WrittenSeries dceSeries = fixtures::writeSeries(dir.filePath("dce"), plan);

        // Three positions of four phases each, the farthest along the normal first; no Slice Location.
        fixtures::SeriesPlan cine = plan;
        cine.slices = 12;
        for (int i = 0; i < 12; ++i)
            cine.positions << fixtures::Vec3{-8.0 * (2 - i / 4), 0.0, 0.0};
        cine.customize = [](DcmDataset& ds, int i) {
            ds.findAndDeleteElement(DCM_SliceLocation);
            ds.putAndInsertString(DCM_TriggerTime, QByteArray::number(40 * (3 - i % 4)).constData());
        };
        const fixtures::WrittenSeries cineSeries = fixtures::writeSeries(dir.filePath("cine"), cine);

        db::Database database;
        QVERIFY(database.open(":memory:"));
        QCOMPARE(importFolder(database, dir.path()), 17);

        QList<db::InstanceRow> slices = database.instancesForSeries(dceSeries.seriesUid);
        std::reverse(slices.begin(), slices.end());
        analysis::DceSeriesGrouper::sortSlicesByPosition(slices);
        QStringList order;
        for (const db::InstanceRow& r : slices)
            order << r.filePath;
        QCOMPARE(order, dceSeries.files);

        const auto stack = analysis::CardiacSaxGrouper::groupSingleSeries(database.instancesForSeries(cineSeries.seriesUid));
        QVERIFY2(stack.errorMessage.isEmpty(), qPrintable(stack.errorMessage));
        QCOMPARE(stack.slices.size(), 3);
        for (int b = 0; b < 3; ++b) {
            QCOMPARE(stack.slices[b].phases.size(), 4);
            // Slice b is the block written at -8 (2 - block) along x, i.e. 8 (2 - block) along the normal.
            QCOMPARE(stack.slices[b].phases[0].filePath, cineSeries.files[4 * (2 - b) + 3]);
            QCOMPARE(stack.slices[b].phases[0].triggerTimeMs, 0.0);
        }
    }

    void dcePhasesFromFiles()
    {
        QTemporaryDir dir;
        const QString study = fixtures::newUid();
        const QString frameOfReference = fixtures::newUid();
        for (int k = 0; k < 3; ++k) {
            fixtures::SeriesPlan plan;
            plan.modality = "MR";
            plan.studyUid = study;
            plan.frameOfReferenceUid = frameOfReference;
            plan.seriesNumber = 5 + k;
            plan.rows = plan.columns = 16;
            plan.slices = 4;
            plan.acquisitionTime = [k](int slice) { return 36000.0 + 45.0 * k + slice; };
            plan.pixel = [k](int, int, int) { return 100 + 200 * k; };
            fixtures::writeSeries(dir.filePath(QStringLiteral("p%1").arg(k)), plan);
        }
        db::Database database;
        QVERIFY(database.open(":memory:"));
        QCOMPARE(importFolder(database, dir.path()), 12);
        const auto series = database.seriesForStudy(study);
        QCOMPARE(series.size(), 3);
        const auto dce = analysis::DceSeriesGrouper::groupSeriesInStudy(&database, study, series[1].seriesInstanceUid);
        QVERIFY2(dce.isValid(), qPrintable(dce.errorMessage));
        QCOMPARE(dce.phases.size(), 3);
        QCOMPARE(dce.phases[1].time, 45.0);
        QCOMPARE(dce.phases[2].time, 90.0);
        QCOMPARE(dce.phases[0].slices.size(), 4);
        QVERIFY(dce.phases[0].slices[0].sliceLocation < dce.phases[0].slices[3].sliceLocation);
    }
};

QW_TEST_CLASS(GroupingFilesTest)
#include "tst_grouping_files.moc"
