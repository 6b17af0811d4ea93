#include "support/DicomFixtures.h"
#include "dicom/MachineMemory.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "render/MprVolumeBuilder.h"
#include "render/RawPixelSampler.h"
#include "render/SystemMemory.h"
#include "render/render.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDir>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using render::AxisMapping;
using render::MprSliceInput;
using render::MprVolume;
using render::MprVolumeBuilder;
using render::SourceOrientation;

Q_DECLARE_METATYPE(SourceOrientation)

namespace {

// Index of the largest voxel.
QVector3D argmax(const MprVolume& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.voxelCount(); ++i)
        if (v.voxelAt(i) > v.voxelAt(best))
            best = i;
    const int x = int(best % size_t(v.width));
    const int y = int((best / size_t(v.width)) % size_t(v.height));
    const int z = int(best / (size_t(v.width) * size_t(v.height)));
    return QVector3D(float(x), float(y), float(z));
}

fixtures::Vec3 add(fixtures::Vec3 a, fixtures::Vec3 b, double s)
{
    return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

QString junkFile(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("DICM");
    return path;
}

} // namespace

class RenderMprBuilderTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;
    QString freshDir() { return tmp.filePath(QStringLiteral("s%1").arg(++counter)); }

    // Slices whose every pixel holds its slice number k (stored value 10 k).
    QStringList numberedSlices(int slices, int rows = 6, int columns = 5)
    {
        fixtures::SeriesPlan plan;
        plan.rows = rows;
        plan.columns = columns;
        plan.slices = slices;
        plan.pixel = [](int, int, int k) { return 10 * k; };
        return fixtures::writeSeries(freshDir(), plan).files;
    }

    static QList<MprSliceInput> bare(const QStringList& files, const QList<double>& locations, double thickness = 0.0)
    {
        QList<MprSliceInput> out;
        for (int i = 0; i < files.size(); ++i) {
            MprSliceInput in;
            in.filePath = files[i];
            in.sliceLocation = i < locations.size() ? locations[i] : 0.0;
            in.sliceThickness = thickness;
            out << in;
        }
        return out;
    }

    static QList<int> planeValues(const MprVolume& v)
    {
        QList<int> out;
        for (int z = 0; z < v.depth; ++z)
            out << int(v.valueAt(0, 0, z));
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    void cleanup()
    {
        render::setParallelThreadOverride(0);
        dicom::MachineMemory::setAvailableOverride(-1);
    }

    void classification_data()
    {
        QTest::addColumn<QList<double>>("cosines");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<int>>("axes");
        QTest::addColumn<QList<int>>("signs");
        QTest::addColumn<int>("fromTags"); // -1: none
        QTest::newRow("axial") << QList<double>{1, 0, 0, 0, 1, 0} << true << QList<int>{0, 1, 2} << QList<int>{1, 1, 1} << 0;
        QTest::newRow("sagittal") << QList<double>{0, 1, 0, 0, 0, -1} << true << QList<int>{1, 2, 0}
                                  << QList<int>{1, -1, -1} << 1;
        QTest::newRow("coronal") << QList<double>{1, 0, 0, 0, 0, -1} << true << QList<int>{0, 2, 1}
                                 << QList<int>{1, -1, 1} << 2;
        QTest::newRow("45 degrees") << QList<double>{0.7071, 0.7071, 0, 0, 0, -1} << false << QList<int>{}
                                    << QList<int>{} << -1;
        QTest::newRow("zero rows") << QList<double>{0, 0, 0, 0, 1, 0} << false << QList<int>{} << QList<int>{} << -1;
        QTest::newRow("parallel") << QList<double>{1, 0, 0, 1, 0, 0} << false << QList<int>{} << QList<int>{} << -1;
    }

    void classification()
    {
        QFETCH(QList<double>, cosines);
        QFETCH(bool, valid);
        QFETCH(QList<int>, axes);
        QFETCH(QList<int>, signs);
        QFETCH(int, fromTags);
        const AxisMapping m = MprVolumeBuilder::classifyAxes(cosines.constData());
        QCOMPARE(m.valid, valid);
        if (valid) {
            QCOMPARE((QList<int>{m.axes[0], m.axes[1], m.axes[2]}), axes);
            QCOMPARE((QList<int>{m.signs[0], m.signs[1], m.signs[2]}), signs);
        }
        const auto o = MprVolumeBuilder::detectSourceOrientationFromTags(cosines.constData());
        QCOMPARE(o ? int(*o) : -1, fromTags);
    }

    void descriptionWords_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("orientation");
        QTest::newRow("sag") << "SAG T2" << 1;
        QTest::newRow("sagittal") << "t1_se_Sagittal" << 1;
        QTest::newRow("cor") << "COR 3mm" << 2;
        QTest::newRow("coronal") << "Coronal MPR" << 2;
        QTest::newRow("cor underscore") << "t2_cor_fs" << 2;
        QTest::newRow("both: sagittal wins") << "cor + sag" << 1;
        QTest::newRow("coronary") << "Coronary CTA" << 0;
        QTest::newRow("calcium score") << "Calcium Score" << 0;
        QTest::newRow("massage") << "Massage" << 0;
        QTest::newRow("cortex") << "Cortex 1mm" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void descriptionWords()
    {
        QFETCH(QString, description);
        QFETCH(int, orientation);
        QCOMPARE(int(MprVolumeBuilder::detectSourceOrientation(description)), orientation);
    }

    void permutations()
    {
        MprVolume v;
        v.width = 4;
        v.height = 3;
        v.depth = 2;
        v.spacingX = 0.5;
        v.spacingY = 0.7;
        v.spacingZ = 3.0;
        v.minValue = -1;
        v.maxValue = 123;
        for (int i = 0; i < 24; ++i)
            v.voxels.push_back(float(i));
        auto src = [&](int x, int y, int z) { return v.valueAt(x, y, z); };

        const MprVolume sag = MprVolumeBuilder::reorientToAxial(v, SourceOrientation::Sagittal);
        QCOMPARE((QList<int>{sag.width, sag.height, sag.depth}), (QList<int>{2, 4, 3}));
        QCOMPARE((QList<double>{sag.spacingX, sag.spacingY, sag.spacingZ}), (QList<double>{3.0, 0.5, 0.7}));
        const MprVolume cor = MprVolumeBuilder::reorientToAxial(v, SourceOrientation::Coronal);
        QCOMPARE((QList<int>{cor.width, cor.height, cor.depth}), (QList<int>{4, 2, 3}));
        QCOMPARE((QList<double>{cor.spacingX, cor.spacingY, cor.spacingZ}), (QList<double>{0.5, 3.0, 0.7}));
        const int axes[3] = {1, 2, 0}, signs[3] = {1, -1, -1};
        const MprVolume mapped = MprVolumeBuilder::applyAxisMapping(v, axes, signs);
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    QCOMPARE(sag.valueAt(z, x, 2 - y), src(x, y, z));
                    QCOMPARE(cor.valueAt(x, z, 2 - y), src(x, y, z));
                    QCOMPARE(mapped.valueAt(1 - z, x, 2 - y), src(x, y, z));
                }
        QCOMPARE(sag.minValue, -1.0);
        QCOMPARE(sag.maxValue, 123.0);
        QVERIFY(!sag.hasPatientGeometry);
        QCOMPARE(MprVolumeBuilder::reorientToAxial(v, SourceOrientation::Axial).voxels, v.voxels);
    }

    // A marker voxel at a known patient position lands on the voxel whose patient position is that
    // position, and the result runs to the patient's left, back and head.
    void markerGeometry_data()
    {
        QTest::addColumn<QList<double>>("cosines");
        QTest::addColumn<QList<double>>("stackStep"); // mm per slice; empty = along the normal
        QTest::addColumn<bool>("descending");
        QTest::addColumn<bool>("orthogonal");
        QTest::addColumn<QString>("warning");
        const QList<double> axial{1, 0, 0, 0, 1, 0}, sag{0, 1, 0, 0, 0, -1}, cor{1, 0, 0, 0, 0, -1};
        const double c = std::cos(15.0 * M_PI / 180.0), s = std::sin(15.0 * M_PI / 180.0);
        const double c20 = std::cos(20.0 * M_PI / 180.0), s20 = std::sin(20.0 * M_PI / 180.0);
        QTest::newRow("axial") << axial << QList<double>{} << false << true << QString();
        QTest::newRow("axial descending") << axial << QList<double>{} << true << true << QString();
        QTest::newRow("sagittal") << sag << QList<double>{} << false << true << QString();
        QTest::newRow("sagittal descending") << sag << QList<double>{} << true << true << QString();
        QTest::newRow("coronal") << cor << QList<double>{} << false << true << QString();
        QTest::newRow("coronal descending") << cor << QList<double>{} << true << true << QString();
        QTest::newRow("gantry tilt") << QList<double>{1, 0, 0, 0, c, s} << QList<double>{0, 0, 2.5} << false << false
                                     << QStringLiteral("Срезы размещены по своим позициям: наклон гентри 15° учтён");
        QTest::newRow("rotated in plane") << QList<double>{c20, s20, 0, -s20, c20, 0} << QList<double>{} << true << false
                                          << QString();
    }

    void markerGeometry()
    {
        QFETCH(QList<double>, cosines);
        QFETCH(QList<double>, stackStep);
        QFETCH(bool, descending);
        QFETCH(bool, orthogonal);
        QFETCH(QString, warning);
        render::setParallelThreadOverride(3);
        fixtures::SeriesPlan plan;
        plan.rows = 7;
        plan.columns = 6;
        plan.slices = 8;
        plan.columnSpacing = 0.8; // mm between columns
        plan.rowSpacing = 0.6;
        plan.sliceThickness = 2.0;
        plan.sliceSpacing = 2.0;
        plan.origin = {-40.0, 25.0, 300.0};
        plan.rowDir = {cosines[0], cosines[1], cosines[2]};
        plan.colDir = {cosines[3], cosines[4], cosines[5]};
        const fixtures::Vec3 n{plan.rowDir.y * plan.colDir.z - plan.rowDir.z * plan.colDir.y,
                               plan.rowDir.z * plan.colDir.x - plan.rowDir.x * plan.colDir.z,
                               plan.rowDir.x * plan.colDir.y - plan.rowDir.y * plan.colDir.x};
        const fixtures::Vec3 step = stackStep.isEmpty() ? fixtures::Vec3{n.x * 2.0, n.y * 2.0, n.z * 2.0}
                                                        : fixtures::Vec3{stackStep[0], stackStep[1], stackStep[2]};
        for (int k = 0; k < plan.slices; ++k)
            plan.positions << add(plan.origin, step, k);
        const int mx = 4, my = 2, mk = 5;
        plan.pixel = [&](int x, int y, int k) { return x == mx && y == my && k == mk ? 1000 : x + y; };
        const fixtures::Vec3 marker = add(add(plan.positions[mk], plan.rowDir, mx * 0.8), plan.colDir, my * 0.6);

        QList<MprSliceInput> inputs = volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));
        QCOMPARE(inputs.size(), plan.slices);
        if (descending)
            std::reverse(inputs.begin(), inputs.end());
        QString error;
        const MprVolume v = MprVolumeBuilder::build(inputs, &error);
        QCOMPARE(error, warning);
        QVERIFY(v.isValid());
        QVERIFY(v.hasPatientGeometry);
        QCOMPARE(v.minValue, 0.0);
        QCOMPARE(v.maxValue, 1000.0);
        const QVector3D at = argmax(v);
        const QVector3D expected(float(marker.x), float(marker.y), float(marker.z));
        // A tilted stack is moved sideways onto a square grid: the marker lies between its voxels.
        const float near = warning.isEmpty() ? 1e-3f : 0.5f;
        QVERIFY2(v.voxelToPatient(at.x(), at.y(), at.z()).distanceToPoint(expected) < near,
                 qPrintable(QStringLiteral("marker at voxel %1 %2 %3").arg(at.x()).arg(at.y()).arg(at.z())));
        const QVector3D back = *v.patientToVoxel(expected);
        QVERIFY((back - at).length() < (warning.isEmpty() ? 0.5f : 1.0f));
        if (orthogonal || !warning.isEmpty()) {
            // Axial layout: +x left, +y posterior, +z head; spacings follow the axes.
            QVERIFY(v.rowStep.x() > 0 && v.colStep.y() > 0 && v.sliceStep.z() > 0);
            QVERIFY(std::abs(v.rowStep.length() - v.spacingX) < 1e-6);
            QVERIFY(std::abs(v.colStep.length() - v.spacingY) < 1e-6);
            QVERIFY(std::abs(v.sliceStep.length() - v.spacingZ) < 1e-5);
        }

        // The other order of the same slices gives the very same volume.
        QList<MprSliceInput> reversed = inputs;
        std::reverse(reversed.begin(), reversed.end());
        const MprVolume w = MprVolumeBuilder::build(reversed, nullptr);
        QCOMPARE(w.floatVoxels(), v.floatVoxels());
        QCOMPARE(w.origin, v.origin);
        QCOMPARE(w.sliceStep, v.sliceStep);
    }

    // The loaders read values exactly as the pixel sampler does, and fail where it fails, with its text.
    void valuesMatchTheSampler_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("frames");
        for (const char* name : {"CT_small.dcm", "MR_small.dcm", "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm",
                                 "MR_small_bigendian.dcm", "JPGExtended.dcm", "MR_truncated.dcm", "SC_rgb_rle.dcm",
                                 "rtdose.dcm"})
            QTest::newRow(name) << testsupport::pydicomTestFile(QString::fromLatin1(name)) << 2;
        fixtures::SeriesPlan plan;
        plan.rows = 5;
        plan.columns = 7;
        plan.slices = 3;
        plan.bitsStored = 12;
        plan.rescaleSlope = 2.5;
        plan.rescaleIntercept = -100;
        plan.pixel = [](int x, int y, int k) { return (x - 3) * 300 + y * 7 - k * 500; };
        QTest::newRow("signed 12-bit multi-frame")
            << fixtures::writeMultiFrame(tmp.filePath(QStringLiteral("mf12.dcm")), plan, true) << 3;
    }

    void valuesMatchTheSampler()
    {
        QFETCH(QString, path);
        QFETCH(int, frames);
        render::setParallelThreadOverride(2);
        QList<MprSliceInput> inputs;
        for (int f = 0; f < frames; ++f) {
            MprSliceInput in;
            in.filePath = path;
            in.frameIndex = f;
            inputs << in;
        }
        QString error;
        const MprVolume v = MprVolumeBuilder::buildRaw(inputs, &error);
        render::RawPixelSampler sampler;
        if (!sampler.load(path, 0)) {
            QVERIFY(!v.isValid());
            QCOMPARE(error, QStringLiteral("Не удалось прочитать ни одного среза. Причина (первый срез): %1").arg(sampler.lastError));
            return;
        }
        QVERIFY2(v.isValid(), qPrintable(error));
        for (int f = 0; f < frames; ++f) {
            QVERIFY(sampler.load(path, f));
            QCOMPARE(v.width, sampler.width);
            QCOMPARE(v.height, sampler.height);
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x)
                    if (v.valueAt(x, y, f) != float(sampler.valueAt(x, y)))
                        QFAIL(qPrintable(QStringLiteral("frame %1 (%2, %3): %4 vs %5").arg(f).arg(x).arg(y)
                                             .arg(v.valueAt(x, y, f)).arg(sampler.valueAt(x, y))));
        }
    }

    // Compressed slices decoded on several loader threads at once give the uncompressed volume.
    void compressedSeriesInParallel()
    {
        render::setParallelThreadOverride(3);
        fixtures::SeriesPlan plan;
        plan.rows = 12;
        plan.columns = 10;
        plan.slices = 9;
        plan.pixel = [](int x, int y, int k) { return x * 37 - y * 11 + k * 101 - 300; };
        const fixtures::WrittenSeries plain = fixtures::writeSeries(freshDir(), plan);
        const QString packedDir = freshDir();
        QDir().mkpath(packedDir);
        QStringList packed;
        for (int i = 0; i < plain.files.size(); ++i) {
            const QString out = QDir(packedDir).filePath(QStringLiteral("%1.dcm").arg(i));
            bool ok = false;
            // Alternate codecs so that both decoders run side by side.
            testsupport::runTool(i % 2 ? QStringLiteral("dcmcrle") : QStringLiteral("dcmcjpls"), {plain.files[i], out}, &ok);
            QVERIFY2(ok, qPrintable(out));
            packed << out;
        }
        const MprVolume a = MprVolumeBuilder::build(volumetest::sliceInputs(volumetest::archiveRows(plain.files)), nullptr);
        QString error;
        const MprVolume b = MprVolumeBuilder::build(volumetest::sliceInputs(volumetest::archiveRows(packed)), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(a.isValid());
        QCOMPARE(b.floatVoxels(), a.floatVoxels());
        QCOMPARE(b.minValue, a.minValue);
        QCOMPARE(b.maxValue, a.maxValue);
    }

    // Builds on several threads at once share nothing but the files.
    void concurrentBuilds()
    {
        render::setParallelThreadOverride(2);
        const QList<MprSliceInput> inputs = bare(numberedSlices(6), {0, 1, 2, 3, 4, 5});
        const MprVolume reference = MprVolumeBuilder::build(inputs, nullptr);
        QList<QFuture<MprVolume>> runs;
        for (int i = 0; i < 4; ++i)
            runs << QtConcurrent::run([inputs] { return MprVolumeBuilder::build(inputs, nullptr); });
        for (QFuture<MprVolume>& f : runs)
            QCOMPARE(f.result().floatVoxels(), reference.floatVoxels());
    }

    void ordering()
    {
        const QStringList files = numberedSlices(3);
        // Locations 10, 30, 20 are stacked 10, 20, 30.
        MprVolume v = MprVolumeBuilder::buildRaw(bare(files, {10, 30, 20}), nullptr);
        QCOMPARE(planeValues(v), (QList<int>{0, 20, 10}));
        QCOMPARE(v.spacingZ, 10.0);
        // All locations equal: the list order stays, spacing from the thickness.
        v = MprVolumeBuilder::buildRaw(bare({files[2], files[0], files[1]}, {}, 2.5), nullptr);
        QCOMPARE(planeValues(v), (QList<int>{20, 0, 10}));
        QCOMPARE(v.spacingZ, 2.5);
        // Within 0.01 of the first: not sorted; gaps up to 0.001 ignored.
        v = MprVolumeBuilder::buildRaw(bare({files[2], files[0], files[1]}, {0, 0.0005, 0.008}), nullptr);
        QCOMPARE(planeValues(v), (QList<int>{20, 0, 10}));
        QVERIFY(std::abs(v.spacingZ - 0.0075) < 1e-12);
        // A location that is not a number sorts first and takes no part in the spacing.
        v = MprVolumeBuilder::buildRaw(bare(files, {30, std::nan(""), 10}), nullptr);
        QCOMPARE(planeValues(v), (QList<int>{10, 20, 0}));
        QCOMPARE(v.spacingZ, 20.0);
        // A single slice: its thickness, or 1.
        QCOMPARE(MprVolumeBuilder::buildRaw(bare({files[0]}, {}, 3.0), nullptr).spacingZ, 3.0);
        QCOMPARE(MprVolumeBuilder::buildRaw(bare({files[0]}, {}, 0.0), nullptr).spacingZ, 1.0);
        // Two different slices at one position are not two planes: the series is refused.
        const QStringList five = numberedSlices(5);
        QString refusal;
        QVERIFY(!MprVolumeBuilder::buildRaw(bare(five, {0, 2.5, 5, 5, 7.5}), &refusal).isValid());
        QVERIFY2(refusal.startsWith(QStringLiteral("В одной позиции (5.00 мм) лежат разные изображения IM0003.dcm и "
                                                   "IM0004.dcm")),
                 qPrintable(refusal));
        // A missing slice is a hole, not a wider spacing: the grid keeps the usual step and the
        // plane of the one missing slice is filled from its neighbours.
        QString warning;
        v = MprVolumeBuilder::buildRaw(bare(five, {0, 1, 2, 4, 5}), &warning);
        QCOMPARE(v.spacingZ, 1.0);
        QCOMPARE(planeValues(v), (QList<int>{0, 10, 20, 25, 30, 40}));
        QVERIFY2(warning.startsWith(QStringLiteral("Разрыв между срезами: 2.0 мм (от 2.0 до 4.0 мм)")), qPrintable(warning));
    }

    // Slices that know where they are stack along their normal, whatever the file order or the
    // Slice Location says: a marked voxel lands at its patient position, in axial layout.
    void axialLayoutFromPositions_data()
    {
        QTest::addColumn<QList<double>>("cosines");
        QTest::addColumn<int>("location"); // Slice Location: 0 none, +1 along the normal, -1 against it
        QTest::addColumn<bool>("reversed"); // files handed over in reverse order
        QTest::addColumn<QVector3D>("expected"); // the marker's voxel in the axial result
        const QList<double> axial{1, 0, 0, 0, 1, 0}, sag{0, 1, 0, 0, 0, -1}, cor{1, 0, 0, 0, 0, -1};
        // Marker at column 4, row 2 of slice 5; 6 columns, 7 rows, 8 slices.
        QTest::newRow("axial reversed, no location") << axial << 0 << true << QVector3D(4, 2, 5);
        QTest::newRow("axial, location against") << axial << -1 << false << QVector3D(4, 2, 5);
        QTest::newRow("sagittal, location against") << sag << -1 << false << QVector3D(7 - 5, 4, 6 - 2);
        QTest::newRow("sagittal reversed, no location") << sag << 0 << true << QVector3D(7 - 5, 4, 6 - 2);
        QTest::newRow("coronal reversed, location against") << cor << -1 << true << QVector3D(4, 5, 6 - 2);
    }

    void axialLayoutFromPositions()
    {
        QFETCH(QList<double>, cosines);
        QFETCH(int, location);
        QFETCH(bool, reversed);
        QFETCH(QVector3D, expected);
        fixtures::SeriesPlan plan;
        plan.rows = 7;
        plan.columns = 6;
        plan.slices = 8;
        plan.sliceSpacing = 2.0;
        plan.origin = {-40.0, 25.0, 300.0};
        plan.rowDir = {cosines[0], cosines[1], cosines[2]};
        plan.colDir = {cosines[3], cosines[4], cosines[5]};
        plan.pixel = [](int x, int y, int k) { return x == 4 && y == 2 && k == 5 ? 1000 : 0; };
        plan.customize = [location](DcmDataset& ds, int k) {
            if (location == 0)
                ds.findAndDeleteElement(DCM_SliceLocation);
            else
                ds.putAndInsertString(DCM_SliceLocation, QByteArray::number(location * 2.0 * k).constData());
        };
        const fixtures::Vec3 n{plan.rowDir.y * plan.colDir.z - plan.rowDir.z * plan.colDir.y,
                               plan.rowDir.z * plan.colDir.x - plan.rowDir.x * plan.colDir.z,
                               plan.rowDir.x * plan.colDir.y - plan.rowDir.y * plan.colDir.x};
        // Column 4 lies four column spacings along the row direction, row 2 two row spacings down.
        const fixtures::Vec3 marker = add(add(add(plan.origin, n, 2.0 * 5), plan.rowDir, 4.0 * plan.columnSpacing),
                                          plan.colDir, 2.0 * plan.rowSpacing);

        QList<MprSliceInput> inputs =
            volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));
        QCOMPARE(inputs.size(), 8);
        if (reversed)
            std::reverse(inputs.begin(), inputs.end());
        QString error;
        const MprVolume v = MprVolumeBuilder::build(inputs, &error);
        QVERIFY2(v.isValid() && error.isEmpty(), qPrintable(error));
        QVERIFY(v.hasPatientGeometry);
        QCOMPARE(argmax(v), expected);
        const QVector3D at = v.voxelToPatient(expected.x(), expected.y(), expected.z());
        QVERIFY(at.distanceToPoint(QVector3D(float(marker.x), float(marker.y), float(marker.z))) < 1e-3f);
        QVERIFY(v.rowStep.x() > 0 && v.colStep.y() > 0 && v.sliceStep.z() > 0);
    }

    // A block of slices missing and a localiser in the series: every slice at its own position,
    // the hole reported and left empty, the localiser left out; a series that is mostly hole is
    // refused with the gap named.
    void holesInTheSeries()
    {
        fixtures::SeriesPlan plan;
        plan.rows = 4;
        plan.columns = 5;
        plan.slices = 7;
        plan.origin = {10.0, -20.0, 0.0};
        for (double z : {0.0, 2.0, 4.0, 6.0, 16.0, 18.0, 20.0})
            plan.positions << fixtures::Vec3{10.0, -20.0, z};
        plan.pixel = [](int x, int y, int k) { return x == 3 && y == 1 && k == 4 ? 1000 : 100 + 10 * k; };
        QList<MprSliceInput> inputs =
            volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));

        fixtures::SeriesPlan scout = plan;
        scout.slices = 1;
        scout.positions = {fixtures::Vec3{-100.0, 0.0, 200.0}};
        scout.colDir = {0, 0, -1}; // a coronal localiser with the same matrix
        scout.pixel = [](int, int, int) { return 4000; };
        scout.seriesUid = fixtures::newUid();
        const QList<MprSliceInput> scoutInput =
            volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), scout).files));
        QCOMPARE(scoutInput.size(), 1);

        for (bool withScout : {false, true}) {
            QList<MprSliceInput> in = inputs;
            if (withScout)
                in.prepend(scoutInput.front());
            QString warning;
            const MprVolume v = MprVolumeBuilder::build(in, &warning);
            QVERIFY(v.isValid() && v.hasPatientGeometry);
            QCOMPARE(v.depth, 11);
            QCOMPARE(v.spacingZ, 2.0);
            QCOMPARE(v.sliceStep, QVector3D(0, 0, 2));
            QCOMPARE(v.maxValue, 1000.0);
            // The marker's slice sits at z = 16; column 3 and row 1 lie at their own spacings.
            QCOMPARE(v.voxelToPatient(3, 1, 8),
                     QVector3D(float(10.0 + 3 * plan.columnSpacing), float(-20.0 + plan.rowSpacing), 16));
            QCOMPARE(v.valueAt(3, 1, 8), 1000.0f);
            QCOMPARE(planeValues(v), (QList<int>{100, 110, 120, 130, 100, 100, 100, 100, 140, 150, 160}));
            QString expected = QStringLiteral("Разрыв между срезами: 10.0 мм (от 6.0 до 16.0 мм) при обычном шаге 2.00 мм "
                                              "— срезы размещены по своим позициям, промежуток оставлен пустым");
            if (withScout)
                expected += QStringLiteral("\nИсключено срезов другой ориентации (локалайзер): 1");
            QCOMPARE(warning, expected);
        }

        // Two slices near each other and two far away: too little series for the grid it needs.
        QList<MprSliceInput> sparse = inputs.mid(0, 2);
        sparse[1].position = std::array<double, 3>{10.0, -20.0, 40.0};
        sparse << inputs[2];
        sparse.last().position = std::array<double, 3>{10.0, -20.0, 42.0};
        sparse << inputs[3];
        sparse.last().position = std::array<double, 3>{10.0, -20.0, 2.0};
        QString error;
        QVERIFY(!MprVolumeBuilder::build(sparse, &error).isValid());
        QCOMPARE(error, QStringLiteral("Разрыв между срезами: 38.0 мм (от 2.0 до 40.0 мм) при обычном шаге 2.00 мм "
                                       "— серия слишком разрежена, объём не построен"));

        // Of two unequal gaps the smaller is the usual step: slices at 0, 2 and 12 mm lay seven
        // planes 2 mm apart with the hole reported, not three planes 6 mm apart.
        plan.slices = 3;
        plan.positions = {fixtures::Vec3{10.0, -20.0, 0.0}, fixtures::Vec3{10.0, -20.0, 2.0},
                          fixtures::Vec3{10.0, -20.0, 12.0}};
        plan.pixel = [](int, int, int k) { return 100 + 10 * k; };
        QString warning;
        const MprVolume v = MprVolumeBuilder::build(
            volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files)), &warning);
        QVERIFY(v.isValid());
        QCOMPARE(v.depth, 7);
        QCOMPARE(v.spacingZ, 2.0);
        QCOMPARE(planeValues(v), (QList<int>{100, 110, 100, 100, 100, 100, 120}));
        QCOMPARE(warning, QStringLiteral("Разрыв между срезами: 10.0 мм (от 2.0 до 12.0 мм) при обычном шаге 2.00 мм "
                                         "— срезы размещены по своим позициям, промежуток оставлен пустым"));
    }

    void badInput()
    {
        render::setParallelThreadOverride(2);
        QString error;
        QVERIFY(!MprVolumeBuilder::build({}, &error).isValid());
        QCOMPARE(error, QStringLiteral("Пустая серия — нечего реконструировать"));

        // One file that is gone and one that is no DICOM file (a short text the toolkit rejects fast).
        const QString junk1 = tmp.filePath(QStringLiteral("missing.dcm"));
        const QString junk2 = junkFile(tmp.filePath(QStringLiteral("junk2.dcm")));
        QVERIFY(!MprVolumeBuilder::build(bare({junk1, junk2}, {}), &error).isValid());
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось прочитать ни одного среза. Причина (первый срез): loadFile: ")),
                 qPrintable(error));

        // The first two unreadable, the rest fine: planes 0 and a warning.
        const QStringList files = numberedSlices(6);
        QList<MprSliceInput> in = bare({junk1, junk2, files[2], files[3], files[4], files[5]}, {});
        MprVolume v = MprVolumeBuilder::build(in, &error);
        QVERIFY(v.isValid());
        QCOMPARE(planeValues(v), (QList<int>{0, 0, 20, 30, 40, 50}));
        QCOMPARE(error, QStringLiteral("Пропущено срезов при построении объёма: 2 из 6"));
        QCOMPARE(v.minValue, 20.0);

        // A slice of another matrix size is skipped.
        const QStringList other = numberedSlices(2, 8, 8);
        v = MprVolumeBuilder::build(bare({files[1], files[2], other[1], files[3]}, {}), &error);
        QCOMPARE(planeValues(v), (QList<int>{10, 20, 0, 30}));
        QCOMPARE(error, QStringLiteral("Пропущено срезов при построении объёма: 1 из 4"));

        // Not enough memory for the voxels: a clean failure instead of an allocation.
        dicom::MachineMemory::setAvailableOverride(100);
        v = MprVolumeBuilder::build(bare(files, {}), &error);
        QVERIFY(!v.isValid());
        QCOMPARE(v.voxelBytes(), 0);
        QCOMPARE(error, QStringLiteral("Недостаточно памяти для объёма 5 × 6 × 6 (1 МБ)"));
    }

    void tagsAndDescriptionPaths()
    {
        // Sagittal stack without any geometry: the description's orientation reorients it.
        fixtures::SeriesPlan plan;
        plan.rows = 3;
        plan.columns = 4;
        plan.slices = 2;
        plan.writeGeometry = false;
        plan.pixel = [](int x, int y, int k) { return x + 10 * y + 100 * k; };
        const QList<MprSliceInput> noTags = volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));
        QVERIFY(!noTags.front().orientation);
        MprVolume v = MprVolumeBuilder::build(noTags, nullptr, SourceOrientation::Sagittal);
        QCOMPARE((QList<int>{v.width, v.height, v.depth}), (QList<int>{2, 4, 3}));
        QCOMPARE(v.valueAt(1, 3, 0), float(3 + 10 * 2 + 100)); // source (3, 2, 1) -> (1, 3, 0)
        QVERIFY(!v.hasPatientGeometry);
        v = MprVolumeBuilder::build(noTags, nullptr, SourceOrientation::Axial);
        QCOMPARE((QList<int>{v.width, v.height, v.depth}), (QList<int>{4, 3, 2}));

        // One slice without a position: the mapping still applies, the geometry does not.
        plan.writeGeometry = true;
        plan.rowDir = {0, 1, 0};
        plan.colDir = {0, 0, -1};
        QList<MprSliceInput> tagged = volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));
        tagged[1].position.reset();
        v = MprVolumeBuilder::build(tagged, nullptr, SourceOrientation::Axial);
        QCOMPARE((QList<int>{v.width, v.height, v.depth}), (QList<int>{2, 4, 3}));
        QVERIFY(!v.hasPatientGeometry);

        // A single sagittal slice: its normal times the slice thickness is the slice step.
        plan.slices = 1;
        plan.sliceThickness = 4.0;
        v = MprVolumeBuilder::build(volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files)), nullptr);
        QCOMPARE((QList<int>{v.width, v.height, v.depth}), (QList<int>{1, 4, 3}));
        QVERIFY(v.hasPatientGeometry);
        QCOMPARE(v.rowStep, QVector3D(4, 0, 0)); // normal (-1, 0, 0), reversed into +x
        QCOMPARE(v.spacingX, 4.0);
        plan.slices = 2;

        // Mixed orientations: the first slice's orientation decides; no crash, a usable volume.
        QList<MprSliceInput> mixed = tagged;
        plan.rowDir = {1, 0, 0};
        plan.colDir = {0, 1, 0};
        mixed << volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));
        QVERIFY(MprVolumeBuilder::build(mixed, nullptr).isValid());

        // A 45-degree plane cannot be classified: source layout, geometry under the identity.
        plan.rowDir = {0.7071, 0.7071, 0};
        plan.colDir = {0, 0, -1};
        tagged = volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(freshDir(), plan).files));
        QVERIFY(!MprVolumeBuilder::classifyAxes(tagged[0].orientation->data()).valid);
        v = MprVolumeBuilder::build(tagged, nullptr, SourceOrientation::Coronal);
        QCOMPARE((QList<int>{v.width, v.height, v.depth}), (QList<int>{4, 3, 2}));
        QVERIFY(v.hasPatientGeometry);
        QCOMPARE(v.origin, QVector3D(float(tagged[0].position->at(0)), float(tagged[0].position->at(1)),
                                     float(tagged[0].position->at(2))));
    }
};

QW_TEST_CLASS(RenderMprBuilderTest)
#include "tst_mpr_builder.moc"
