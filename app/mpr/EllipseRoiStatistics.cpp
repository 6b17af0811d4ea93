#include "mpr/EllipseRoiStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mprroi {

EllipseStatistics ellipseStatistics(const QList<float>& values, int width, int height, const QRectF& rect)
{
    EllipseStatistics out;
    const double cx = rect.center().x(), cy = rect.center().y();
    const double rx = rect.width() / 2.0, ry = rect.height() / 2.0;
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || width < 1 || height < 1 ||
        qint64(values.size()) < qint64(width) * height)
        return out;
    const int x0 = std::max(int(std::floor(cx - rx)), 0), x1 = std::min(int(std::ceil(cx + rx)), width - 1);
    const int y0 = std::max(int(std::floor(cy - ry)), 0), y1 = std::min(int(std::ceil(cy + ry)), height - 1);
    double sum = 0, sumSq = 0;
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double ex = (x - cx) / rx, ey = (y - cy) / ry;
            if (ex * ex + ey * ey > 1.0)
                continue;
            const double v = values[y * width + x];
            ++out.count;
            sum += v;
            sumSq += v * v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (out.count == 0)
        return out;
    out.mean = sum / double(out.count);
    out.sd = std::sqrt(std::max(sumSq / double(out.count) - out.mean * out.mean, 0.0));
    out.min = lo;
    out.max = hi;
    return out;
}

} // namespace mprroi
