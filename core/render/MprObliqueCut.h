#pragma once
// Turned MPR planes cut at the resolution they are shown at: each picture pixel is read between
// the voxels (trilinear, as MprVolume::sampleTrilinear reads them), so a zoomed view gets a finer
// cut rather than bigger nearest-voxel blocks.

#include "render/MprVolume.h"

#include <QImage>
#include <QVector3D>

namespace render {

// A rectangle of a plane in volume millimetres (voxel index times spacing): `columns` × `rows`
// pixels of `pixelMmX` × `pixelMmY` around `centre`, rows along axisV and columns along axisU.
struct ObliqueFrame {
    QVector3D centre;
    QVector3D axisU{1, 0, 0};
    QVector3D axisV{0, 1, 0};
    int columns = 1;
    int rows = 1;
    double pixelMmX = 1.0;
    double pixelMmY = 1.0;
};

// The windowed 8-bit picture of `frame`. Pixels whose point lies outside the volume (beyond half
// a voxel past the outer centres) stay black; inside, the corners are clamped to the volume. A
// half-count > 0 with a mode other than Single combines planes one smallest spacing apart along
// the normal, as obliqueSlice does.
QImage obliqueCut(const MprVolume& volume, const ObliqueFrame& frame, double windowCenter, double windowWidth,
                  int halfSteps = 0, SlabMode mode = SlabMode::Single);

} // namespace render
