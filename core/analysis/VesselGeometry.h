#pragma once
// Small 3-vector helpers shared by the vessel tools (curved MPR, tracing, lumen profile).

#include <array>
#include <cmath>

namespace render::vessel {

using Vec3 = std::array<double, 3>;

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 addScaled(const Vec3& a, const Vec3& b, double s)
{
    return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s};
}
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Vectors shorter than 1e-9 become the zero vector rather than NaN.
inline Vec3 normalise(const Vec3& a)
{
    const double len = length(a);
    if (!(len >= 1e-9))
        return {0.0, 0.0, 0.0};
    return scale(a, 1.0 / len);
}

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

} // namespace render::vessel
