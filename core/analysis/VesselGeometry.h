#pragma once
// Geometry shared by the vessel tools (curved MPR, tracing, lumen profile); the vector maths
// itself is the core's common one.

#include "render/voxel.h"

#include <cmath>

namespace analysis::vessel {

using render::voxel::Vec3;
using render::voxel::add;
using render::voxel::sub;
using render::voxel::scale;
using render::voxel::addScaled;
using render::voxel::dot;
using render::voxel::cross;
using render::voxel::length;
using render::voxel::normalise;

// Two unit axes perpendicular to d; the reference switches to y when d runs nearly along z.
inline void perpendicularAxes(const Vec3& d, Vec3& u, Vec3& w)
{
    const Vec3 reference = std::abs(d[2]) > 0.95 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
    u = normalise(cross(d, reference));
    w = normalise(cross(d, u));
}

// Maps a value through a window to 0 … 255; NaN and values below the window give 0.
inline unsigned char windowByte(double value, double low, double width)
{
    const double t = (value - low) / width;
    if (!(t > 0.0))
        return 0;
    if (t >= 1.0)
        return 255;
    return static_cast<unsigned char>(int(t * 255.0));
}

} // namespace analysis::vessel
