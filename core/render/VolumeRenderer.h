#pragma once

#include "render/OutsideBodyMask.h"
#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"

#include <QImage>
#include <QQuaternion>

#include <cstdint>
#include <vector>

namespace render {

// Intensity projections of the CPU ray caster.
enum class ProjectionMode : std::int32_t { Maximum = 0, Minimum = 1, Average = 2 };

struct VolumeRenderParams {
    QQuaternion rotation;        // camera rotation; identity looks along +z
    double windowCenter = 40.0;  // window of the projections
    double windowWidth = 400.0;
    ProjectionMode projection = ProjectionMode::Maximum;
    double zoom = 1.0;           // half view width in half volume diagonals (at least 0.1)
    double panX = 0.0;           // mm along the picture's right axis
    double panY = 0.0;           // mm along the picture's up axis
    std::int32_t imageSize = 420; // picture side, at least 32
    std::int32_t steps = 220;     // samples per ray, at least 16
    std::int32_t compositeMode = 1; // 1 composite through preset, anything else a projection
    TransferFunctionPreset preset;
    bool highQuality = false;    // trilinear sampling, shading, automatic step raise
    const std::vector<std::uint8_t>* outsideMask = nullptr; // non-zero = outside air; x fastest
};

// CPU ray caster. Stateless: each call computes from its arguments only.
class VolumeRenderer {
public:
    // A square RGB888 picture; black where nothing is drawn, all black for an unusable volume
    // (invalid size, a voxel array of the wrong length, a spacing that is not positive). A side
    // above 16384 pixels is refused with a null image.
    static QImage render(const MprVolume& volume, const VolumeRenderParams& params);

    // The number of samples per ray render() takes for these parameters.
    static int effectiveSteps(const MprVolume& volume, const VolumeRenderParams& params);
};

} // namespace render
