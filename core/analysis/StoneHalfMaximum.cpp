#include "analysis/StoneHalfMaximum.h"

#include <algorithm>
#include <vector>

namespace analysis {

namespace {

// Where a slice's values cross the edge level, found between neighbouring pixels along rows and
// columns by linear interpolation (mm, pixel centres at whole pixels). A pixel the stone's mask
// did not take holds the background. The caliper extents of these points need no pixel footprint:
// they lie on the edge itself.
std::vector<QPointF> edgeCrossings(const StoneSlice& s, double background, double edge, double sx, double sy)
{
    std::vector<QPointF> out;
    if (s.pixels.isEmpty())
        return out;
    int x0 = s.pixels.first().x(), x1 = x0, y0 = s.pixels.first().y(), y1 = y0;
    for (const QPoint& p : s.pixels) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    // One pixel of background round the box.
    --x0;
    --y0;
    ++x1;
    ++y1;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    std::vector<double> grid(size_t(w) * size_t(h), background);
    for (int i = 0; i < s.pixels.size() && i < s.values.size(); ++i)
        grid[size_t(s.pixels[i].y() - y0) * size_t(w) + size_t(s.pixels[i].x() - x0)] = s.values[i];
    const auto at = [&](int x, int y) { return grid[size_t(y) * size_t(w) + size_t(x)]; };
    const auto cross = [edge](double a, double b) { return (edge - a) / (b - a); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const double a = at(x, y), b = at(x + 1, y);
            if ((a >= edge) != (b >= edge))
                out.emplace_back((x0 + x + cross(a, b)) * sx, (y0 + y) * sy);
        }
    for (int x = 0; x < w; ++x)
        for (int y = 0; y + 1 < h; ++y) {
            const double a = at(x, y), b = at(x, y + 1);
            if ((a >= edge) != (b >= edge))
                out.emplace_back((x0 + x) * sx, (y0 + y + cross(a, b)) * sy);
        }
    return out;
}

// Largest caliper extent over 90 directions (2° apart, first wins a tie) and the extent across it.
void caliper(const std::vector<QPointF>& points, double* longest, double* across)
{
    *longest = *across = 0.0;
    if (points.empty())
        return;
    const auto extent = [&](int angleDeg) {
        const double a = angleDeg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        double lo = 1e300, hi = -1e300;
        for (const QPointF& p : points) {
            const double v = p.x() * c + p.y() * s;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return hi - lo;
    };
    int best = 0;
    for (int angle = 0; angle < 180; angle += 2) {
        const double e = extent(angle);
        if (e > *longest) {
            *longest = e;
            best = angle;
        }
    }
    *across = extent(best + 90);
}

} // namespace

StoneHalfMaximum stoneHalfMaximum(const QList<StoneSlice>& slices, const QList<db::InstanceRow>& rows,
                                  double backgroundHu, double stepMm)
{
    StoneHalfMaximum out;
    double peak = -1e300;
    for (const StoneSlice& s : slices)
        for (double v : s.values)
            peak = std::max(peak, v);
    if (peak <= -1e300)
        return out;
    out.peakHu = peak;
    if (!std::isfinite(backgroundHu) || !(peak > backgroundHu))
        return out;
    out.measured = true;
    out.backgroundHu = backgroundHu;
    const double range = peak - backgroundHu;
    out.edgeHu = backgroundHu + 0.5 * range;
    const double coreLevel = backgroundHu + 0.75 * range;
    double coreSum = 0.0;
    for (const StoneSlice& s : slices) {
        const db::InstanceRow row = s.sliceIndex >= 0 && s.sliceIndex < rows.size() ? rows[s.sliceIndex] : db::InstanceRow();
        const double sx = spacingOr1(row.pixelSpacingX), sy = spacingOr1(row.pixelSpacingY);
        double shares = 0.0;
        for (int i = 0; i < s.pixels.size() && i < s.values.size(); ++i) {
            const double v = s.values[i];
            shares += std::clamp((v - backgroundHu) / range, 0.0, 1.0);
            if (v >= coreLevel) {
                coreSum += v;
                ++out.corePixels;
            }
        }
        out.volumeMm3 += shares * sx * sy * stepMm;
        out.voxels += shares;
        double feret = 0.0, width = 0.0;
        caliper(edgeCrossings(s, backgroundHu, out.edgeHu, sx, sy), &feret, &width);
        if (feret > out.feretMm) {
            out.feretMm = feret;
            out.widthMm = width;
            out.feretSlice = s.sliceIndex;
        }
    }
    if (out.corePixels > 0)
        out.coreHu = coreSum / out.corePixels;
    return out;
}

} // namespace analysis
