#pragma once

#include "render/OutsideBodyMask.h"
#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"

#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QQuaternion>
#include <QVector3D>

#include <cstdint>
#include <vector>

namespace render {

// Intensity projections of the CPU ray caster.
enum class ProjectionMode : std::int32_t { Maximum = 0, Minimum = 1, Average = 2 };

// Crops applied at once, as the OpenGL view takes them.
constexpr int kMaxVolumeCrops = 6;

// A crop traced on the picture: the region inside the outline is removed along the viewing
// direction of that moment, and stays with the volume when the camera turns afterwards.
struct VolumeCrop {
    QVector3D forward, right, up; // the picture's axes when it was traced (volume space)
    double halfExtentMm = 1.0;    // half the picture's side then
    double panU = 0.0;            // the pan then, mm along right and up
    double panV = 0.0;
    QImage mask; // square Grayscale8 over that picture: dark pixels cut, light ones keep

    // The mask of an outline given in the picture square's pixels (side × side).
    static QImage maskFromOutline(const QPolygonF& outline, int side);
};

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
    const VoxelMask* outsideMask = nullptr; // set = outside air
    QList<VolumeCrop> crops;     // at most six are applied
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
