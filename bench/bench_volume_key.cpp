// bench_volume_key <folder with one series>: the cost of the volume cache's keys over the series,
// which every reconstruction, fusion layer and 3D view pays before it is served from the store.
// Prints mpr_key and fusion_key (best of 20 runs, file information warm in the kernel).

#include "db/InstanceRow.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "render/MprVolume.h"
#include "render/VolumeCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

template <typename F>
double bestMs(int runs, F&& f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_volume_key <series folder>\n");
        return 2;
    }
    dicom::registerCodecs();
    QDir dir(QString::fromLocal8Bit(argv[1]));
    QList<db::InstanceRow> rows;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const auto s = dicom::DicomFile::readSummary(path);
        if (!s)
            continue;
        for (int frame = 0; frame < std::max(s->numberOfFrames, 1); ++frame) {
            db::InstanceRow row;
            row.filePath = path;
            row.frameIndex = frame;
            row.sliceLocation = s->sliceLocation;
            row.pixelSpacingX = s->pixelSpacingX;
            row.pixelSpacingY = s->pixelSpacingY;
            row.sliceThickness = s->sliceThickness;
            row.hasSpatialInfo = s->hasSpatialInfo;
            row.imagePositionX = s->imagePositionX;
            row.imagePositionY = s->imagePositionY;
            row.imagePositionZ = s->imagePositionZ;
            row.orientationRowX = s->orientationRowX;
            row.orientationRowY = s->orientationRowY;
            row.orientationRowZ = s->orientationRowZ;
            row.orientationColX = s->orientationColX;
            row.orientationColY = s->orientationColY;
            row.orientationColZ = s->orientationColZ;
            rows << row;
        }
    }
    QList<render::MprSliceInput> inputs;
    for (const db::InstanceRow& row : rows)
        inputs << render::sliceInputFromRow(row);
    std::printf("slices: %lld\n", static_cast<long long>(inputs.size()));
    if (inputs.isEmpty())
        return 1;

    QByteArray sink;
    const double mprMs = bestMs(20, [&] { sink = render::VolumeCache::mprKey(inputs, render::SourceOrientation::Axial); });
    const double fusionMs = bestMs(20, [&] { sink = render::VolumeCache::fusionKey(rows); });
    std::printf("mpr_key: %.3f ms\n", mprMs);
    std::printf("fusion_key: %.3f ms\n", fusionMs);
    return sink.size() == 20 ? 0 : 1;
}
