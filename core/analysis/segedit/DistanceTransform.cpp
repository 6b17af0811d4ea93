#include "analysis/segedit/DistanceTransform.h"

#include <limits>

namespace analysis::segedit {

namespace {

constexpr float kFar = 1e20f;

// One line: f holds squared distances so far; writes the lower envelope of the parabolas
// (spacing * (p - q))^2 + f(q) into d.
void envelope(const float* f, float* d, int n, double spacing, int* v, double* zs)
{
    const double s2 = spacing * spacing;
    int k = 0;
    int first = 0;
    while (first < n && f[first] >= kFar)
        ++first;
    if (first == n) {
        for (int p = 0; p < n; ++p)
            d[p] = kFar;
        return;
    }
    v[0] = first;
    zs[0] = -std::numeric_limits<double>::infinity();
    zs[1] = std::numeric_limits<double>::infinity();
    for (int q = first + 1; q < n; ++q) {
        if (f[q] >= kFar)
            continue;
        double s;
        for (;;) {
            const int r = v[k];
            // Where the parabola of q overtakes that of r, in index units.
            s = ((double(f[q]) + s2 * double(q) * q) - (double(f[r]) + s2 * double(r) * r)) / (2.0 * s2 * (q - r));
            if (s <= zs[k] && k > 0)
                --k;
            else
                break;
        }
        if (s <= zs[k]) { // k == 0: q replaces the only parabola
            v[0] = q;
            zs[0] = -std::numeric_limits<double>::infinity();
            zs[1] = std::numeric_limits<double>::infinity();
            continue;
        }
        ++k;
        v[k] = q;
        zs[k] = s;
        zs[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (int p = 0; p < n; ++p) {
        while (zs[k + 1] < p)
            ++k;
        const double dp = spacing * (p - v[k]);
        d[p] = float(dp * dp + f[v[k]]);
    }
}

} // namespace

std::vector<float> squaredDistanceTo(const uint8_t* voxels, const std::array<int, 3>& dims,
                                     const std::array<double, 3>& spacing, uint8_t target)
{
    const size_t n = size_t(dims[0]) * size_t(dims[1]) * size_t(dims[2]);
    std::vector<float> dist(n);
    for (size_t i = 0; i < n; ++i)
        dist[i] = voxels[i] == target ? 0.0f : kFar;
    const int longest = std::max(dims[0], std::max(dims[1], dims[2]));
    std::vector<float> line(static_cast<size_t>(longest)), out(static_cast<size_t>(longest));
    std::vector<int> v(size_t(longest) + 1);
    std::vector<double> zs(size_t(longest) + 2);
    const size_t stride[3] = {1, size_t(dims[0]), size_t(dims[0]) * size_t(dims[1])};
    for (int axis = 0; axis < 3; ++axis) {
        const int len = dims[size_t(axis)];
        if (len <= 1)
            continue;
        const int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
        for (int j = 0; j < dims[size_t(b)]; ++j)
            for (int i = 0; i < dims[size_t(a)]; ++i) {
                const size_t start = size_t(i) * stride[a] + size_t(j) * stride[b];
                const size_t st = stride[axis];
                for (int p = 0; p < len; ++p)
                    line[size_t(p)] = dist[start + size_t(p) * st];
                envelope(line.data(), out.data(), len, spacing[size_t(axis)], v.data(), zs.data());
                for (int p = 0; p < len; ++p)
                    dist[start + size_t(p) * st] = out[size_t(p)];
            }
    }
    return dist;
}

} // namespace analysis::segedit
