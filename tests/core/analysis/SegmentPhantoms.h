#pragma once
// Phantoms of known shape for the segment editor's tests: volumes in HU on anisotropic grids
// (0.7 x 0.9 mm pixels, 1.25 mm slices unless a test needs otherwise) and masks of balls.

#include "analysis/segedit/SegmentMask.h"
#include "render/MprVolume.h"

#include <cmath>
#include <functional>

namespace segphantoms {

using namespace analysis::segedit;
using analysis::segedit::SegmentGrid;
using analysis::segedit::SegmentMask;
using analysis::segedit::Vec3;

inline SegmentGrid grid(int w, int h, int d, double sx = 0.7, double sy = 0.9, double sz = 1.25)
{
    SegmentGrid g = SegmentGrid::axisAligned(w, h, d, sx, sy, sz);
    g.origin = {-100.0, 40.0, 250.0}; // away from the patient origin, as real series are
    return g;
}

// A float volume on the grid with the value f(patient point) at each voxel centre.
inline render::MprVolume volume(const SegmentGrid& g, const std::function<double(const Vec3&)>& f)
{
    render::MprVolume v;
    v.width = g.width, v.height = g.height, v.depth = g.depth;
    const Vec3 s = g.spacing();
    v.spacingX = s[0], v.spacingY = s[1], v.spacingZ = s[2];
    v.hasPatientGeometry = true;
    auto q = [](const Vec3& a) { return QVector3D(float(a[0]), float(a[1]), float(a[2])); };
    v.origin = q(g.origin), v.rowStep = q(g.rowStep), v.colStep = q(g.colStep), v.sliceStep = q(g.sliceStep);
    v.voxels.resize(g.voxelCount());
    for (int z = 0; z < g.depth; ++z)
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                v.voxels[g.index(x, y, z)] = float(f(g.toPatient(x, y, z)));
    return v;
}

// The grid's centre voxel's centre.
inline Vec3 centre(const SegmentGrid& g)
{
    return g.toPatient(g.width / 2, g.height / 2, g.depth / 2);
}

inline void addBall(SegmentMask& m, const Vec3& c, double r)
{
    const SegmentGrid& g = m.grid();
    for (int z = 0; z < g.depth; ++z)
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const Vec3 d = g.toPatient(x, y, z) - c;
                if (analysis::segedit::dot(d, d) <= r * r)
                    m.set(x, y, z, true);
            }
}

inline SegmentMask ball(const SegmentGrid& g, const Vec3& c, double r)
{
    SegmentMask m(g);
    addBall(m, c, r);
    return m;
}

inline double ballMm3(double r)
{
    return 4.0 / 3.0 * M_PI * r * r * r;
}

} // namespace segphantoms
