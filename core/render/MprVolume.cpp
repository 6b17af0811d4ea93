#include "render/MprVolume.h"

#include "render/internal/GreyWindow.h"
#include "render/render.h"

#include <algorithm>

#include <cmath>
#include <limits>

namespace render {

int slabHalfCount(double halfMm, double spacing)
{
    if (!(halfMm > 0) || !(spacing > 0))
        return 0;
    // The small allowance keeps a slab of exactly 2n + 1 planes from losing its outer two.
    const double n = std::floor(halfMm / spacing + 1e-6);
    // A slab wider than the volume only repeats the clipping; the bound keeps the int sane.
    return n < 1 ? 0 : int(std::min(n, 1e6));
}

float MprVolume::sampleTrilinear(double x, double y, double z) const
{
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
        return 0.0f;
    // Far outside the volume every corner is 0; this also keeps the int conversion defined.
    const double limit = 1e9;
    if (std::abs(x) > limit || std::abs(y) > limit || std::abs(z) > limit)
        return 0.0f;
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const int z0 = int(std::floor(z));
    const double fx = x - x0;
    const double fy = y - y0;
    const double fz = z - z0;
    const double c000 = valueAt(x0, y0, z0), c100 = valueAt(x0 + 1, y0, z0);
    const double c010 = valueAt(x0, y0 + 1, z0), c110 = valueAt(x0 + 1, y0 + 1, z0);
    const double c001 = valueAt(x0, y0, z0 + 1), c101 = valueAt(x0 + 1, y0, z0 + 1);
    const double c011 = valueAt(x0, y0 + 1, z0 + 1), c111 = valueAt(x0 + 1, y0 + 1, z0 + 1);
    // Each interpolation step is rounded to float, as the GPU path does.
    const float a00 = float(c000 * (1.0 - fx) + c100 * fx);
    const float a10 = float(c010 * (1.0 - fx) + c110 * fx);
    const float a01 = float(c001 * (1.0 - fx) + c101 * fx);
    const float a11 = float(c011 * (1.0 - fx) + c111 * fx);
    const float b0 = float(double(a00) * (1.0 - fy) + double(a10) * fy);
    const float b1 = float(double(a01) * (1.0 - fy) + double(a11) * fy);
    return float(double(b0) * (1.0 - fz) + double(b1) * fz);
}

QVector3D MprVolume::voxelToPatient(double x, double y, double z) const
{
    return origin + float(x) * rowStep + float(y) * colStep + float(z) * sliceStep;
}

std::optional<QVector3D> MprVolume::patientToVoxel(const QVector3D& point) const
{
    if (!hasPatientGeometry)
        return std::nullopt;
    const QVector3D d = point - origin;
    const QVector3D& r = rowStep;
    const QVector3D& c = colStep;
    const QVector3D& s = sliceStep;
    const QVector3D cs = QVector3D::crossProduct(c, s);
    const double det = double(QVector3D::dotProduct(r, cs));
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    const float vx = float(double(QVector3D::dotProduct(cs, d)) / det);
    const float vy = float(double(QVector3D::dotProduct(r, QVector3D::crossProduct(d, s))) / det);
    const float vz = float(double(QVector3D::dotProduct(r, QVector3D::crossProduct(c, d))) / det);
    return QVector3D(vx, vy, vz);
}

MprSliceInput sliceInputFromRow(const db::InstanceRow& row, bool withGeometry)
{
    MprSliceInput in;
    in.filePath = row.filePath;
    in.sliceLocation = row.sliceLocation;
    in.pixelSpacingX = row.pixelSpacingX;
    in.pixelSpacingY = row.pixelSpacingY;
    in.sliceThickness = row.sliceThickness;
    in.frameIndex = row.frameIndex;
    in.instanceNumber = row.instanceNumber;
    if (withGeometry && row.hasSpatialInfo) {
        in.orientation = std::array<double, 6>{row.orientationRowX, row.orientationRowY, row.orientationRowZ,
                                               row.orientationColX, row.orientationColY, row.orientationColZ};
        in.position = std::array<double, 3>{row.imagePositionX, row.imagePositionY, row.imagePositionZ};
    }
    return in;
}

std::optional<int> MprVolume::codeOffsetFor(double lo, double hi)
{
    if (!(std::isfinite(lo) && std::isfinite(hi)) || lo > hi || lo != std::floor(lo) || hi != std::floor(hi))
        return std::nullopt;
    if (lo >= -32768.0 && hi <= 32767.0)
        return 0;
    if (hi - lo > 65535.0 || std::abs(lo) > 1e9)
        return std::nullopt;
    return int(lo) + 32768;
}

bool MprVolume::packToInteger()
{
    if (!codes.empty())
        return true;
    if (voxels.empty() || voxels.size() != voxelCount())
        return false;
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (float f : voxels) {
        if (f != std::floor(f)) // also false for NaN
            return false;
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    const std::optional<int> offset = codeOffsetFor(lo, hi);
    if (!offset)
        return false;
    VoxelCodes packed(voxels.size());
    for (size_t i = 0; i < voxels.size(); ++i)
        packed[i] = qint16(int(voxels[i]) - *offset);
    codes = std::move(packed);
    codeOffset = *offset;
    std::vector<float>().swap(voxels);
    return true;
}

std::vector<float> MprVolume::floatVoxels() const
{
    if (codes.empty())
        return voxels;
    std::vector<float> out(codes.size());
    const float offset = float(codeOffset);
    for (size_t i = 0; i < codes.size(); ++i)
        out[i] = float(codes[i]) + offset;
    return out;
}

void MprVolume::unpackToFloat()
{
    if (codes.empty())
        return;
    voxels = floatVoxels();
    VoxelCodes().swap(codes);
    codeOffset = 0;
}

MprVolume MprVolume::fromComputedVoxels(const MprVolume& source, std::vector<float> voxels)
{
    const size_t expected = size_t(std::max(source.width, 0)) * size_t(std::max(source.height, 0))
        * size_t(std::max(source.depth, 0));
    if (voxels.size() != expected)
        return MprVolume();
    MprVolume v;
    v.width = source.width;
    v.height = source.height;
    v.depth = source.depth;
    v.spacingX = source.spacingX;
    v.spacingY = source.spacingY;
    v.spacingZ = source.spacingZ;
    v.hasPatientGeometry = source.hasPatientGeometry;
    v.origin = source.origin;
    v.rowStep = source.rowStep;
    v.colStep = source.colStep;
    v.sliceStep = source.sliceStep;
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (float f : voxels) {
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    v.minValue = lo;
    v.maxValue = hi;
    v.generation = nextGeneration();
    v.voxels = std::move(voxels);
    return v;
}

namespace {

// One orthogonal cut: picture pixel (c, r) at slab position p reads
// voxels[rowOffset(r) + c * colStride + p * cutStride].
struct PlaneCut {
    int pictureWidth = 0;
    int pictureHeight = 0;
    int cutSize = 0;
    size_t colStride = 0;
    size_t cutStride = 0;
    std::function<size_t(int r)> rowOffset;
};

template <typename T>
std::vector<float> fillPlane(const T* voxels, int offset, const PlaneCut& cut, int index, int halfThickness,
                             SlabMode mode)
{
    const int pos = std::clamp(index, 0, cut.cutSize - 1);
    // Modes outside the enumeration combine as maximum, like the oblique slab.
    if (mode != SlabMode::Single && mode != SlabMode::Minimum && mode != SlabMode::Average)
        mode = SlabMode::Maximum;
    int lo = pos, hi = pos;
    const bool slab = halfThickness > 0 && mode != SlabMode::Single;
    if (slab) {
        lo = std::max(pos - halfThickness, 0);
        hi = std::min(pos + halfThickness, cut.cutSize - 1);
    }
    const int pw = cut.pictureWidth;
    std::vector<float> plane(size_t(pw) * size_t(cut.pictureHeight), 0.0f);
    parallelRows(cut.pictureHeight, [&](int begin, int end) {
        std::vector<double> acc(slab ? size_t(pw) : 0);
        for (int r = begin; r < end; ++r) {
            const size_t base = cut.rowOffset(r);
            float* out = plane.data() + size_t(r) * size_t(pw);
            if (!slab) {
                const T* src = voxels + base + size_t(pos) * cut.cutStride;
                for (int c = 0; c < pw; ++c)
                    out[c] = voxelValue(src[size_t(c) * cut.colStride], offset);
                continue;
            }
            // Planes in the outer loop keep the inner loop on neighbouring voxels; each pixel still
            // sees the slab positions in ascending order.
            const double start = mode == SlabMode::Maximum ? -std::numeric_limits<double>::max()
                : mode == SlabMode::Minimum                ? std::numeric_limits<double>::max()
                                                           : 0.0;
            std::fill(acc.begin(), acc.end(), start);
            for (int p = lo; p <= hi; ++p) {
                const T* src = voxels + base + size_t(p) * cut.cutStride;
                switch (mode) {
                case SlabMode::Maximum:
                    for (int c = 0; c < pw; ++c)
                        acc[size_t(c)] = std::max(acc[size_t(c)], double(voxelValue(src[size_t(c) * cut.colStride], offset)));
                    break;
                case SlabMode::Minimum:
                    for (int c = 0; c < pw; ++c)
                        acc[size_t(c)] = std::min(acc[size_t(c)], double(voxelValue(src[size_t(c) * cut.colStride], offset)));
                    break;
                default: // average
                    for (int c = 0; c < pw; ++c)
                        acc[size_t(c)] += double(voxelValue(src[size_t(c) * cut.colStride], offset));
                    break;
                }
            }
            if (mode == SlabMode::Average) {
                const double n = double(hi - lo + 1);
                for (int c = 0; c < pw; ++c)
                    out[c] = float(acc[size_t(c)] / n);
            } else {
                for (int c = 0; c < pw; ++c)
                    out[c] = float(acc[size_t(c)]);
            }
        }
    });
    return plane;
}

// A single plane windowed straight into grey levels: no float copy of the plane, the very same
// arithmetic as planeToImage, so the picture is the same to the bit.
template <typename T>
QImage windowPlane(const T* voxels, int offset, const PlaneCut& cut, int index, double windowCenter,
                   double windowWidth)
{
    const int pw = cut.pictureWidth, ph = cut.pictureHeight;
    QImage picture(std::max(pw, 0), std::max(ph, 0), QImage::Format_Grayscale8);
    if (picture.isNull())
        return picture;
    const int pos = std::clamp(index, 0, cut.cutSize - 1);
    const double low = windowCenter - windowWidth * 0.5;
    const double scale = windowWidth > 0.0 ? 255.0 / windowWidth : 1.0;
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const size_t colStride = cut.colStride;
    parallelRows(ph, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const T* src = voxels + cut.rowOffset(r) + size_t(pos) * cut.cutStride;
            uchar* line = bits + stride * r;
            for (int c = 0; c < pw; ++c) {
                double v = (double(voxelValue(src[size_t(c) * colStride], offset)) - low) * scale;
                if (!(v > 0.0)) // NaN lands here too
                    v = 0.0;
                else if (v > 255.0)
                    v = 255.0;
                line[c] = uchar(int(v));
            }
        }
    });
    return picture;
}

bool isSlab(int halfThickness, SlabMode mode)
{
    return halfThickness > 0 && mode != SlabMode::Single;
}

bool hasAllVoxels(const MprVolume& v)
{
    return v.isValid() && std::max(v.voxels.size(), v.codes.size()) >= v.voxelCount();
}

// The windowed picture of one orthogonal cut, single plane or slab, read from either storage.
QImage cutPicture(const MprVolume& v, const PlaneCut& cut, int index, double windowCenter, double windowWidth,
                  int halfThickness, SlabMode mode)
{
    return v.withStorage([&](const auto* data, int offset) {
        if (!isSlab(halfThickness, mode))
            return windowPlane(data, offset, cut, index, windowCenter, windowWidth);
        const std::vector<float> plane = fillPlane(data, offset, cut, index, halfThickness, mode);
        return MprVolume::planeToImage(plane, cut.pictureWidth, cut.pictureHeight, windowCenter, windowWidth);
    });
}

} // namespace

QImage MprVolume::axialSlice(int z, double windowCenter, double windowWidth, int halfThickness, SlabMode mode) const
{
    if (!hasAllVoxels(*this))
        return QImage();
    PlaneCut cut;
    cut.pictureWidth = width;
    cut.pictureHeight = height;
    cut.cutSize = depth;
    cut.colStride = 1;
    cut.cutStride = size_t(width) * size_t(height);
    const size_t w = size_t(width);
    cut.rowOffset = [w](int r) { return size_t(r) * w; };
    return scaleToPhysicalAspect(cutPicture(*this, cut, z, windowCenter, windowWidth, halfThickness, mode), spacingX,
                                 spacingY);
}

QImage MprVolume::coronalSlice(int y, double windowCenter, double windowWidth, int halfThickness, SlabMode mode) const
{
    if (!hasAllVoxels(*this))
        return QImage();
    PlaneCut cut;
    cut.pictureWidth = width;
    cut.pictureHeight = depth;
    cut.cutSize = height;
    cut.colStride = 1;
    cut.cutStride = size_t(width);
    const size_t sliceSize = size_t(width) * size_t(height);
    const int d = depth;
    cut.rowOffset = [sliceSize, d](int r) { return sliceSize * size_t(d - 1 - r); };
    return scaleToPhysicalAspect(cutPicture(*this, cut, y, windowCenter, windowWidth, halfThickness, mode), spacingX,
                                 spacingZ);
}

QImage MprVolume::sagittalSlice(int x, double windowCenter, double windowWidth, int halfThickness, SlabMode mode) const
{
    if (!hasAllVoxels(*this))
        return QImage();
    PlaneCut cut;
    cut.pictureWidth = height;
    cut.pictureHeight = depth;
    cut.cutSize = width;
    cut.colStride = size_t(width);
    cut.cutStride = 1;
    const size_t sliceSize = size_t(width) * size_t(height);
    const int d = depth;
    cut.rowOffset = [sliceSize, d](int r) { return sliceSize * size_t(d - 1 - r); };
    return scaleToPhysicalAspect(cutPicture(*this, cut, x, windowCenter, windowWidth, halfThickness, mode), spacingY,
                                 spacingZ);
}

QImage MprVolume::planeToImage(const std::vector<float>& plane, int pictureWidth, int pictureHeight,
                               double windowCenter, double windowWidth)
{
    QImage picture(std::max(pictureWidth, 0), std::max(pictureHeight, 0), QImage::Format_Grayscale8);
    if (picture.isNull())
        return picture;
    const double low = windowCenter - windowWidth * 0.5;
    const double scale = windowWidth > 0.0 ? 255.0 / windowWidth : 1.0;
    const size_t needed = std::min(size_t(pictureWidth) * size_t(pictureHeight), plane.size());
    // Raw bits taken once: the workers must not call the detaching accessors concurrently.
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const float* src = plane.data();
    parallelRows(pictureHeight, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            uchar* line = bits + stride * r;
            const size_t rowStart = size_t(r) * size_t(pictureWidth);
            // Pixels past the plane's end read as 0; the rest run without a per-pixel bound check.
            const int inside = rowStart >= needed ? 0 : int(std::min<size_t>(size_t(pictureWidth), needed - rowStart));
            for (int c = 0; c < pictureWidth; ++c) {
                const double value = c < inside ? double(src[rowStart + size_t(c)]) : 0.0;
                double v = (value - low) * scale;
                if (!(v > 0.0)) // NaN lands here too
                    v = 0.0;
                else if (v > 255.0)
                    v = 255.0;
                line[c] = uchar(int(v));
            }
        }
    });
    return picture;
}

