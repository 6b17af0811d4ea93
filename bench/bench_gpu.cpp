// GPU and CPU ray casting side by side on one synthetic CT-like volume.
// Usage: bench_gpu [width height depth [view [steps]]]   (default 512 512 400, view 512, 400 steps)
// The volume holds whole numbers kept as 16-bit codes, as the volume builder keeps a CT; its float
// twin is uploaded once beside it for the texture sizes.
// Needs a GL 3.3 display (run under xvfb-run for Mesa's software rasteriser).
#include "BenchMachine.h"
#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"
#include "render/gpu/GpuDevice.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"
#include "render/render.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
#include <QQuaternion>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// A body-like cylinder of soft tissue in air with a bone ring and a contrast vessel.
render::MprVolume makeVolume(int w, int h, int d)
{
    render::MprVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacingX = v.spacingY = 0.7;
    v.spacingZ = 0.7;
    v.voxels.resize(size_t(w) * size_t(h) * size_t(d));
    render::parallelRows(d, [&](int z0, int z1) {
        for (int z = z0; z < z1; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
                    const double r = std::sqrt(dx * dx + dy * dy);
                    const double vx = (x - w * 0.6) / (w * 0.04), vy = (y - h * 0.45) / (h * 0.04);
                    float value = -1000.0f;
                    if (r < 0.85)
                        value = 40.0f + float(std::round(20.0 * std::sin(z * 0.05 + x * 0.02)));
                    if (r > 0.35 && r < 0.45)
                        value = 700.0f;
                    if (vx * vx + vy * vy < 1.0)
                        value = 300.0f;
                    v.voxels[size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z))] = value;
                }
    });
    v.minValue = -1000.0;
    v.maxValue = 700.0;
    v.generation = render::MprVolume::nextGeneration();
    return v;
}

double framesPerSecond(int frames, const std::function<void()>& frame)
{
    frame(); // warm-up
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < frames; ++i)
        frame();
    return frames / std::max(t.nsecsElapsed() / 1e9, 1e-9);
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QGuiApplication app(argc, argv);
    const int w = argc > 3 ? std::atoi(argv[1]) : 512;
    const int h = argc > 3 ? std::atoi(argv[2]) : 512;
    const int d = argc > 3 ? std::atoi(argv[3]) : 400;
    const int view = argc > 4 ? std::atoi(argv[4]) : 512;
    const int steps = argc > 5 ? std::atoi(argv[5]) : 400;

    render::MprVolume volume = makeVolume(w, h, d);
    const render::MprVolume floatTwin = volume;
    volume.packToInteger();
    const render::TransferFunctionPreset& preset = render::vrtPresets().at(0);
    const QQuaternion rotation = QQuaternion::fromAxisAndAngle(1, 0, 0, -70);

    GpuDevice device;
    QString error;
    if (!device.initializeOffscreen(view, view, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    GpuVolumeTexture texture;
    GpuTexture tf;
    GpuVrtRenderer vrt;
    GpuMipRenderer mip;
    QElapsedTimer upload;
    upload.start();
    if (!texture.uploadVolume(device.device(), &volume, &error)
        || !tf.uploadTransferFunction(device.device(), preset, volume.minValue, volume.maxValue, &error)
        || !vrt.initialize(device.device(), &error) || !mip.initialize(device.device(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    device.context()->glFinish();
    const double uploadSeconds = upload.nsecsElapsed() / 1e9;
    double allocateSeconds = 0;
    {
        // Making the texture alone: what a window does on its GUI thread before the slabs go up.
        GpuVolumeTexture empty;
        QElapsedTimer t;
        t.start();
        if (empty.allocateVolume(device.device(), &volume, &error))
            device.context()->glFinish();
        allocateSeconds = t.nsecsElapsed() / 1e9;
    }
    qint64 floatTextureBytes = 0;
    double floatUploadSeconds = 0;
    {
        GpuVolumeTexture floats;
        QElapsedTimer t;
        t.start();
        if (floats.uploadVolume(device.device(), &floatTwin, &error)) {
            device.context()->glFinish();
            floatUploadSeconds = t.nsecsElapsed() / 1e9;
            floatTextureBytes = floats.textureBytes();
        }
    }

    // The CPU caster's camera for the same rotation.
    const QVector3D f = rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
    const QVector3D r = QVector3D::crossProduct(f, rotation.rotatedVector(QVector3D(0, -1, 0))).normalized();
    const QVector3D u = QVector3D::crossProduct(r, f).normalized();
    const float dir[3] = {f.x(), f.y(), f.z()}, right[3] = {r.x(), r.y(), r.z()}, up[3] = {u.x(), u.y(), u.z()};
    const float extent[3] = {float(w * volume.spacingX), float(h * volume.spacingY), float(d * volume.spacingZ)};
    const float voxel[3] = {float(volume.spacingX), float(volume.spacingY), float(volume.spacingZ)};
    const float radius = 0.5f * std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);

    const double gpuVrt = framesPerSecond(3, [&] {
        device.beginFrame(0, 0, 0, 1);
        vrt.draw(device.context(), texture.view(), tf.view(), dir, right, up, extent, voxel, radius, 0.6f, 0, 0,
                 float(volume.minValue), float(volume.maxValue), true, steps, nullptr, 0, nullptr, 0);
        device.present();
        device.context()->glFinish();
    });
    const double gpuMip = framesPerSecond(3, [&] {
        device.beginFrame(0, 0, 0, 1);
        mip.draw(device.context(), texture.view(), dir, right, up, extent, radius, 0.6f, 0, 0, 300, 1500, steps, 0,
                 nullptr, 0);
        device.present();
        device.context()->glFinish();
    });

    render::VolumeRenderParams params;
    params.rotation = rotation;
    params.zoom = 0.6;
    params.imageSize = view;
    params.steps = steps;
    params.preset = preset;
    params.windowCenter = 300;
    params.windowWidth = 1500;
    params.highQuality = true; // trilinear and shaded, as the GPU draws
    params.compositeMode = 1;
    const int cpuVrtSteps = render::VolumeRenderer::effectiveSteps(volume, params);
    const double cpuVrt = framesPerSecond(2, [&] { render::VolumeRenderer::render(volume, params); });
    params.compositeMode = 0;
    const double cpuMip = framesPerSecond(2, [&] { render::VolumeRenderer::render(volume, params); });

    std::printf("volume: %dx%dx%d voxels\n", w, h, d);
    std::printf("view: %d px\n", view);
    std::printf("steps: %d samples\n", steps);
    std::printf("cpu_vrt_steps: %d samples\n", cpuVrtSteps);
    std::printf("voxel_form: %s\n", volume.isInteger() ? "16-bit" : "float");
    std::printf("gpu_upload: %.2f s\n", uploadSeconds);
    std::printf("gpu_allocate: %.2f s\n", allocateSeconds);
    std::printf("gpu_upload_float: %.2f s\n", floatUploadSeconds);
    std::printf("texture_bytes: %.0f MB\n", texture.textureBytes() / 1e6);
    if (floatTextureBytes > 0)
        std::printf("texture_bytes_ratio: %.2f\n", double(texture.textureBytes()) / double(floatTextureBytes));
    std::printf("gpu_vrt: %.2f frames/s\n", gpuVrt);
    std::printf("gpu_mip: %.2f frames/s\n", gpuMip);
    std::printf("cpu_vrt: %.2f frames/s\n", cpuVrt);
    std::printf("cpu_mip: %.2f frames/s\n", cpuMip);
    return 0;
}
