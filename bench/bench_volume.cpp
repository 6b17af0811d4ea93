// bench_volume <folder with one series>: builds the series' MPR volume and cuts slices out of it.
// Prints build_volume, load_pixels (every file parsed and its pixel data copied into memory, in
// parallel, no volume: the floor of any loader), build_floor_ratio (the build over that floor),
// volume_bytes_ratio (the volume's bytes over 4 a voxel, as float voxels take), peak_memory_ratio,
// the slice timings and the cost of the volume cache's keys over the series.

#include "BenchMachine.h"
#include "db/InstanceRow.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "render/MprVolume.h"
#include "render/MprVolumeBuilder.h"
#include "render/RawPixelSampler.h"
#include "render/SystemMemory.h"
#include "render/VolumeCache.h"
#include "render/render.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <atomic>
#include <cstring>
#include <memory>
#include <cstdio>

namespace {

qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    return -1;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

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
    benchmachine::print();
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_volume <series folder>\n");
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
    std::printf("threads: %d\n", render::parallelThreadCount());

    // Warm the file cache so that both figures measure parsing, not the disk.
    for (const render::MprSliceInput& in : inputs) {
        QFile f(in.filePath);
        if (f.open(QIODevice::ReadOnly))
            f.readAll();
    }

    // The build first, so that the peak memory is its own.
    render::RawPixelSampler::clearCache();
    const qint64 rssBefore = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer t;
    t.start();
    QString error;
    const render::MprVolume volume = render::MprVolumeBuilder::build(inputs, &error);
    const double buildS = t.nsecsElapsed() / 1e9;
    const qint64 peakKb = statusKb("VmHWM:");
    if (!volume.isValid()) {
        std::fprintf(stderr, "build failed: %s\n", qPrintable(error));
        return 1;
    }
    const double floatBytes = 4.0 * volume.width * volume.height * volume.depth;
    std::printf("volume: %d x %d x %d\n", volume.width, volume.height, volume.depth);
    std::printf("volume_storage: %s\n", volume.isInteger() ? "16-bit codes" : "float");
    std::printf("volume_bytes_ratio: %.3f\n", double(volume.voxelBytes()) / floatBytes);
    std::printf("build_volume: %.3f s\n", buildS);

    // The floor: every file parsed and its stored samples copied into one block that holds the
    // whole series (16 bits a sample, allocated the way the builder allocates its volume), in
    // parallel. No conversion, no float volume.
    const size_t sliceSamples = size_t(volume.width) * size_t(volume.height);
    render::VoxelCodes storage;
    char* block = nullptr;
    std::atomic<long long> samples{0};
    auto loadAll = [&](bool keep) {
        render::parallelRows(int(inputs.size()), [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                DcmFileFormat file;
                if (file.loadFile(dicom::toToolkitPath(inputs[i].filePath).constData()).bad())
                    continue;
                const Uint16* data = nullptr;
                unsigned long count = 0;
                if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, data, &count).bad() || count < sliceSamples)
                    continue;
                if (keep)
                    std::memcpy(block + sliceSamples * sizeof(Uint16) * size_t(i), data, sliceSamples * sizeof(Uint16));
                samples += (long long)count;
            }
        });
    };
    const auto floorOnce = [&] {
        t.restart();
        render::SystemMemory::allocateZeroedCodes(storage, qint64(sliceSamples * size_t(inputs.size())));
        block = reinterpret_cast<char*>(storage.data());
        loadAll(true);
        const double s = t.nsecsElapsed() / 1e9;
        storage = render::VoxelCodes();
        return s;
    };
    double floorS = floorOnce();
    t.restart();
    loadAll(false);
    const double parseS = t.nsecsElapsed() / 1e9;
    std::printf("load_pixels: %.3f s\n", floorS);
    std::printf("parse_only: %.3f s\n", parseS);
    std::printf("build_over_floor: %.2f x\n", buildS / floorS);
    // The floor runs in a process whose allocator has already been through a build (freed file
    // buffers come back without the kernel clearing them again); the ratio takes builds under the
    // same conditions. Both are best of three, taken in turn, since either alone swings by half
    // from one run to the next.
    double warmS = 0.0;
    for (int round = 0; round < 3; ++round) {
        t.restart();
        const render::MprVolume again = render::MprVolumeBuilder::build(inputs, nullptr);
        const double s = t.nsecsElapsed() / 1e9;
        if (!again.isValid())
            return 1;
        warmS = round == 0 ? s : std::min(warmS, s);
        if (round > 0)
            floorS = std::min(floorS, floorOnce());
    }
    std::printf("build_volume_warm: %.3f s\n", warmS);
    std::printf("load_pixels_best: %.3f s\n", floorS);
    std::printf("build_floor_ratio: %.2f\n", std::min(buildS, warmS) / floorS);
    // What the build pays to get fresh memory for the volume (kernel page clearing), alone.
    {
        std::vector<float> fresh;
        render::VoxelCodes freshCodes;
        t.restart();
        if (volume.isInteger())
            render::SystemMemory::allocateZeroedCodes(freshCodes, qint64(volume.voxelCount()));
        else
            render::SystemMemory::allocateZeroedFloats(fresh, qint64(volume.voxelCount()));
        std::printf("allocate_volume: %.3f s\n", t.nsecsElapsed() / 1e9);
    }
    std::printf("peak_memory_ratio: %.2f x\n", peakKb * 1024.0 / floatBytes);
    std::printf("rss_before_build: %.0f MiB\n", rssBefore / 1024.0);

    const double c = 40, w = 400;
    std::printf("axial_slice: %.2f ms\n", bestMs(10, [&] { volume.axialSlice(volume.depth / 2, c, w); }));
    std::printf("coronal_slice: %.2f ms\n", bestMs(10, [&] { volume.coronalSlice(volume.height / 2, c, w); }));
    std::printf("sagittal_slice: %.2f ms\n", bestMs(10, [&] { volume.sagittalSlice(volume.width / 2, c, w); }));
    const QVector3D centre(float(volume.width * volume.spacingX / 2), float(volume.height * volume.spacingY / 2),
                           float(volume.depth * volume.spacingZ / 2));
    const QVector3D u = QVector3D(1, 1, 0).normalized(), v = QVector3D(0, 0.3f, 1).normalized();
    const QVector3D vv = (v - QVector3D::dotProduct(u, v) * u).normalized();
    const double px = std::min({volume.spacingX, volume.spacingY, volume.spacingZ});
    std::printf("oblique_slice: %.2f ms\n", bestMs(10, [&] { volume.obliqueSlice(centre, u, vv, 512, px, c, w); }));
    std::printf("mip_slab_50: %.2f ms\n",
                bestMs(10, [&] { volume.axialSlice(volume.depth / 2, c, w, 25, render::SlabMode::Maximum); }));
    std::printf("mip_slab_50_coronal: %.2f ms\n",
                bestMs(10, [&] { volume.coronalSlice(volume.height / 2, c, w, 25, render::SlabMode::Maximum); }));

    // What every reconstruction, fusion layer and 3D view pays for the volume cache's key before
    // it is served from the store (file information warm in the kernel).
    QByteArray sink;
    std::printf("mpr_key: %.3f ms\n",
                bestMs(20, [&] { sink = render::VolumeCache::mprKey(inputs, render::SourceOrientation::Axial); }));
    std::printf("fusion_key: %.3f ms\n", bestMs(20, [&] { sink = render::VolumeCache::fusionKey(rows); }));
    return sink.isEmpty() ? 1 : 0;
}
