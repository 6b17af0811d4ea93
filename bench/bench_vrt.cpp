// CPU ray caster speed: the drag pass, the settled high-quality pass and a maximum projection.
// Usage: bench_vrt <folder of one series> | <width>x<height>x<depth> [--threads N] [--png prefix] [--float]
// A size builds a CT-like torso in memory (0.7 x 0.7 x 1.0 mm) of whole numbers, kept as 16-bit
// codes as the volume builder keeps such series; --float keeps float voxels instead. The maximum
// projection is timed against VTK's fixed-point ray cast of the same volume and view in this run.
#include "BenchMachine.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "render/MprVolume.h"
#include "render/MprVolumeBuilder.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeCameraState.h"
#include "render/render.h"
#include "support/VtkReference.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

render::MprVolume synthesise(int w, int h, int d)
{
    render::MprVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacingX = v.spacingY = 0.7;
    v.spacingZ = 1.0;
    v.voxels.resize(size_t(w) * size_t(h) * size_t(d));
    render::parallelRows(d, [&](int begin, int end) {
        for (int z = begin; z < end; ++z) {
            const double zf = double(z) / std::max(d - 1, 1);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const double nx = (x - w / 2.0) / (w * 0.40);
                    const double ny = (y - h * 0.52) / (h * 0.30);
                    const double rr = nx * nx + ny * ny;
                    unsigned hsh = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
                    hsh ^= hsh >> 13;
                    const float noise = float(int(hsh % 31) - 15);
                    float value = -1000.0f + std::round(0.3f * noise);
                    if (y > h * 0.86 && y < h * 0.9 && std::abs(nx) < 1.3)
                        value = 60.0f; // table
                    if (rr < 1.0) {
                        value = rr > 0.88 ? -100.0f : 40.0f; // fat under the skin, soft tissue
                        // Lungs in the upper half of the stack, bowel gas lower down.
                        const double lx = std::abs(nx) - 0.42, ly = ny + 0.1;
                        if (zf > 0.5 && (lx * lx) / 0.09 + (ly * ly) / 0.3 < 1.0)
                            value = -850.0f;
                        if (zf < 0.4 && std::fmod(nx * 7 + ny * 5 + zf * 9, 2.0) > 1.85)
                            value = -700.0f;
                        // Contrast-filled aorta and organs.
                        const double ax = nx + 0.08, ay = ny - 0.35;
                        if (ax * ax + ay * ay < 0.006)
                            value = 280.0f;
                        // Spine and ribs.
                        const double sx = nx, sy = ny - 0.6;
                        if (sx * sx + sy * sy < 0.02)
                            value = (sx * sx + sy * sy < 0.01) ? 250.0f : 900.0f;
                        if (rr > 0.72 && rr < 0.8 && zf > 0.45 && std::fmod(zf * 24.0, 1.0) < 0.3)
                            value = 750.0f;
                        value += noise;
                    }
                    v.voxels[size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z))] = value;
                }
            }
        }
    });
    const auto mm = std::minmax_element(v.voxels.begin(), v.voxels.end());
    v.minValue = *mm.first;
    v.maxValue = *mm.second;
    v.generation = render::MprVolume::nextGeneration(); // as the cache stamps the volumes it builds
    return v;
}

// The series through the program's own reader and volume builder, as the 3D view gets it.
render::MprVolume loadSeries(const QString& folder)
{
    dicom::registerCodecs();
    QList<render::MprSliceInput> inputs;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!dicom::DicomFile::looksLikeDicom(path))
            continue;
        const std::optional<dicom::DicomFileSummary> s = dicom::DicomFile::readSummary(path);
        if (!s || s->rows <= 0 || s->columns <= 0)
            continue;
        const QVector3D normal = QVector3D::crossProduct(
            QVector3D(s->orientationRowX, s->orientationRowY, s->orientationRowZ),
            QVector3D(s->orientationColX, s->orientationColY, s->orientationColZ));
        for (int frame = 0; frame < std::max(s->numberOfFrames, 1); ++frame) {
            render::MprSliceInput in;
            in.filePath = path;
            in.frameIndex = frame;
            in.pixelSpacingX = s->pixelSpacingX;
            in.pixelSpacingY = s->pixelSpacingY;
            in.sliceThickness = s->sliceThickness;
            in.sliceLocation = frame < s->frameSliceLocations.size() ? s->frameSliceLocations[frame] : s->sliceLocation;
            if (s->hasSpatialInfo) {
                QVector3D pos(s->imagePositionX, s->imagePositionY, s->imagePositionZ);
                if (frame < s->framePositionsX.size() && frame < s->framePositionsY.size()
                    && frame < s->framePositionsZ.size())
                    pos = QVector3D(s->framePositionsX[frame], s->framePositionsY[frame], s->framePositionsZ[frame]);
                in.orientation = std::array<double, 6>{s->orientationRowX, s->orientationRowY, s->orientationRowZ,
                    s->orientationColX, s->orientationColY, s->orientationColZ};
                in.position = std::array<double, 3>{pos.x(), pos.y(), pos.z()};
                in.sliceLocation = QVector3D::dotProduct(normal, pos);
            }
            inputs.append(in);
        }
    }
    QString error;
    render::MprVolume v = render::MprVolumeBuilder::build(inputs, &error);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return v;
}

