#include "render/GantryTilt.h"

#include "render/SystemMemory.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

// Below this the slices step straight along their normal, as far as a reading can tell.
constexpr double leastTiltDeg = 0.5;

double dot(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool unit(double* v)
{
    const double l = std::sqrt(dot(v, v));
    if (!(l > 1e-6))
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] /= l;
    return true;
}

template <typename T, typename Round>
void shiftPlanes(const T* src, T* dst, int w, int h, int depth, const StackShear& s, T fill, Round round)
{
    const int W = s.width, H = s.height;
    parallelRows(depth, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            // Output (x, y) shows source (x + du, y + dv): one offset, so one set of weights, per plane.
            const double du = s.uMin - s.u[size_t(k)], dv = s.vMin - s.v[size_t(k)];
            const int ix = int(std::floor(du)), iy = int(std::floor(dv));
            const float fx = float(du - ix), fy = float(dv - iy);
            const T* plane = src + size_t(w) * size_t(h) * size_t(k);
            T* out = dst + size_t(W) * size_t(H) * size_t(k);
            const auto at = [&](int x, int y) -> float {
                return x < 0 || y < 0 || x >= w || y >= h ? float(fill) : float(plane[size_t(y) * size_t(w) + size_t(x)]);
            };
            for (int y = 0; y < H; ++y) {
                const int sy = y + iy;
                for (int x = 0; x < W; ++x) {
                    const int sx = x + ix;
                    if (sx + 1 < 0 || sy + 1 < 0 || sx >= w || sy >= h) {
                        out[size_t(y) * size_t(W) + size_t(x)] = fill;
                        continue;
                    }
                    const float top = at(sx, sy) + (at(sx + 1, sy) - at(sx, sy)) * fx;
                    const float bottom = at(sx, sy + 1) + (at(sx + 1, sy + 1) - at(sx, sy + 1)) * fx;
                    out[size_t(y) * size_t(W) + size_t(x)] = round(top + (bottom - top) * fy);
                }
            }
        }
    });
}

} // namespace

QString StackShear::text() const
{
    if (!tilted)
        return QString();
    return QStringLiteral("Срезы размещены по своим позициям: наклон гентри %1° учтён").arg(std::lround(angleDeg));
}

StackShear stackShear(const QList<MprSliceInput>& ordered, int width, int height, double spacingX, double spacingY)
{
    StackShear straight;
    straight.width = width;
    straight.height = height;
    StackShear s = straight;
    const int n = int(ordered.size());
    if (n < 2 || !(spacingX > 0.0) || !(spacingY > 0.0))
        return straight;
    for (const MprSliceInput& in : ordered)
        if (!in.position || !in.orientation)
            return straight;
    double row[3], col[3], normal[3];
    std::copy(ordered.front().orientation->begin(), ordered.front().orientation->begin() + 3, row);
    std::copy(ordered.front().orientation->begin() + 3, ordered.front().orientation->end(), col);
    if (!unit(row) || !unit(col))
        return straight;
    normal[0] = row[1] * col[2] - row[2] * col[1];
    normal[1] = row[2] * col[0] - row[0] * col[2];
    normal[2] = row[0] * col[1] - row[1] * col[0];
    if (!unit(normal))
        return straight;
    const double* first = ordered.front().position->data();
    s.u.resize(size_t(n));
    s.v.resize(size_t(n));
    for (int k = 0; k < n; ++k) {
        const double* p = ordered[k].position->data();
        const double d[3] = {p[0] - first[0], p[1] - first[1], p[2] - first[2]};
        s.u[size_t(k)] = dot(d, row) / spacingX;
        s.v[size_t(k)] = dot(d, col) / spacingY;
        if (!std::isfinite(s.u[size_t(k)]) || !std::isfinite(s.v[size_t(k)]))
            return straight;
    }
    const double* last = ordered.back().position->data();
    const double d[3] = {last[0] - first[0], last[1] - first[1], last[2] - first[2]};
    const double along = std::abs(dot(d, normal));
    const double sideways = std::hypot(s.u.back() * spacingX, s.v.back() * spacingY);
    s.angleDeg = std::atan2(sideways, along) * 180.0 / M_PI;
    if (!(s.angleDeg >= leastTiltDeg) || !(along > 0.0))
        return straight;
    s.tilted = true;
    const auto [uLo, uHi] = std::minmax_element(s.u.begin(), s.u.end());
    const auto [vLo, vHi] = std::minmax_element(s.v.begin(), s.v.end());
    s.uMin = *uLo;
    s.vMin = *vLo;
    s.width = width + int(std::ceil(*uHi - *uLo - 1e-6));
    s.height = height + int(std::ceil(*vHi - *vLo - 1e-6));
    return s;
}

bool removeShear(MprVolume& volume, const StackShear& shear, double fill)
{
    if (!shear.tilted || !volume.isValid() || shear.u.size() != size_t(volume.depth))
        return true;
    const qint64 count = qint64(shear.width) * shear.height * volume.depth;
    if (volume.isInteger()) {
        VoxelCodes grid;
        if (!SystemMemory::allocateZeroedCodes(grid, count))
            return false;
        // The fill is the lowest value read, which was coded, so its code exists.
        const qint16 fillCode = qint16(std::lround(fill) - volume.codeOffset);
        shiftPlanes(volume.codes.data(), grid.data(), volume.width, volume.height, volume.depth, shear, fillCode,
                    [](float v) { return qint16(std::lrint(v)); });
        volume.codes = std::move(grid);
    } else {
        std::vector<float> grid;
        if (!SystemMemory::allocateZeroedFloats(grid, count))
            return false;
        shiftPlanes(volume.voxels.data(), grid.data(), volume.width, volume.height, volume.depth, shear, float(fill),
                    [](float v) { return v; });
        volume.voxels = std::move(grid);
    }
    volume.width = shear.width;
    volume.height = shear.height;
    return true;
}

} // namespace render
