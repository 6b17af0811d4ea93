#include "render/FusionRenderer.h"

#include "render/MprVolume.h"

#include "render/SeriesGeometry.h"

#include "render/RawPixelSampler.h"
#include "render/SystemMemory.h"
#include "render/render.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {

struct Window {
    double lo = 0.0;
    double divisor = 1e-6;
    Window(double centre, double width)
        : lo(centre - width / 2.0)
        , divisor(std::max((centre + width / 2.0) - lo, 1e-6))
    {
    }
    double normalised(double v) const { return (v - lo) / divisor; }
};

double clamp01(double v)
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; // NaN gives 0
}

// Samples the volume at pixel (x, y) of row's instance plane; NaN when there is nothing there.
class InstancePlane {
public:
    InstancePlane(const db::InstanceRow& row, const FusionVolume& volume)
        : volume(volume)
        , p{row.imagePositionX, row.imagePositionY, row.imagePositionZ}
        , r{row.orientationRowX, row.orientationRowY, row.orientationRowZ}
        , c{row.orientationColX, row.orientationColY, row.orientationColZ}
        , sx(row.pixelSpacingX > 0.0 ? row.pixelSpacingX : 1.0)
        , sy(row.pixelSpacingY > 0.0 ? row.pixelSpacingY : 1.0)
    {
    }

    double sample(int x, int y) const
    {
        const double a = x * sx, b = y * sy;
        double vx = 0.0, vy = 0.0, vz = 0.0;
        if (!volume.geometry.physicalToVoxel(p[0] + a * r[0] + b * c[0], p[1] + a * r[1] + b * c[1],
                                             p[2] + a * r[2] + b * c[2], vx, vy, vz))
            return std::numeric_limits<double>::quiet_NaN();
        return double(volume.sampleTrilinear(vx, vy, vz));
    }

private:
    const FusionVolume& volume;
    double p[3], r[3], c[3];
    double sx, sy;
};

bool hasAllVoxels(const FusionVolume& v)
{
    const FusionVolumeGeometry& g = v.geometry;
    return v.isValid() && v.voxels.size() >= size_t(g.width) * size_t(g.height) * size_t(g.depth);
}

uchar truncatedByte(const Window& w, float value)
{
    return uchar(int(clamp01(w.normalised(double(value))) * 255.0));
}

int middleOrClamped(int index, int size)
{
    if (index < 0)
        index = size / 2;
    return std::clamp(index, 0, size - 1);
}

// A ramp given by colours at rising positions, linear between them.
struct RampStop {
    double t;
    int red, green, blue;
};

template <size_t N>
QColor ramp(const RampStop (&stops)[N], double t)
{
    size_t i = 1;
    while (i + 1 < N && t > stops[i].t)
        ++i;
    const RampStop& a = stops[i - 1];
    const RampStop& b = stops[i];
    const double f = clamp01((t - a.t) / (b.t - a.t));
    auto mix = [f](int x, int y) { return int(std::lround(x + (y - x) * f)); };
    return QColor(mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), 255);
}

// Glowing metal: black, deep red, orange, yellow, white.
const RampStop kHotIron[] = {{0.0, 0, 0, 0},       {0.35, 200, 0, 0},     {0.6, 255, 110, 0},
                             {0.8, 255, 210, 60},  {1.0, 255, 255, 255}};
// Black, violet, blue, cyan, green, yellow, orange, red.
const RampStop kRainbow[] = {{0.0, 0, 0, 0},     {0.1, 80, 0, 140},   {0.25, 0, 0, 255},   {0.4, 0, 200, 255},
                             {0.55, 0, 220, 0},  {0.7, 255, 255, 0},  {0.85, 255, 128, 0}, {1.0, 255, 0, 0}};
// The PET ramp of NIH Image's kind: black, blue, purple, magenta, red, yellow, white.
const RampStop kPetNih[] = {{0.0, 0, 0, 0},      {0.2, 0, 0, 160},    {0.4, 128, 0, 200},  {0.55, 220, 0, 110},
                            {0.7, 255, 60, 0},   {0.85, 255, 200, 0}, {1.0, 255, 255, 255}};

} // namespace

