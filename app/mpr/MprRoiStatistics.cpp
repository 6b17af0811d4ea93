#include "mpr/MprRoiStatistics.h"

#include "render/MprVolume.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mprstats {

namespace {

// The picture's horizontal and vertical voxel counts and spacings of an orthogonal plane.
void planeAxes(const render::MprVolume& v, int plane, int* nh, double* h, int* nv, double* sv)
{
    switch (plane) {
    case 0:
        *nh = v.width, *h = v.spacingX, *nv = v.height, *sv = v.spacingY;
        break;
    case 1:
        *nh = v.width, *h = v.spacingX, *nv = v.depth, *sv = v.spacingZ;
        break;
    default:
        *nh = v.height, *h = v.spacingY, *nv = v.depth, *sv = v.spacingZ;
        break;
    }
}

bool stretched(double h, double v)
{
    return h > 0 && v > 0 && std::abs(h - v) >= 0.01;
}

} // namespace

double planePixelSpacing(const render::MprVolume& volume, int plane)
{
    int nh = 0, nv = 0;
    double h = 0, v = 0;
    planeAxes(volume, plane, &nh, &h, &nv, &v);
    if (stretched(h, v))
        return std::min(h, v);
    switch (plane) {
    case 0:
        return (volume.spacingX + volume.spacingY) / 2.0;
    case 1:
        return volume.spacingX;
    default:
        return volume.spacingY;
    }
}

QPair<double, double> planePixelScale(const render::MprVolume& volume, int plane)
{
    int nh = 0, nv = 0;
    double h = 0, v = 0;
    planeAxes(volume, plane, &nh, &h, &nv, &v);
    if (!(h > 0) || !(v > 0))
        return {1.0, 1.0};
    if (!stretched(h, v))
        return {h, v};
    // The picture's size as the stretch rounds it: its pixels span the plane exactly.
    const double m = std::min(h, v);
    const double w = std::max(1.0, double(std::lround(nh * h / m)));
    const double t = std::max(1.0, double(std::lround(nv * v / m)));
    return {nh * h / w, nv * v / t};
}

QString roiStatisticsText(const render::MprVolume& volume, int plane, int slice, const QRectF& rect)
{
    if (!volume.isValid())
        return QStringLiteral("HU недоступно");
    const double cx = rect.center().x(), cy = rect.center().y();
    const double rx = rect.width() / 2.0, ry = rect.height() / 2.0;
    const QString empty = QStringLiteral("ROI пуст");
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry))
        return empty;
    const int x0 = int(std::floor(rect.left())), x1 = int(std::ceil(rect.right()));
    const int y0 = int(std::floor(rect.top())), y1 = int(std::ceil(rect.bottom()));
    if (y0 > y1)
        return empty;
    int nh = 0, nv = 0;
    double h = 0, v = 0;
    planeAxes(volume, plane, &nh, &h, &nv, &v);
    int columns = nh, rows = nv;
    if (stretched(h, v)) {
        const double p = std::min(h, v);
        columns = std::max(int(std::lround(nh * h / p)), 1);
        rows = std::max(int(std::lround(nv * v / p)), 1);
    }
    qint64 n = 0;
    double sum = 0, sumSq = 0;
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (int j = y0; j <= y1; ++j) {
        for (int i = x0; i <= x1; ++i) {
            const double ex = (i - cx) / rx, ey = (j - cy) / ry;
            if (ex * ex + ey * ey > 1.0)
                continue;
            const int a = int(std::lround(double(i) * nh / columns));
            const int b = int(std::lround(double(j) * nv / rows));
            if (a < 0 || a >= nh || b < 0 || b >= nv)
                continue;
            double value = 0;
            if (plane == 0)
                value = volume.valueAt(a, b, slice);
            else if (plane == 1)
                value = volume.valueAt(a, slice, volume.depth - 1 - b);
            else
                value = volume.valueAt(slice, a, volume.depth - 1 - b);
            ++n;
            sum += value;
            sumSq += value * value;
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
    }
    if (n == 0)
        return empty;
    const double mean = sum / double(n);
    const double deviation = std::sqrt(std::max(sumSq / double(n) - mean * mean, 0.0));
    return QStringLiteral("HU: %1 ± %2\nMin: %3  Max: %4\nN=%5")
        .arg(QString::number(mean, 'f', 0), QString::number(deviation, 'f', 1), QString::number(lo, 'f', 0),
             QString::number(hi, 'f', 0))
        .arg(n);
}

} // namespace mprstats
