#pragma once
// A segment's surface for the 3D window and for 3D printing: a closed triangle mesh in patient mm,
// its area and the volume it encloses, written as binary STL or OBJ.
//
// The mask (optionally smoothed by a Gaussian of a width in mm, which takes the voxel steps off
// the surface) is cut at half height cube by cube; each cube is split into six tetrahedra along
// its main diagonal, which neighbouring cubes share, so the surface has no cracks and no
// ambiguous cases to resolve.

#include "analysis/segedit/SegmentMask.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace analysis::segedit {

struct SurfaceMesh {
    std::vector<Vec3> vertices;                     // patient mm
    std::vector<std::array<uint32_t, 3>> triangles; // counter-clockwise seen from outside

    bool isEmpty() const { return triangles.empty(); }
    double areaMm2() const;
    // By the divergence theorem over the closed surface.
    double enclosedVolumeMm3() const;
};

struct SurfaceOptions {
    // Standard deviation of the Gaussian applied to the mask before cutting; 0: the bare voxels.
    double smoothingMm = 1.0;
};

SurfaceMesh buildSurface(const SegmentMask& mask, const SurfaceOptions& options = {});

// Binary STL (millimetres, facet normals from the winding).
bool writeStl(const SurfaceMesh& mesh, const QString& path, QString* error);
// Wavefront OBJ with shared vertices.
bool writeObj(const SurfaceMesh& mesh, const QString& path, QString* error);

} // namespace analysis::segedit