// Mean and best seconds per run; the best run shows the cost with the least interference from
// other work on the machine.
struct Timing {
    double mean = 0;
    double best = 0;
};

template <typename F>
Timing secondsPer(int runs, F&& f)
{
    Timing r;
    r.best = 1e300;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f(i);
        r.best = std::min(r.best, t.nsecsElapsed() / 1e9);
    }
    r.mean = total.nsecsElapsed() / 1e9 / runs;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int threads = 0;
    QString png;
    QString only;
    const bool keepFloat = args.removeAll(QStringLiteral("--float")) > 0;
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--threads")) {
            threads = args[i + 1].toInt();
            args.remove(i, 2);
            --i;
        } else if (args[i] == QLatin1String("--only")) {
            only = args[i + 1];
            args.remove(i, 2);
            --i;
        } else if (args[i] == QLatin1String("--png")) {
            png = args[i + 1];
            args.remove(i, 2);
            --i;
        }
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: %s <series folder> | <w>x<h>x<d> [--threads N] [--only interactive|quality|mip|mask|air] [--png prefix]\n", argv[0]);
        return 2;
    }
    render::setParallelThreadOverride(threads);

    QElapsedTimer load;
    load.start();
    render::MprVolume volume;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)x(\\d+)$")).match(args[0]);
    if (m.hasMatch())
        volume = synthesise(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    else
        volume = loadSeries(args[0]);
    if (!volume.isValid()) {
        std::fprintf(stderr, "no volume from %s\n", qPrintable(args[0]));
        return 1;
    }
    if (keepFloat)
        volume.unpackToFloat();
    else
        volume.packToInteger();
    std::printf("voxel_form: %s (%.0f MB)\n", volume.isInteger() ? "16-bit" : "float", volume.voxelBytes() / 1e6);
    std::printf("volume: %dx%dx%d voxels, %.2fx%.2fx%.2f mm\n", volume.width, volume.height, volume.depth,
        volume.spacingX, volume.spacingY, volume.spacingZ);
    std::printf("load: %.0f ms\n", load.nsecsElapsed() / 1e6);
    std::printf("threads: %d\n", render::parallelThreadCount());

    const render::TransferFunctionPreset& bone = render::vrtPresets().at(0);
    const QQuaternion tilt = QQuaternion::fromAxisAndAngle(1, 0, 0, -70);

    // While dragging: 160 x 160, 70 steps, nearest samples, the camera turning a little each frame.
    render::VolumeRenderParams drag;
    drag.preset = bone;
    drag.compositeMode = 1;
    drag.zoom = 0.6;
    drag.imageSize = 160;
    drag.steps = 70;
    drag.highQuality = false;
    auto wanted = [&only](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    if (wanted("interactive")) {
    render::VolumeRenderer::render(volume, drag); // warm-up
    const Timing dragSeconds = secondsPer(40, [&](int i) {
        drag.rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, 3.0f * i) * tilt;
        render::VolumeRenderer::render(volume, drag);
    });
    std::printf("interactive: %.1f frames/s\n", 1.0 / dragSeconds.mean);
    std::printf("interactive_best_frame: %.1f ms\n", dragSeconds.best * 1e3);
    }

    // Camera settled: 420 x 420, 220 steps raised automatically, trilinear and shaded.
    render::VolumeRenderParams settled = drag;
    settled.imageSize = 420;
    settled.steps = 220;
    settled.highQuality = true;
    settled.rotation = tilt;
    std::printf("quality_steps: %d\n", render::VolumeRenderer::effectiveSteps(volume, settled));
    QImage quality;
    if (wanted("quality")) {
    const Timing qualitySeconds = secondsPer(5, [&](int i) {
        settled.rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, 20.0f * i) * tilt;
        quality = render::VolumeRenderer::render(volume, settled);
    });
    std::printf("quality: %.0f ms\n", qualitySeconds.mean * 1e3);
    std::printf("quality_best: %.0f ms\n", qualitySeconds.best * 1e3);
    }

    render::VolumeRenderParams mip;
    mip.compositeMode = 0;
    mip.projection = render::ProjectionMode::Maximum;
    mip.windowCenter = 300;
    mip.windowWidth = 1500;
    mip.zoom = 0.6;
    mip.imageSize = 512;
    mip.steps = 450;
    mip.rotation = tilt;
    QImage mipImage;
    if (wanted("mip")) {
    // One picture first, as VTK's figure leaves out its first render: the volume's block ranges
    // are made there, once per volume.
    render::VolumeRenderer::render(volume, mip);
    const Timing mipSeconds = secondsPer(10, [&](int i) {
        mip.rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, 3.0f * i) * tilt;
        mipImage = render::VolumeRenderer::render(volume, mip);
    });
    std::printf("mip: %.1f frames/s\n", 1.0 / mipSeconds.mean);
    std::printf("mip_best_frame: %.1f ms\n", mipSeconds.best * 1e3);
    render::VolumeRenderParams other = mip;
    for (const render::ProjectionMode mode : {render::ProjectionMode::Minimum, render::ProjectionMode::Average}) {
        other.projection = mode;
        const Timing t = secondsPer(10, [&](int i) {
            other.rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, 3.0f * i) * tilt;
            render::VolumeRenderer::render(volume, other);
        });
        std::printf("%s: %.1f frames/s\n", mode == render::ProjectionMode::Minimum ? "minip" : "average", 1.0 / t.mean);
    }

    // VTK's fixed-point ray cast, maximum blend, on the same volume, view, size and sample spacing.
    QString why;
    if (vtkref::available(&why)) {
        mip.rotation = tilt;
        const render::VolumeCameraBasis basis = render::volumecamera::basis(mip.rotation);
        const double radius = render::volumecamera::volumeRadiusMm(volume.width, volume.height, volume.depth,
            volume.spacingX, volume.spacingY, volume.spacingZ);
        vtkref::Request request;
        request.forward = basis.forward;
        request.up = basis.up;
        request.halfSideMm = radius * mip.zoom;
        request.size = mip.imageSize;
        request.composite = false;
        request.windowCenter = mip.windowCenter;
        request.windowWidth = mip.windowWidth;
        request.sampleDistanceMm = 2.4 * radius / (render::VolumeRenderer::effectiveSteps(volume, mip) - 1);
        request.repeats = 10;
        const vtkref::Result vtk = vtkref::render(volume, request);
        if (!vtk.error.isEmpty() || !(vtk.repeatSeconds > 0.0)) {
            std::fprintf(stderr, "%s\n", qPrintable(vtk.error));
        } else {
            std::printf("vtk_mip: %.1f frames/s\n", 1.0 / vtk.repeatSeconds);
            std::printf("mip_vs_vtk: %.2f x\n", vtk.repeatSeconds / mipSeconds.mean);
        }
    } else {
        std::fprintf(stderr, "no VTK: %s\n", qPrintable(why));
    }
    }

    if (wanted("mask") || wanted("air")) {
        // Computed once per volume (3 mm margin), on the pool.
        QElapsedTimer t;
        t.start();
        const render::VoxelMask mask = render::computeOutsideBodyMask(volume, 3.0);
        std::printf("outside_mask: %.0f ms\n", t.nsecsElapsed() / 1e6);
        if (wanted("air")) {
            // The settled picture of "Воздух/лёгкие", the air around the body masked.
            render::VolumeRenderParams air = settled;
            for (const render::TransferFunctionPreset& p : render::vrtPresets())
                if (p.masksOutsideAir)
                    air.preset = p;
            air.outsideMask = &mask;
            const Timing airSeconds = secondsPer(5, [&](int i) {
                air.rotation = QQuaternion::fromAxisAndAngle(0, 1, 0, 20.0f * i) * tilt;
                render::VolumeRenderer::render(volume, air);
            });
            std::printf("air_quality: %.0f ms\n", airSeconds.mean * 1e3);
            std::printf("air_quality_best: %.0f ms\n", airSeconds.best * 1e3);
        }
    }

    if (!png.isEmpty()) {
        quality.save(png + QStringLiteral("-quality.png"));
        mipImage.save(png + QStringLiteral("-mip.png"));
        drag.rotation = tilt;
        render::VolumeRenderer::render(volume, drag).save(png + QStringLiteral("-interactive.png"));
    }
    return 0;
}