QImage MprVolume::scaleToPhysicalAspect(const QImage& picture, double a, double b)
{
    if (picture.isNull() || !(a > 0.0) || !(b > 0.0) || std::abs(a - b) < 0.01)
        return picture;
    const double m = std::min(a, b);
    const double fw = std::round(picture.width() * a / m), fh = std::round(picture.height() * b / m);
    // Beyond any picture size (absurd spacings): shown unstretched rather than overflowing.
    if (!(fw < 1 << 20) || !(fh < 1 << 20))
        return picture;
    const int w = std::max(1, int(fw));
    const int h = std::max(1, int(fh));
    return picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

// Voxel coordinates along a picture row in 32.32 fixed point: a step along the row is three
// integer adds, and the nearest voxel (the coordinate rounded half up) is read off the top bits.
constexpr double kFixedOne = 4294967296.0; // 2^32
constexpr qint64 kFixedHalf = qint64(1) << 31;
// A pixel pitch of this many voxels or more along an axis would overflow the fixed-point step;
// such a plane shows nothing.
constexpr double kLargestStep = double(1 << 20);

// floor(a / b) and ceil(a / b) for b > 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

// The columns first … last of one row whose nearest voxel lies inside the volume, and the
// fixed-point position (plus one half, for the rounding) and step that reach them.
struct RowWalk {
    qint64 position[3] = {0, 0, 0};
    qint64 step[3] = {0, 0, 0};
    int first = 1;
    int last = 0;
};

// The row start + i * step (voxel coordinates, i = 0 … columns - 1) clipped to the volume once,
// so that the walk itself needs no bounds check.
RowWalk clipRow(const double start[3], const double step[3], const int dims[3], int columns)
{
    RowWalk walk;
    // A coarse clip in floating point, half a voxel wide on each side, keeps the fixed-point
    // numbers small; the exact clip then decides with the very integers the walk adds.
    double lo = 0.0, hi = columns - 1.0;
    for (int k = 0; k < 3; ++k) {
        if (!(std::abs(step[k]) < kLargestStep) || !std::isfinite(start[k]))
            return walk;
        const double below = -1.0 - start[k], above = dims[k] - start[k];
        if (step[k] == 0.0) {
            if (below > 0.0 || above < 0.0)
                return walk;
            continue;
        }
        const double t1 = below / step[k], t2 = above / step[k];
        lo = std::max(lo, std::ceil(std::min(t1, t2)));
        hi = std::min(hi, std::floor(std::max(t1, t2)));
    }
    if (!(lo <= hi))
        return walk;
    const int base = int(lo);
    qint64 first = 0, last = qint64(hi) - base;
    for (int k = 0; k < 3; ++k) {
        const qint64 p = std::llround((start[k] + base * step[k]) * kFixedOne);
        const qint64 s = std::llround(step[k] * kFixedOne);
        // Voxel floor(x + 1/2) is inside when x lies in [-1/2, dims - 1/2).
        const qint64 low = -kFixedHalf, high = (qint64(dims[k]) << 32) - kFixedHalf - 1;
        if (s == 0) {
            if (p < low || p > high)
                return walk;
        } else if (s > 0) {
            first = std::max(first, ceilDiv(low - p, s));
            last = std::min(last, floorDiv(high - p, s));
        } else {
            first = std::max(first, ceilDiv(p - high, -s));
            last = std::min(last, floorDiv(p - low, -s));
        }
        walk.position[k] = p;
        walk.step[k] = s;
    }
    if (first > last)
        return walk;
    for (int k = 0; k < 3; ++k)
        walk.position[k] += first * walk.step[k] + kFixedHalf;
    walk.first = base + int(first);
    walk.last = base + int(last);
    return walk;
}

// Hands visit(column, voxel) every voxel of a clipped row, left to right. A tilted row reads a
// new cache line almost every pixel and the cut waits on memory, not arithmetic: the voxel a few
// dozen pixels ahead is asked for early, so that many reads are on their way at once.
template <typename T, typename Visit>
inline void walkRow(const RowWalk& walk, const T* voxels, int offset, size_t width, size_t slice, Visit&& visit)
{
    constexpr int ahead = 32;
    qint64 x = walk.position[0], y = walk.position[1], z = walk.position[2];
    const qint64 dx = walk.step[0], dy = walk.step[1], dz = walk.step[2];
    const auto at = [&](qint64 ax, qint64 ay, qint64 az) {
        return voxels + (size_t(ax >> 32) + width * size_t(ay >> 32) + slice * size_t(az >> 32));
    };
    qint64 fx = x + ahead * dx, fy = y + ahead * dy, fz = z + ahead * dz;
    int i = walk.first;
    for (const int fetched = walk.last - ahead; i <= fetched; ++i) {
        __builtin_prefetch(at(fx, fy, fz));
        visit(i, voxelValue(*at(x, y, z), offset));
        x += dx, y += dy, z += dz;
        fx += dx, fy += dy, fz += dz;
    }
    for (; i <= walk.last; ++i) {
        visit(i, voxelValue(*at(x, y, z), offset));
        x += dx, y += dy, z += dz;
    }
}

} // namespace

