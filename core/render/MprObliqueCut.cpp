#include "render/MprObliqueCut.h"

#include "render/internal/GreyWindow.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace render {

namespace {

// One trilinear read at voxel coordinates already clamped to [0, n - 1] on every axis, with the
// very rounding of MprVolume::sampleTrilinear (each step rounded to float, as the GPU does).
template <typename T>
inline float trilinearClampedInside(const T* vox, int offset, const int dims[3], size_t row, size_t slice, double x,
                                    double y, double z)
{
    const auto base = [](double p, int n, double* f) {
        int i = int(p); // p >= 0
        if (i >= n - 1) {
            i = std::max(n - 2, 0);
            *f = n > 1 ? p - i : 0.0;
        } else {
            *f = p - i;
        }
        return i;
    };
    double fx = 0, fy = 0, fz = 0;
    const int x0 = base(x, dims[0], &fx), y0 = base(y, dims[1], &fy), z0 = base(z, dims[2], &fz);
    const size_t dx = dims[0] > 1 ? 1 : 0, dy = dims[1] > 1 ? row : 0, dz = dims[2] > 1 ? slice : 0;
    const T* p = vox + size_t(x0) + row * size_t(y0) + slice * size_t(z0);
    const auto at = [&](size_t o) { return double(voxelValue(p[o], offset)); };
    const float a00 = float(at(0) * (1.0 - fx) + at(dx) * fx);
    const float a10 = float(at(dy) * (1.0 - fx) + at(dy + dx) * fx);
    const float a01 = float(at(dz) * (1.0 - fx) + at(dz + dx) * fx);
    const float a11 = float(at(dz + dy) * (1.0 - fx) + at(dz + dy + dx) * fx);
    const float b0 = float(double(a00) * (1.0 - fy) + double(a10) * fy);
    const float b1 = float(double(a01) * (1.0 - fy) + double(a11) * fy);
    return float(double(b0) * (1.0 - fz) + double(b1) * fz);
}

// The columns lo … hi of a row start + i * step (voxel coordinates) that lie within half a voxel
// of the volume's outer centres; lo > hi when none does.
void insideColumns(const double start[3], const double step[3], const int dims[3], int columns, int* lo, int* hi)
{
    double first = 0.0, last = columns - 1.0;
    for (int k = 0; k < 3; ++k) {
        const double below = -0.5 - start[k], above = dims[k] - 0.5 - start[k];
        if (!std::isfinite(start[k]) || !std::isfinite(step[k])) {
            first = 1, last = 0;
            break;
        }
        if (std::abs(step[k]) < 1e-12) {
            if (below > 0.0 || above < 0.0) {
                first = 1, last = 0;
                break;
            }
            continue;
        }
        const double t1 = below / step[k], t2 = above / step[k];
        first = std::max(first, std::ceil(std::min(t1, t2) - 1e-9));
        last = std::min(last, std::floor(std::max(t1, t2) + 1e-9));
    }
    *lo = first > last ? 1 : int(first);
    *hi = first > last ? 0 : int(last);
}

} // namespace

QImage obliqueCut(const MprVolume& v, const ObliqueFrame& frame, double windowCenter, double windowWidth,
                  int halfSteps, SlabMode mode)
{
    const int columns = std::clamp(frame.columns, 1, 1 << 14), rows = std::clamp(frame.rows, 1, 1 << 14);
    QImage picture(columns, rows, QImage::Format_Grayscale8);
    if (picture.isNull())
        return picture;
    picture.fill(0);
    if (!v.isValid() || std::max(v.voxels.size(), v.codes.size()) < v.voxelCount())
        return picture;
    const QVector3D normal = QVector3D::crossProduct(frame.axisU, frame.axisV).normalized();
    const double sx = v.spacingX > 0.0 ? v.spacingX : 1.0;
    const double sy = v.spacingY > 0.0 ? v.spacingY : 1.0;
    const double sz = v.spacingZ > 0.0 ? v.spacingZ : 1.0;
    const double step = std::max(std::min({sx, sy, sz}), 0.1);
    const bool slab = halfSteps > 0 && mode != SlabMode::Single;
    if (slab && mode != SlabMode::Minimum && mode != SlabMode::Average)
        mode = SlabMode::Maximum;

    // Pixel (i, r) at slab position j lies at corner + i * across + r * down + j * through, in
    // voxel coordinates; the corner is pixel (0, 0)'s centre.
    const int dims[3] = {v.width, v.height, v.depth};
    const double toVoxel[3] = {1.0 / sx, 1.0 / sy, 1.0 / sz};
    const double firstU = (0.5 - columns * 0.5) * frame.pixelMmX, firstV = (0.5 - rows * 0.5) * frame.pixelMmY;
    double corner[3], across[3], down[3], through[3];
    for (int k = 0; k < 3; ++k) {
        corner[k] = (double(frame.centre[k]) + firstU * double(frame.axisU[k]) + firstV * double(frame.axisV[k]))
            * toVoxel[k];
        across[k] = frame.pixelMmX * double(frame.axisU[k]) * toVoxel[k];
        down[k] = frame.pixelMmY * double(frame.axisV[k]) * toVoxel[k];
        through[k] = step * double(normal[k]) * toVoxel[k];
    }
    const double top[3] = {dims[0] - 1.0, dims[1] - 1.0, dims[2] - 1.0};
    const size_t rowLength = size_t(v.width), sliceSize = size_t(v.width) * size_t(v.height);
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const render::internal::GreyWindow toGrey(windowCenter, windowWidth);
    v.withStorage([&](const auto* vox, int offset) {
        parallelRows(rows, [&](int begin, int end) {
            std::vector<double> combined(slab ? size_t(columns) : 0);
            std::vector<int> counted(slab ? size_t(columns) : 0);
            for (int r = begin; r < end; ++r) {
                uchar* line = bits + stride * r;
                if (slab) {
                    std::fill(combined.begin(), combined.end(),
                              mode == SlabMode::Minimum ? std::numeric_limits<double>::max()
                                  : mode == SlabMode::Maximum ? -std::numeric_limits<double>::max() : 0.0);
                    std::fill(counted.begin(), counted.end(), 0);
                }
                for (int j = slab ? -halfSteps : 0; j <= (slab ? halfSteps : 0); ++j) {
                    double start[3];
                    for (int k = 0; k < 3; ++k)
                        start[k] = corner[k] + r * down[k] + j * through[k];
                    int lo = 1, hi = 0;
                    insideColumns(start, across, dims, columns, &lo, &hi);
                    for (int i = lo; i <= hi; ++i) {
                        const double x = std::clamp(start[0] + i * across[0], 0.0, top[0]);
                        const double y = std::clamp(start[1] + i * across[1], 0.0, top[1]);
                        const double z = std::clamp(start[2] + i * across[2], 0.0, top[2]);
                        const double value = trilinearClampedInside(vox, offset, dims, rowLength, sliceSize, x, y, z);
                        if (!slab) {
                            line[i] = toGrey(value);
                            continue;
                        }
                        double& c = combined[size_t(i)];
                        c = mode == SlabMode::Maximum ? std::max(c, value)
                            : mode == SlabMode::Minimum ? std::min(c, value) : c + value;
                        ++counted[size_t(i)];
                    }
                }
                if (!slab)
                    continue;
                for (int i = 0; i < columns; ++i) {
                    const int n = counted[size_t(i)];
                    if (n > 0)
                        line[i] = toGrey(mode == SlabMode::Average ? combined[size_t(i)] / n : combined[size_t(i)]);
                }
            }
        });
    });
    return picture;
}

} // namespace render
