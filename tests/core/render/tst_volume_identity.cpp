#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/FusionRenderer.h"
#include "render/MprVolumeBuilder.h"

#include <QTemporaryDir>
#include <QTest>

// Built volumes carry a fresh identity each, so content-keyed caches never confuse two volumes
// (a new volume can reuse a freed volume's voxel address).
class VolumeIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void everyBuildIsStamped()
    {
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 8;
        plan.slices = 3;
        const auto series = fixtures::writeSeries(dir.path(), plan);
        db::Database database;
        QVERIFY(database.open(":memory:"));
        QList<dicom::DicomFileSummary> batch;
        for (const QString& f : series.files)
            batch << *dicom::DicomFile::readSummary(f);
        QCOMPARE(database.importFiles(batch), 3);
        const auto rows = database.instancesForSeries(series.seriesUid);

        QList<render::MprSliceInput> inputs;
        for (const auto& r : rows)
            inputs << render::sliceInputFromRow(r, false);
        QString error;
        const render::MprVolume a = render::MprVolumeBuilder::build(inputs, &error, render::SourceOrientation::Axial);
        const render::MprVolume b = render::MprVolumeBuilder::build(inputs, &error, render::SourceOrientation::Sagittal);
        QVERIFY(a.isValid() && b.isValid());
        QVERIFY(a.generation != 0 && b.generation != 0 && a.generation != b.generation);

        const render::FusionVolume f = render::FusionRenderer::buildVolume(rows, &error);
        QVERIFY2(f.isValid(), qPrintable(error));
        QVERIFY(f.generation != 0 && f.generation != a.generation && f.generation != b.generation);
    }
};

QW_TEST_CLASS(VolumeIdentityTest)
#include "tst_volume_identity.moc"