QColor FusionRenderer::colormapColor(double t, FusionColormap colormap)
{
    t = clamp01(t);
    double red = 0.0, green = 0.0, blue = 0.0;
    switch (colormap) {
    case FusionColormap::HotIron:
        return ramp(kHotIron, t);
    case FusionColormap::Rainbow:
        return ramp(kRainbow, t);
    case FusionColormap::PetNih:
        return ramp(kPetNih, t);
    case FusionColormap::Jet:
        red = 1.5 - std::abs(4.0 * t - 3.0);
        green = 1.5 - std::abs(4.0 * t - 2.0);
        blue = 1.5 - std::abs(4.0 * t - 1.0);
        break;
    case FusionColormap::Gray:
        red = green = blue = t;
        break;
    default: // Hot, and any value outside the enumeration
        red = 3.0 * t;
        green = t < 1.0 / 3.0 ? 0.0 : 3.0 * (t - 1.0 / 3.0);
        blue = t < 2.0 / 3.0 ? 0.0 : 3.0 * (t - 2.0 / 3.0);
        break;
    }
    auto channel = [](double v) { return int(clamp01(v) * 255.0); };
    return QColor(channel(red), channel(green), channel(blue), 255);
}

FusionVolume FusionRenderer::buildVolume(const QList<db::InstanceRow>& series, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return FusionVolume();
    };
    if (series.isEmpty())
        return fail(QStringLiteral("Серия для наложения пуста"));
    const db::InstanceRow& ref = series.front();
    if (!ref.hasSpatialInfo)
        return fail(QStringLiteral("У серии для наложения нет пространственной информации "
                                   "(ImagePositionPatient/ImageOrientationPatient) — совмещение невозможно"));

    // Most slices decide the plane; a slice in another plane (a localiser) is left out.
    const SliceStack stack = stackSlices(series);
    const bool byPosition = stack.basis == StackBasis::Position;
    if (byPosition && stack.tooSparse)
        return fail(stack.gapText());
    const db::InstanceRow& planeRow = byPosition ? series[stack.order.front()] : ref;

    auto normalised = [](double* v) {
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 1e-9)
            for (int i = 0; i < 3; ++i)
                v[i] /= len;
        return len;
    };
    // The first row given must be sound; the directions then come from the stack's own plane.
    double r[3], c[3], n[3];
    for (const db::InstanceRow* row : {&ref, &planeRow}) {
        const double rr[3] = {row->orientationRowX, row->orientationRowY, row->orientationRowZ};
        const double cc[3] = {row->orientationColX, row->orientationColY, row->orientationColZ};
        std::copy(rr, rr + 3, r);
        std::copy(cc, cc + 3, c);
        const double lr = normalised(r), lc = normalised(c);
        if (!(lr >= 1e-6) || !(lc >= 1e-6))
            return fail(QStringLiteral("Направления строк/столбцов серии для наложения вырождены"));
        n[0] = r[1] * c[2] - r[2] * c[1];
        n[1] = r[2] * c[0] - r[0] * c[2];
        n[2] = r[0] * c[1] - r[1] * c[0];
        if (!(normalised(n) >= 1e-6))
            return fail(QStringLiteral("Не удалось определить направление между срезами (вырожденная геометрия)"));
    }

    struct Ordered {
        const db::InstanceRow* row;
        double s;
    };
    QList<Ordered> ordered;
    ordered.reserve(series.size());
    if (byPosition) {
        for (int k = 0; k < stack.order.size(); ++k)
            ordered.append({&series[stack.order[k]], stack.at[k]});
    }
    for (const db::InstanceRow& row : series) {
        if (byPosition)
            break;
        const double d[3] = {row.imagePositionX - ref.imagePositionX, row.imagePositionY - ref.imagePositionY,
                             row.imagePositionZ - ref.imagePositionZ};
        ordered.append({&row, n[0] * d[0] + n[1] * d[1] + n[2] * d[2]});
    }
    // Positions that are not numbers sort first, so that the order stays a strict weak order.
    for (Ordered& o : ordered)
        if (std::isnan(o.s))
            o.s = -std::numeric_limits<double>::infinity();
    std::sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) { return a.s < b.s; });

    double sliceSpacing = ref.sliceThickness > 0.0 ? ref.sliceThickness : 1.0;
    double gapSum = 0.0;
    int gaps = 0;
    for (int k = 1; k < ordered.size(); ++k) {
        const double gap = ordered[k].s - ordered[k - 1].s;
        if (gap > 1e-6 && std::isfinite(gap)) {
            gapSum += gap;
            ++gaps;
        }
    }
    if (gaps > 0)
        sliceSpacing = gapSum / gaps;
    const bool resample = byPosition && stack.uneven;
    if (resample)
        sliceSpacing = stack.step;

    RawPixelSampler sampler;
    const db::InstanceRow& first = *ordered.front().row;
    if (!sampler.load(first.filePath, first.frameIndex))
        return fail(QStringLiteral("Не удалось прочитать первый срез серии для наложения: %1").arg(sampler.lastError));

    FusionVolume volume;
    FusionVolumeGeometry& g = volume.geometry;
    g.origin[0] = first.imagePositionX;
    g.origin[1] = first.imagePositionY;
    g.origin[2] = first.imagePositionZ;
    std::copy(r, r + 3, g.rowDir);
    std::copy(c, c + 3, g.colDir);
    std::copy(n, n + 3, g.sliceDir);
    g.spacing[0] = ref.pixelSpacingX > 0.0 ? ref.pixelSpacingX : 1.0;
    g.spacing[1] = ref.pixelSpacingY > 0.0 ? ref.pixelSpacingY : 1.0;
    g.spacing[2] = sliceSpacing;
    const int width = sampler.width, height = sampler.height, depth = int(ordered.size());
    const qint64 count = qint64(width) * height * depth;
    if (!SystemMemory::allocateZeroedFloats(volume.voxels, count))
        return fail(QStringLiteral("Недостаточно памяти для объёма %1 × %2 × %3 (%4 МБ)")
                        .arg(width)
                        .arg(height)
                        .arg(depth)
                        .arg((count * qint64(sizeof(float)) + (1 << 20) - 1) >> 20));
    g.width = width;
    g.height = height;
    g.depth = depth;

    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    int skipped = 0;
    const size_t plane = size_t(width) * size_t(height);
    for (int k = 0; k < depth; ++k) {
        if (workStopped())
            return fail(stoppedWorkText());
        if (k > 0) {
            const db::InstanceRow& row = *ordered[k].row;
            if (!sampler.load(row.filePath, row.frameIndex)) {
                ++skipped;
                continue;
            }
        }
        if (sampler.width != width || sampler.height != height || sampler.values.size() < plane) {
            ++skipped;
            continue;
        }
        float* out = volume.voxels.data() + plane * size_t(k);
        for (size_t i = 0; i < plane; ++i) {
            const double v = sampler.values[i];
            out[i] = float(v);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (depth > skipped) {
        volume.minValue = lo;
        volume.maxValue = hi;
    }
    // A hole in the series: each slice at its own position on a regular grid; the planes inside
    // the hole hold the lowest value read.
    if (resample) {
        std::vector<float> grid;
        if (!SystemMemory::allocateZeroedFloats(grid, qint64(plane) * stack.planes))
            return fail(QStringLiteral("Недостаточно памяти для объёма %1 × %2 × %3 (%4 МБ)")
                            .arg(width)
                            .arg(height)
                            .arg(stack.planes)
                            .arg((qint64(plane) * stack.planes * qint64(sizeof(float)) + (1 << 20) - 1) >> 20));
        resamplePlanes(volume.voxels, plane, stack.planeSources(), float(volume.minValue), grid.data());
        volume.voxels = std::move(grid);
        g.depth = stack.planes;
    }
    QStringList notes;
    if (skipped > 0)
        notes << QStringLiteral("Пропущено срезов серии для наложения: %1 из %2").arg(skipped).arg(depth);
    if (resample)
        notes << stack.gapText();
    if (byPosition && !stack.leftOut.isEmpty())
        notes << QStringLiteral("Исключено срезов другой ориентации (локалайзер): %1").arg(stack.leftOut.size());
    if (error && !notes.isEmpty())
        *error = notes.join(QLatin1Char('\n'));
    volume.generation = MprVolume::nextGeneration();
    return volume;
}

QImage FusionRenderer::renderFusedSlice(const QImage& base, const db::InstanceRow& row, const FusionVolume& volume,
                                        double windowCenter, double windowWidth, FusionColormap colormap,
                                        double opacity)
{
    if (base.isNull() || !hasAllVoxels(volume) || !row.hasSpatialInfo)
        return base.copy();
    QImage out = base.convertToFormat(QImage::Format_RGB32);
    if (out.isNull())
        return out; // could not be allocated
    const double alpha = clamp01(opacity);
    const Window window(windowCenter, windowWidth);
    const InstancePlane plane(row, volume);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const double v = plane.sample(x, y);
            if (std::isnan(v))
                continue;
            const double t = window.normalised(v);
            if (!(t > 0.0))
                continue;
            const QColor colour = colormapColor(t, colormap);
            const double q = std::min(t, 1.0) * alpha;
            const QRgb b = line[x];
            auto mix = [q](int under, int over) { return int((1.0 - q) * under + q * over); };
            line[x] = qRgb(mix(qRed(b), colour.red()), mix(qGreen(b), colour.green()), mix(qBlue(b), colour.blue()));
        }
    }
    return out;
}