QImage MprVolume::obliqueSlice(const QVector3D& centre, const QVector3D& axisU, const QVector3D& axisV, int size,
                               double pixelSpacing, double windowCenter, double windowWidth, int halfSteps,
                               SlabMode mode) const
{
    const int side = std::max(size, 1);
    QImage picture(side, side, QImage::Format_Grayscale8);
    if (picture.isNull())
        return picture; // could not be allocated
    picture.fill(0);
    if (!hasAllVoxels(*this))
        return picture;
    const QVector3D normal = QVector3D::crossProduct(axisU, axisV).normalized();
    const double half = size * 0.5;
    const double step = std::max(std::min({spacingX, spacingY, spacingZ}), 0.1);
    // A spacing of 0 or less would send every point to infinity; such a volume is read in voxels.
    const double sx = spacingX > 0.0 ? spacingX : 1.0;
    const double sy = spacingY > 0.0 ? spacingY : 1.0;
    const double sz = spacingZ > 0.0 ? spacingZ : 1.0;
    const bool slab = halfSteps > 0 && mode != SlabMode::Single;
    if (slab && mode != SlabMode::Minimum && mode != SlabMode::Average)
        mode = SlabMode::Maximum; // modes outside the enumeration combine as maximum

    // Everything in voxel coordinates: pixel (i, r) at slab position j lies at
    // corner + r * down + i * across + j * through.
    const int dims[3] = {width, height, depth};
    const double toVoxel[3] = {1.0 / sx, 1.0 / sy, 1.0 / sz};
    const double first = (0.5 - half) * pixelSpacing;
    double corner[3], across[3], down[3], through[3];
    for (int k = 0; k < 3; ++k) {
        corner[k] = (double(centre[k]) + first * double(axisU[k]) + first * double(axisV[k])) * toVoxel[k];
        across[k] = pixelSpacing * double(axisU[k]) * toVoxel[k];
        down[k] = pixelSpacing * double(axisV[k]) * toVoxel[k];
        through[k] = step * double(normal[k]) * toVoxel[k];
    }

    const size_t rowLength = size_t(width), sliceSize = size_t(width) * size_t(height);
    // Raw bits taken once: the workers must not call the detaching accessors concurrently.
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const render::internal::GreyWindow toGrey(windowCenter, windowWidth);
    withStorage([&](const auto* vox, int offset) {
        parallelRows(side, [&](int begin, int end) {
            // A slab marches along the normal with each position's whole row in the inner loop, so
            // neighbouring pixels read neighbouring voxels; each pixel still sees the positions in
            // ascending order. Pixels that no position reaches stay black.
            std::vector<float> extreme(slab && mode != SlabMode::Average ? size_t(side) : 0);
            std::vector<double> sum(slab && mode == SlabMode::Average ? size_t(side) : 0);
            std::vector<int> counted(slab ? size_t(side) : 0);
            for (int r = begin; r < end; ++r) {
                uchar* line = bits + stride * r;
                double start[3];
                for (int k = 0; k < 3; ++k)
                    start[k] = corner[k] + r * down[k];
                if (!slab) {
                    walkRow(clipRow(start, across, dims, side), vox, offset, rowLength, sliceSize,
                            [&](int i, float value) { line[i] = toGrey(double(value)); });
                    continue;
                }
                std::fill(extreme.begin(), extreme.end(),
                          mode == SlabMode::Minimum ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max());
                std::fill(sum.begin(), sum.end(), 0.0);
                std::fill(counted.begin(), counted.end(), 0);
                for (int j = -halfSteps; j <= halfSteps; ++j) {
                    double at[3];
                    for (int k = 0; k < 3; ++k)
                        at[k] = start[k] + j * through[k];
                    const RowWalk walk = clipRow(at, across, dims, side);
                    for (int i = walk.first; i <= walk.last; ++i)
                        ++counted[size_t(i)];
                    float* e = extreme.data();
                    if (mode == SlabMode::Maximum)
                        walkRow(walk, vox, offset, rowLength, sliceSize, [e](int i, float value) { e[i] = std::max(e[i], value); });
                    else if (mode == SlabMode::Minimum)
                        walkRow(walk, vox, offset, rowLength, sliceSize, [e](int i, float value) { e[i] = std::min(e[i], value); });
                    else
                        walkRow(walk, vox, offset, rowLength, sliceSize,
                                [s = sum.data()](int i, float value) { s[i] += double(value); });
                }
                for (int i = 0; i < side; ++i) {
                    const int n = counted[size_t(i)];
                    if (n > 0)
                        line[i] = toGrey(mode == SlabMode::Average ? sum[size_t(i)] / n : double(extreme[size_t(i)]));
                }
            }
        });
    });
    return picture;
}

} // namespace render
