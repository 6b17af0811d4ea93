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
        const auto stacks = render::CardiacSaxGrouper::findAllStacks(&database, study);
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
        const auto dce = render::DceSeriesGrouper::groupSeriesInStudy(&database, study, series[1].seriesInstanceUid);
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
