#pragma once
// Small helpers shared by the renderers and the analysis tools: 3-vector maths, millimetre
// distances turned into voxel counts, sliding-window dilation of byte masks and the in-slice
// flood fill used to find the air around the body.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace render::voxel {

// ---- 3-vectors in patient millimetres or voxel coordinates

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
inline double distance(const Vec3& a, const Vec3& b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Vectors shorter than 1e-9 become the zero vector rather than NaN.
inline Vec3 normalise(const Vec3& a)
{
    const double len = length(a);
    if (!(len >= 1e-9))
        return {0.0, 0.0, 0.0};
    return scale(a, 1.0 / len);
}

// ---- millimetres to voxels

inline bool spacingUsable(double spacing)
{
    return std::isfinite(spacing) && spacing > 0.0;
}

enum class Rounding { Nearest, Up, Down };

// A window radius in voxels for `mm` along an axis of `axisLength` voxels `spacing` mm apart,
// at least `minimum`. Never wider than the axis (a wider window gives the same result), so that
// the tiny and huge spacings files may declare never overflow a voxel count. The caller decides
// what an unusable spacing (spacingUsable) means; here it ends at one of the two bounds.
inline int radiusInVoxels(double mm, double spacing, int axisLength, Rounding rounding, int minimum)
{
    const int limit = std::max(minimum, axisLength);
    const double exact = mm / spacing;
    const double r = rounding == Rounding::Up ? std::ceil(exact)
        : rounding == Rounding::Down           ? std::floor(exact)
                                               : std::round(exact);
    if (r != r)
        return minimum;
    if (!(r < double(limit)))
        return limit;
    if (!(r > double(minimum)))
        return minimum;
    return int(r);
}

// ---- sliding-window dilation of byte masks

// Across `n` rows of `width` bytes: row i of the result is, byte by byte, "any of rows i - r …
// i + r non-zero". rowIn(i) gives row i's input bytes, which must stay unchanged during the call;
// writeRow(i, count) receives row i's per-byte window counts (count[x] > 0 where set). `count` is
// scratch.
template <typename RowIn, typename WriteRow>
inline void dilateRows(int n, int r, int width, std::vector<int>& count, RowIn rowIn, WriteRow writeRow)
{
    count.assign(size_t(std::max(width, 0)), 0);
    const size_t w = size_t(std::max(width, 0));
    int* c = count.data();
    for (int j = 0; j <= std::min(r, n - 1); ++j) {
        const std::uint8_t* row = rowIn(j);
        for (size_t x = 0; x < w; ++x)
            c[x] += row[x] ? 1 : 0;
    }
    for (int i = 0; i < n; ++i) {
        writeRow(i, static_cast<const int*>(c));
        if (i - r >= 0) {
            const std::uint8_t* leaving = rowIn(i - r);
            for (size_t x = 0; x < w; ++x)
                c[x] -= leaving[x] ? 1 : 0;
        }
        if (i + r + 1 < n) {
            const std::uint8_t* entering = rowIn(i + r + 1);
            for (size_t x = 0; x < w; ++x)
                c[x] += entering[x] ? 1 : 0;
        }
    }
}

// One line of n bytes: out[i] = 1 when any in[j] with |j - i| <= r is non-zero, else 0.
// `in` and `out` must not overlap.
inline void dilateLine(const std::uint8_t* in, int n, int r, std::uint8_t* out)
{
    int count = 0;
    for (int j = 0; j <= std::min(r, n - 1); ++j)
        count += in[j] ? 1 : 0;
    // The window moves by adding and subtracting rather than by branching on the bytes: set bytes
    // fall anywhere, so such branches would be mispredicted all along the line.
    for (int i = 0; i < n; ++i) {
        out[i] = count > 0 ? 1 : 0;
        const int leaving = i - r;
        const int entering = i + r + 1;
        if (leaving >= 0)
            count -= in[leaving] ? 1 : 0;
        if (entering < n)
            count += in[entering] ? 1 : 0;
    }
}

// ---- in-slice flood fill

// 4-connected flood fill over a w x h slice: from the pixels already pushed on `stack` (and
// marked), marks with 1 every pixel reachable through pixels where passable(x, y) holds.
// reached(x, y) is called for each newly marked pixel; returning true ends the fill early and
// makes the call return true.
template <typename Passable, typename Reached>
inline bool floodSlice(int w, int h, std::uint8_t* marks, std::vector<int>& stack, Passable passable,
    Reached reached)
{
    const auto visit = [&](int x, int y) {
        const size_t i = size_t(x) + size_t(w) * size_t(y);
        if (marks[i] || !passable(x, y))
            return false;
        marks[i] = 1;
        stack.push_back(int(i));
        return reached(x, y);
    };
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int x = p % w, y = p / w;
        if ((x > 0 && visit(x - 1, y)) || (x + 1 < w && visit(x + 1, y)) || (y > 0 && visit(x, y - 1))
            || (y + 1 < h && visit(x, y + 1))) {
            stack.clear();
            return true;
        }
    }
    return false;
}

// Marks with 1 the air connected to the border of a w x h slice (isAir(x, y) tells air pixels
// apart); `marks` holds w x h zeros on entry, `stack` is scratch.
template <typename IsAir>
inline void fillBorderAir(int w, int h, std::uint8_t* marks, std::vector<int>& stack, IsAir isAir)
{
    stack.clear();
    const auto seed = [&](int x, int y) {
        const size_t i = size_t(x) + size_t(w) * size_t(y);
        if (!marks[i] && isAir(x, y)) {
            marks[i] = 1;
            stack.push_back(int(i));
        }
    };
    for (int x = 0; x < w; ++x) {
        seed(x, 0);
        seed(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        seed(0, y);
        seed(w - 1, y);
    }
    floodSlice(w, h, marks, stack, isAir, [](int, int) { return false; });
}

} // namespace render::voxel
