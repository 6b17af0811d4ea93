// Structure sets made by plastimatch from a label image on our own CT grid: each region read back
// holds the label image's volume within 1 %, and lies on the slices the label image put it on.
#include "ReadingStudy.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "dicom/SegmentationFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <cmath>

using namespace dicom::seg;
using readingtest::runTool;

class PlastimatchStructuresTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void regionsKeepTheLabelImagesVolume()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("plastimatch")).isEmpty())
            QFAIL("plastimatch is not installed (scripts/setup.sh installs it)");
        fixtures::SeriesPlan plan; // 0.7 x 0.9 mm pixels, 1.25 mm slices
        plan.columns = 40;
        plan.rows = 36;
        plan.slices = 16;
        plan.origin = {-10.0, -12.0, 30.0};
        const fixtures::WrittenSeries series = fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), plan);
        QCOMPARE(series.files.size(), plan.slices);

        // Label image on the same grid (x fastest): bit 1 an ellipsoid of 6 x 5 x 6 mm half-axes,
        // bit 2 a thick ring with a hole on a few slices, which plastimatch joins to its outline.
        std::vector<quint8> labels(size_t(plan.columns * plan.rows * plan.slices), 0);
        int voxels[2] = {0, 0};
        QList<int> ellipsoidSlices;
        for (int z = 0; z < plan.slices; ++z)
            for (int y = 0; y < plan.rows; ++y)
                for (int x = 0; x < plan.columns; ++x) {
                    const double px = plan.origin.x + x * plan.columnSpacing;
                    const double py = plan.origin.y + y * plan.rowSpacing;
                    const double pz = plan.origin.z + z * plan.sliceSpacing;
                    quint8 v = 0;
                    const double e = std::pow(px - 4.0, 2) / 36.0 + std::pow(py - 1.0, 2) / 25.0
                                     + std::pow(pz - 39.0, 2) / 36.0;
                    if (e <= 1.0) {
                        v |= 1;
                        if (!ellipsoidSlices.contains(z))
                            ellipsoidSlices << z;
                    }
                    const double r = std::hypot(px - 10.0, py + 6.0);
                    if (z >= 2 && z <= 5 && r >= 2.0 && r <= 5.0)
                        v |= 2;
                    labels[size_t((z * plan.rows + y) * plan.columns + x)] = v;
                    voxels[0] += v & 1;
                    voxels[1] += (v >> 1) & 1;
                }
        const QString image = dir.filePath(QStringLiteral("labels.mha"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QString head = QStringLiteral("ObjectType = Image\nNDims = 3\nBinaryData = True\n"
                                                "BinaryDataByteOrderMSB = False\nOffset = %1 %2 %3\n"
                                                "ElementSpacing = %4 %5 %6\nDimSize = %7 %8 %9\n"
                                                "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n")
                                     .arg(plan.origin.x)
                                     .arg(plan.origin.y)
                                     .arg(plan.origin.z)
                                     .arg(plan.columnSpacing)
                                     .arg(plan.rowSpacing)
                                     .arg(plan.sliceSpacing)
                                     .arg(plan.columns)
                                     .arg(plan.rows)
                                     .arg(plan.slices);
            f.write(head.toLatin1());
            f.write(reinterpret_cast<const char*>(labels.data()), qint64(labels.size()));
        }
        const QString out = dir.filePath(QStringLiteral("rt"));
        const auto run = runTool(QStringLiteral("plastimatch"),
                                 {QStringLiteral("convert"), QStringLiteral("--input-ss-img"), image,
                                  QStringLiteral("--referenced-ct"), QFileInfo(series.files.first()).path(),
                                  QStringLiteral("--output-dicom"), out});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QStringList written = QDir(out).entryList({QStringLiteral("rtss*.dcm")}, QDir::Files);
        QCOMPARE(written.size(), 1);

        RtStructureSet set;
        QString error;
        QVERIFY2(readRtStructureSet(QDir(out).filePath(written.first()), &set, &error), qPrintable(error));
        QVERIFY2(set.problems.isEmpty(), qPrintable(set.problems.join('\n')));
        QCOMPARE(set.referencedSeriesUid, series.seriesUid);
        QCOMPARE(set.rois.size(), 2);

        Grid grid;
        grid.columns = plan.columns;
        grid.rows = plan.rows;
        grid.rowSpacing = plan.rowSpacing;
        grid.columnSpacing = plan.columnSpacing;
        const double row[3] = {1, 0, 0}, column[3] = {0, 1, 0};
        std::copy(row, row + 3, grid.rowDirection);
        std::copy(column, column + 3, grid.columnDirection);
        for (int k = 0; k < plan.slices; ++k) {
            GridPlane p;
            p.position[0] = plan.origin.x;
            p.position[1] = plan.origin.y;
            p.position[2] = plan.origin.z + k * plan.sliceSpacing;
            p.sourcePath = series.files.at(k);
            grid.planes.push_back(p);
        }
        const Segmentation seg = rasterise(set, grid);
        QVERIFY2(seg.problems.isEmpty(), qPrintable(seg.problems.join('\n')));
        QCOMPARE(seg.segments.size(), 2);
        const double voxelMl = plan.rowSpacing * plan.columnSpacing * plan.sliceSpacing / 1000.0;
        for (int s = 0; s < 2; ++s) {
            const double truth = voxels[s] * voxelMl;
            qInfo("region %d: %.4f ml, the label image holds %.4f ml", s + 1, seg.volumeMl(s), truth);
            QVERIFY2(std::abs(seg.volumeMl(s) / truth - 1.0) <= 0.01,
                     qPrintable(QStringLiteral("region %1: %2 ml, the label image holds %3 ml")
                                    .arg(s + 1)
                                    .arg(seg.volumeMl(s))
                                    .arg(truth)));
        }
        QList<int> drawn;
        for (int k = 0; k < plan.slices; ++k)
            if (seg.masks[0][size_t(k)] && !seg.masks[0][size_t(k)]->isEmpty())
                drawn << k;
        QCOMPARE(drawn, ellipsoidSlices);
    }
};

QW_TEST_CLASS(PlastimatchStructuresTest)
#include "tst_plastimatch_structures.moc"
