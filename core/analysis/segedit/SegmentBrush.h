#pragma once
// The paint brush: a round brush of a size in mm swept from one mouse position to the next, on the
// plane being viewed (source slices, reconstructions, any oblique plane) or as a ball in 3D. With
// an intensity range it paints only voxels whose value lies in the range (threshold paint).

#include "analysis/segedit/SegmentMask.h"

namespace render {
struct MprVolume;
}

namespace analysis::segedit {

// A viewed plane in patient mm: a point on it and two in-plane directions (normalised and made
// orthogonal here; only the plane they span matters).
struct BrushPlane {
    Vec3 origin{0.0, 0.0, 0.0};
    Vec3 u{1.0, 0.0, 0.0};
    Vec3 v{0.0, 1.0, 0.0};
};

struct BrushOptions {
    enum class Shape { Disc, Sphere };
    Shape shape = Shape::Disc;
    double diameterMm = 10.0;
    bool erase = false;
    // Threshold paint: only voxels of `volume` (on the mask's grid) with low <= value <= high.
    const render::MprVolume* volume = nullptr;
    bool useRange = false;
    double low = -1024.0;
    double high = 3071.0;
};

// The voxels a stroke from `from` to `to` (patient mm) may touch: give it to the undo stack first.
VoxelBox brushStrokeBox(const SegmentGrid& grid, const BrushOptions& options, const BrushPlane& plane,
                        const Vec3& from, const Vec3& to);
// Paints (or erases) the voxels swept by the brush. A Disc takes the voxels whose centres lie in
// the slab of one voxel's thickness around the plane and project within the radius of the stroke;
// a Sphere takes the voxels whose centres lie within the radius of the stroke. Returns the box of
// the voxels that changed (empty when none did).
VoxelBox paintStroke(SegmentMask& mask, const BrushOptions& options, const BrushPlane& plane, const Vec3& from,
                     const Vec3& to);

} // namespace analysis::segedit