QImage FusionRenderer::renderResampledSlice(const db::InstanceRow& row, int width, int height,
                                            const FusionVolume& volume, double windowCenter, double windowWidth,
                                            double* coverage)
{
    if (coverage)
        *coverage = 0.0;
    if (width <= 0 || height <= 0 || !hasAllVoxels(volume) || !row.hasSpatialInfo)
        return QImage();
    QImage out(width, height, QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    out.fill(0);
    const Window window(windowCenter, windowWidth);
    const InstancePlane plane(row, volume);
    qint64 counted = 0;
    for (int y = 0; y < height; ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double v = plane.sample(x, y);
            if (std::isnan(v))
                continue;
            line[x] = uchar(std::lround(clamp01(window.normalised(v)) * 255.0));
            ++counted;
        }
    }
    if (coverage)
        *coverage = double(counted) / (double(width) * double(height));
    return out;
}

QImage FusionRenderer::renderAxialSlice(const FusionVolume& volume, double windowCenter, double windowWidth, int z)
{
    const FusionVolumeGeometry& g = volume.geometry;
    if (!hasAllVoxels(volume))
        return QImage();
    z = middleOrClamped(z, g.depth);
    const Window window(windowCenter, windowWidth);
    QImage out(g.width, g.height, QImage::Format_Grayscale8);
    if (out.isNull())
        return out; // could not be allocated
    for (int y = 0; y < g.height; ++y) {
        uchar* line = out.scanLine(y);
        const float* in = volume.voxels.data() + size_t(g.width) * (size_t(y) + size_t(g.height) * size_t(z));
        for (int x = 0; x < g.width; ++x)
            line[x] = truncatedByte(window, in[x]);
    }
    return out;
}

