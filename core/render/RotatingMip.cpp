#include "render/RotatingMip.h"

#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {

constexpr double kPi = 3.14159265358979323846;

using Vec = std::array<double, 3>;

Vec toVec(const QVector3D& v) { return {double(v.x()), double(v.y()), double(v.z())}; }

double length(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Voxel indices from patient millimetres: v = inverse · (p − origin), the voxel steps as the
// columns of the matrix inverted.
struct VoxelMap {
    Vec origin{};
    std::array<Vec, 3> steps{}; // row, column, slice step, mm
    double inverse[3][3] = {};
    bool valid = false;

    Vec toVoxel(const Vec& p) const
    {
        const Vec d{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        return {inverse[0][0] * d[0] + inverse[0][1] * d[1] + inverse[0][2] * d[2],
                inverse[1][0] * d[0] + inverse[1][1] * d[1] + inverse[1][2] * d[2],
                inverse[2][0] * d[0] + inverse[2][1] * d[1] + inverse[2][2] * d[2]};
    }
    // A direction (no origin).
    Vec toVoxelStep(const Vec& d) const
    {
        return {inverse[0][0] * d[0] + inverse[0][1] * d[1] + inverse[0][2] * d[2],
                inverse[1][0] * d[0] + inverse[1][1] * d[1] + inverse[1][2] * d[2],
                inverse[2][0] * d[0] + inverse[2][1] * d[1] + inverse[2][2] * d[2]};
    }
    Vec toPatient(double x, double y, double z) const
    {
        Vec p = origin;
        for (int a = 0; a < 3; ++a)
            p[size_t(a)] += x * steps[0][size_t(a)] + y * steps[1][size_t(a)] + z * steps[2][size_t(a)];
        return p;
    }
};

// A volume without patient geometry lies along the patient's axes from the origin, its spacing
// as its steps: its z is taken as the head-foot axis.
VoxelMap voxelMap(const MprVolume& volume)
{
    VoxelMap m;
    if (volume.hasPatientGeometry) {
        m.origin = toVec(volume.origin);
        m.steps = {toVec(volume.rowStep), toVec(volume.colStep), toVec(volume.sliceStep)};
    } else {
        m.steps = {Vec{volume.spacingX, 0.0, 0.0}, Vec{0.0, volume.spacingY, 0.0}, Vec{0.0, 0.0, volume.spacingZ}};
    }
    // Columns of the matrix are the steps: a[row][col] = steps[col][row].
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m.steps[size_t(c)][size_t(r)];
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
        + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-12)
        return m;
    m.inverse[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    m.inverse[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    m.inverse[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    m.inverse[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    m.inverse[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    m.inverse[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    m.inverse[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    m.inverse[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    m.inverse[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    m.valid = true;
    return m;
}

bool usable(const MprVolume& volume)
{
    return volume.isValid() && volume.voxelCount() == (volume.isInteger() ? volume.codes.size() : volume.voxels.size());
}

// The samples k of a ray v(k) = v0 + k · dv that fall inside [−½, n − ½) on every axis, as
// [first, last] (first > last: none).
void clipRay(const Vec& v0, const Vec& dv, const int dims[3], int samples, int* first, int* last)
{
    double lo = 0.0;
    double hi = double(samples - 1);
    for (int a = 0; a < 3; ++a) {
        const double low = -0.5;
        const double high = double(dims[a]) - 0.5;
        const double o = v0[size_t(a)];
        const double d = dv[size_t(a)];
        if (std::abs(d) < 1e-12) {
            if (o < low || o >= high) {
                *first = 1;
                *last = 0;
                return;
            }
            continue;
        }
        // Widened by a sample each way: the exact test is made per sample.
        double k0 = (low - o) / d;
        double k1 = (high - o) / d;
        if (k0 > k1)
            std::swap(k0, k1);
        lo = std::max(lo, std::floor(k0) - 1.0);
        hi = std::min(hi, std::ceil(k1) + 1.0);
    }
    if (lo > hi) {
        *first = 1;
        *last = 0;
        return;
    }
    *first = int(lo);
    *last = int(hi);
}

struct RayWalk {
    const MprVolume& volume;
    const RotatingMipFrame& frame;
    VoxelMap map;
    int dims[3];
    Vec stepVoxel{}; // one sample along the ray, in voxel indices

    RayWalk(const MprVolume& v, const RotatingMipFrame& f)
        : volume(v), frame(f), map(voxelMap(v)), dims{v.width, v.height, v.depth}
    {
        const Vec step{f.forward[0] * f.stepMm, f.forward[1] * f.stepMm, f.forward[2] * f.stepMm};
        stepVoxel = map.toVoxelStep(step);
    }

    // The ray's first sample in voxel indices.
    Vec start(int column, int row) const
    {
        const Vec p = frame.pixelPoint(column, row);
        const double t0 = -frame.halfDepthMm;
        return map.toVoxel({p[0] + t0 * frame.forward[0], p[1] + t0 * frame.forward[1], p[2] + t0 * frame.forward[2]});
    }

    // Calls take(k, x, y, z, index) for each sample inside the volume, in ray order. The samples'
    // coordinates (plus ½, so that the voxel is the whole part) step in fixed point, 40 bits after
    // the point: a step's rounding adds up to far less than a voxel's billionth along a ray, and
    // each sample costs adds and shifts instead of a multiply and a rounding per axis.
    template <typename Take>
    void walk(int column, int row, Take&& take) const
    {
        const Vec v0 = start(column, row);
        int first = 0;
        int last = -1;
        clipRay(v0, stepVoxel, dims, frame.samples, &first, &last);
        if (first > last)
            return;
        constexpr double kScale = 1099511627776.0; // 2^40
        qint64 at[3];
        qint64 step[3];
        for (int a = 0; a < 3; ++a) {
            const double v = v0[size_t(a)] + double(first) * stepVoxel[size_t(a)] + 0.5;
            at[a] = qint64(std::floor(v * kScale));
            step[a] = qint64(std::llround(stepVoxel[size_t(a)] * kScale));
        }
        const size_t w = size_t(dims[0]);
        const size_t wh = w * size_t(dims[1]);
        for (int k = first; k <= last; ++k) {
            // An arithmetic shift floors negative values too: they then fail the unsigned test.
            const qint64 x = at[0] >> 40;
            const qint64 y = at[1] >> 40;
            const qint64 z = at[2] >> 40;
            at[0] += step[0];
            at[1] += step[1];
            at[2] += step[2];
            if (quint64(x) >= quint64(dims[0]) || quint64(y) >= quint64(dims[1]) || quint64(z) >= quint64(dims[2]))
                continue;
            take(k, int(x), int(y), int(z), size_t(x) + w * size_t(y) + wh * size_t(z));
        }
    }
};

} // namespace

std::array<double, 3> RotatingMipFrame::pixelPoint(double column, double row) const
{
    const double a = (column - (width - 1) * 0.5) * pixelMm;
    const double b = ((height - 1) * 0.5 - row) * rowMm;
    return {centre[0] + a * right[0] + b * up[0], centre[1] + a * right[1] + b * up[1],
            centre[2] + a * right[2] + b * up[2]};
}

RotatingMipFrame rotatingMipFrame(const MprVolume& volume, double angleDegrees, const RotatingMipOptions& options)
{
    RotatingMipFrame f;
    f.angleDegrees = angleDegrees;
    const VoxelMap map = voxelMap(volume);
    if (!usable(volume) || !map.valid)
        return f;
    double finest = std::numeric_limits<double>::max();
    double rowFromAxis = 0.0;
    double bestAlong = -1.0;
    for (const Vec& s : map.steps) {
        const double l = length(s);
        if (!(l > 0.0) || !std::isfinite(l))
            return f;
        finest = std::min(finest, l);
        const double along = std::abs(s[2]) / l;
        if (along > bestAlong) {
            bestAlong = along;
            rowFromAxis = std::abs(s[2]);
        }
    }
    f.pixelMm = options.pixelMm > 0.0 ? options.pixelMm : finest;
    f.rowMm = options.rowMm > 0.0 ? options.rowMm : (rowFromAxis > 1e-6 ? rowFromAxis : finest);
    f.stepMm = options.stepMm > 0.0 ? options.stepMm : finest;
    f.centre = map.toPatient((volume.width - 1) * 0.5, (volume.height - 1) * 0.5, (volume.depth - 1) * 0.5);
    // The box's corners: the widest reach from the axis, and its extent along it.
    double radius = 0.0;
    double zLow = std::numeric_limits<double>::max();
    double zHigh = std::numeric_limits<double>::lowest();
    for (int corner = 0; corner < 8; ++corner) {
        const Vec p = map.toPatient(corner & 1 ? volume.width - 0.5 : -0.5, corner & 2 ? volume.height - 0.5 : -0.5,
                                    corner & 4 ? volume.depth - 0.5 : -0.5);
        radius = std::max(radius, std::hypot(p[0] - f.centre[0], p[1] - f.centre[1]));
        zLow = std::min(zLow, p[2]);
        zHigh = std::max(zHigh, p[2]);
    }
    const double theta = angleDegrees * kPi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    f.right = {c, s, 0.0};
    f.forward = {-s, c, 0.0};
    f.up = {0.0, 0.0, 1.0};
    f.halfDepthMm = radius;
    // A picture of millions of rays means options no reader would ask for: refused.
    const double columns = std::ceil(2.0 * radius / f.pixelMm - 1e-9);
    const double rows = std::ceil((zHigh - zLow) / f.rowMm - 1e-9);
    const double samples = std::floor(2.0 * radius / f.stepMm) + 1.0;
    if (!(columns < 16384.0) || !(rows < 16384.0) || !(samples < 65536.0))
        return f;
    f.width = std::max(1, int(columns));
    f.height = std::max(1, int(rows));
    f.samples = std::max(1, int(samples));
    return f;
}

RotatingMipImage rotatingMip(const MprVolume& volume, double angleDegrees, const RotatingMipOptions& options)
{
    RotatingMipImage out;
    out.frame = rotatingMipFrame(volume, angleDegrees, options);
    const RotatingMipFrame& f = out.frame;
    if (!f.isValid())
        return out;
    out.values.assign(size_t(f.width) * size_t(f.height), float(volume.minValue));
    const RayWalk ray(volume, f);
    volume.withStorage([&](const auto* data, int offset) {
        parallelRows(f.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                float* line = out.values.data() + size_t(r) * size_t(f.width);
                for (int c = 0; c < f.width; ++c) {
                    bool any = false;
                    float best = std::numeric_limits<float>::lowest();
                    ray.walk(c, r, [&](int, int, int, int, size_t i) {
                        const float v = voxelValue(data[i], offset);
                        best = v > best ? v : best;
                        any = true;
                    });
                    if (any)
                        line[c] = best;
                }
            }
        });
        return 0;
    });
    return out;
}

std::optional<HottestVoxel> hottestAlongRay(const MprVolume& volume, const RotatingMipFrame& frame, int column, int row)
{
    if (!frame.isValid() || !usable(volume) || column < 0 || row < 0 || column >= frame.width || row >= frame.height)
        return std::nullopt;
    const RayWalk ray(volume, frame);
    if (!ray.map.valid)
        return std::nullopt;
    std::optional<HottestVoxel> best;
    volume.withStorage([&](const auto* data, int offset) {
        ray.walk(column, row, [&](int k, int x, int y, int z, size_t i) {
            const float v = voxelValue(data[i], offset);
            if (best && !(v > best->value))
                return; // the first of equal values is the one nearest the viewer
            HottestVoxel h;
            h.voxel = {x, y, z};
            h.value = v;
            h.depthMm = -frame.halfDepthMm + k * frame.stepMm;
            best = h;
        });
        return 0;
    });
    if (best)
        best->patient = ray.map.toPatient(best->voxel[0], best->voxel[1], best->voxel[2]);
    return best;
}

QImage rotatingMipPicture(const RotatingMipImage& mip, double low, double high)
{
    const RotatingMipFrame& f = mip.frame;
    if (!f.isValid() || mip.values.size() != size_t(f.width) * size_t(f.height))
        return QImage();
    QImage image(f.width, f.height, QImage::Format_Grayscale8);
    const double span = high > low ? high - low : 1.0;
    for (int r = 0; r < f.height; ++r) {
        uchar* line = image.scanLine(r);
        const float* values = mip.values.data() + size_t(r) * size_t(f.width);
        for (int c = 0; c < f.width; ++c) {
            const double t = std::clamp((double(values[c]) - low) / span, 0.0, 1.0);
            line[c] = uchar(std::lround(255.0 * (1.0 - t)));
        }
    }
    return image;
}

QRectF rotatingMipDrawRect(const RotatingMipFrame& frame, const QSizeF& area)
{
    if (!frame.isValid() || area.width() <= 0.0 || area.height() <= 0.0)
        return QRectF();
    const double widthMm = frame.width * frame.pixelMm;
    const double heightMm = frame.height * frame.rowMm;
    const double scale = std::min(area.width() / widthMm, area.height() / heightMm); // area units per mm
    const QSizeF size(widthMm * scale, heightMm * scale);
    return QRectF(QPointF((area.width() - size.width()) / 2.0, (area.height() - size.height()) / 2.0), size);
}

std::optional<QPoint> rotatingMipPixelAt(const RotatingMipFrame& frame, const QSizeF& area, const QPointF& point)
{
    const QRectF rect = rotatingMipDrawRect(frame, area);
    if (rect.isEmpty())
        return std::nullopt;
    const double column = (point.x() - rect.left()) / rect.width() * frame.width;
    const double row = (point.y() - rect.top()) / rect.height() * frame.height;
    if (!(column >= 0.0 && row >= 0.0 && column < frame.width && row < frame.height))
        return std::nullopt;
    return QPoint(int(column), int(row));
}

} // namespace render
