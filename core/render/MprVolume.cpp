#include "render/MprVolume.h"

#include "render/render.h"

#include <algorithm>

#include <cmath>
#include <limits>

namespace render {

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
    if (withGeometry && row.hasSpatialInfo) {
        in.orientation = std::array<double, 6>{row.orientationRowX, row.orientationRowY, row.orientationRowZ,
                                               row.orientationColX, row.orientationColY, row.orientationColZ};
        in.position = std::array<double, 3>{row.imagePositionX, row.imagePositionY, row.imagePositionZ};
    }
    return in;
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

std::vector<float> fillPlane(const std::vector<float>& voxels, const PlaneCut& cut, int index, int halfThickness,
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
                const float* src = voxels.data() + base + size_t(pos) * cut.cutStride;
                for (int c = 0; c < pw; ++c)
                    out[c] = src[size_t(c) * cut.colStride];
                continue;
            }
            // Planes in the outer loop keep the inner loop on neighbouring voxels; each pixel still
            // sees the slab positions in ascending order.
            const double start = mode == SlabMode::Maximum ? -std::numeric_limits<double>::max()
                : mode == SlabMode::Minimum                ? std::numeric_limits<double>::max()
                                                           : 0.0;
            std::fill(acc.begin(), acc.end(), start);
            for (int p = lo; p <= hi; ++p) {
                const float* src = voxels.data() + base + size_t(p) * cut.cutStride;
                switch (mode) {
                case SlabMode::Maximum:
                    for (int c = 0; c < pw; ++c)
                        acc[size_t(c)] = std::max(acc[size_t(c)], double(src[size_t(c) * cut.colStride]));
                    break;
                case SlabMode::Minimum:
                    for (int c = 0; c < pw; ++c)
                        acc[size_t(c)] = std::min(acc[size_t(c)], double(src[size_t(c) * cut.colStride]));
                    break;
                default: // average
                    for (int c = 0; c < pw; ++c)
                        acc[size_t(c)] += double(src[size_t(c) * cut.colStride]);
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

// std::lround without the library call, for |x| < 1e9: x minus its integer part is exact there,
// so halves go away from zero just as lround sends them.
inline long roundHalfAway(double x)
{
    long r = long(x);
    const double frac = x - double(r);
    if (frac >= 0.5)
        ++r;
    else if (frac <= -0.5)
        --r;
    return r;
}

// A single plane windowed straight into grey levels: no float copy of the plane, the very same
// arithmetic as planeToImage, so the picture is the same to the bit.
QImage windowPlane(const std::vector<float>& voxels, const PlaneCut& cut, int index, double windowCenter,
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
            const float* src = voxels.data() + cut.rowOffset(r) + size_t(pos) * cut.cutStride;
            uchar* line = bits + stride * r;
            for (int c = 0; c < pw; ++c) {
                double v = (double(src[size_t(c) * colStride]) - low) * scale;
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
    return v.isValid() && v.voxels.size() >= size_t(v.width) * size_t(v.height) * size_t(v.depth);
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
    if (!isSlab(halfThickness, mode))
        return scaleToPhysicalAspect(windowPlane(voxels, cut, z, windowCenter, windowWidth), spacingX, spacingY);
    const std::vector<float> plane = fillPlane(voxels, cut, z, halfThickness, mode);
    return scaleToPhysicalAspect(planeToImage(plane, width, height, windowCenter, windowWidth), spacingX, spacingY);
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
    if (!isSlab(halfThickness, mode))
        return scaleToPhysicalAspect(windowPlane(voxels, cut, y, windowCenter, windowWidth), spacingX, spacingZ);
    const std::vector<float> plane = fillPlane(voxels, cut, y, halfThickness, mode);
    return scaleToPhysicalAspect(planeToImage(plane, width, depth, windowCenter, windowWidth), spacingX, spacingZ);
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
    if (!isSlab(halfThickness, mode))
        return scaleToPhysicalAspect(windowPlane(voxels, cut, x, windowCenter, windowWidth), spacingY, spacingZ);
    const std::vector<float> plane = fillPlane(voxels, cut, x, halfThickness, mode);
    return scaleToPhysicalAspect(planeToImage(plane, height, depth, windowCenter, windowWidth), spacingY, spacingZ);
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
    const double low = windowCenter - windowWidth * 0.5;
    const double scale = windowWidth > 0.0 ? 255.0 / windowWidth : 1.0;
    const double half = size * 0.5;
    const double step = std::max(std::min({spacingX, spacingY, spacingZ}), 0.1);
    // A spacing of 0 or less would send every point to infinity; such a volume is read in voxels.
    const double sx = spacingX > 0.0 ? spacingX : 1.0;
    const double sy = spacingY > 0.0 ? spacingY : 1.0;
    const double sz = spacingZ > 0.0 ? spacingZ : 1.0;
    const bool slab = halfSteps > 0 && mode != SlabMode::Single;

    // Reciprocals once: a multiply per axis instead of a divide for every sample.
    const double rx = 1.0 / sx, ry = 1.0 / sy, rz = 1.0 / sz;
    auto nearest = [&](const QVector3D& p, float* out) {
        const double fx = double(p.x()) * rx, fy = double(p.y()) * ry, fz = double(p.z()) * rz;
        const double limit = 1e9;
        if (!(std::abs(fx) < limit && std::abs(fy) < limit && std::abs(fz) < limit))
            return false;
        const long ix = roundHalfAway(fx), iy = roundHalfAway(fy), iz = roundHalfAway(fz);
        if (ix < 0 || iy < 0 || iz < 0 || ix >= width || iy >= height || iz >= depth)
            return false;
        *out = voxels[size_t(ix) + size_t(width) * (size_t(iy) + size_t(height) * size_t(iz))];
        return true;
    };

    // Terms that do not change along a row or down a column are worked out once, with the very
    // same float arithmetic, so every sample lands where it did before.
    std::vector<QVector3D> columnTerms(static_cast<size_t>(side));
    for (int i = 0; i < side; ++i)
        columnTerms[size_t(i)] = float((i + 0.5 - half) * pixelSpacing) * axisU;
    std::vector<QVector3D> slabOffsets;
    if (slab)
        for (int j = -halfSteps; j <= halfSteps; ++j)
            slabOffsets.push_back(float(j * step) * normal);

    // Raw bits taken once: the workers must not call the detaching accessors concurrently.
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const auto toGrey = [&](double value) {
        double b = (value - low) * scale;
        if (!(b > 0.0))
            b = 0.0;
        else if (b > 255.0)
            b = 255.0;
        return uchar(int(b));
    };
    parallelRows(side, [&](int begin, int end) {
        // A row's points once, then the slab's planes in the outer loop: neighbouring pixels
        // read neighbouring voxels, and each pixel still sees the slab positions in ascending
        // order with the very same float sums, so every sample lands where it always did.
        std::vector<QVector3D> points(static_cast<size_t>(side));
        std::vector<double> acc(slab ? size_t(side) : 0);
        std::vector<int> counted(slab ? size_t(side) : 0);
        const double start = mode == SlabMode::Minimum ? std::numeric_limits<double>::max()
            : mode == SlabMode::Average               ? 0.0
                                                      : -std::numeric_limits<double>::max();
        for (int r = begin; r < end; ++r) {
            uchar* line = bits + stride * r;
            const float v = float((r + 0.5 - half) * pixelSpacing);
            const QVector3D rowTerm = v * axisV;
            for (int i = 0; i < side; ++i)
                points[size_t(i)] = centre + columnTerms[size_t(i)] + rowTerm;
            float sample = 0.0f;
            if (!slab) {
                for (int i = 0; i < side; ++i)
                    line[i] = toGrey(nearest(points[size_t(i)], &sample) ? double(sample) : low);
                continue;
            }
            std::fill(acc.begin(), acc.end(), start);
            std::fill(counted.begin(), counted.end(), 0);
            for (const QVector3D& offset : slabOffsets) {
                for (int i = 0; i < side; ++i) {
                    if (!nearest(points[size_t(i)] + offset, &sample))
                        continue;
                    ++counted[size_t(i)];
                    double& a = acc[size_t(i)];
                    if (mode == SlabMode::Minimum)
                        a = std::min(a, double(sample));
                    else if (mode == SlabMode::Average)
                        a += double(sample);
                    else
                        a = std::max(a, double(sample));
                }
            }
            for (int i = 0; i < side; ++i) {
                const int n = counted[size_t(i)];
                const double value = n == 0 ? low : mode == SlabMode::Average ? acc[size_t(i)] / n : acc[size_t(i)];
                line[i] = toGrey(value);
            }
        }
    });
    return picture;
}

} // namespace render