QImage FusionRenderer::renderSliceAlongRow(const FusionVolume& volume, double windowCenter, double windowWidth, int y)
{
    const FusionVolumeGeometry& g = volume.geometry;
    if (!hasAllVoxels(volume))
        return QImage();
    y = middleOrClamped(y, g.height);
    const Window window(windowCenter, windowWidth);
    QImage out(g.width, g.depth, QImage::Format_Grayscale8);
    if (out.isNull())
        return out; // could not be allocated
    for (int k = 0; k < g.depth; ++k) {
        uchar* line = out.scanLine(g.depth - 1 - k);
        const float* in = volume.voxels.data() + size_t(g.width) * (size_t(y) + size_t(g.height) * size_t(k));
        for (int x = 0; x < g.width; ++x)
            line[x] = truncatedByte(window, in[x]);
    }
    return out;
}

QImage FusionRenderer::renderSliceAlongColumn(const FusionVolume& volume, double windowCenter, double windowWidth,
                                              int x)
{
    const FusionVolumeGeometry& g = volume.geometry;
    if (!hasAllVoxels(volume))
        return QImage();
    x = middleOrClamped(x, g.width);
    const Window window(windowCenter, windowWidth);
    QImage out(g.height, g.depth, QImage::Format_Grayscale8);
    if (out.isNull())
        return out; // could not be allocated
    // Every voxel of this cut lies on its own cache line and most on their own page: the slices
    // are shared out so that those misses overlap.
    uchar* bits = out.bits();
    const qsizetype bytesPerLine = out.bytesPerLine();
    parallelRows(g.depth, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            uchar* line = bits + bytesPerLine * (g.depth - 1 - k);
            const float* in = volume.voxels.data() + size_t(g.width) * size_t(g.height) * size_t(k) + size_t(x);
            for (int j = 0; j < g.height; ++j)
                line[j] = truncatedByte(window, in[size_t(j) * size_t(g.width)]);
        }
    });
    return out;
}

} // namespace render
