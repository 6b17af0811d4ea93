#include "analysis/LesionRegions.h"

#include "render/SeriesGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace analysis {

bool ellipseRect(const SearchRegion& region, QRectF* rect)
{
    if (!region.ellipse || region.points.size() < 2)
        return false;
    *rect = QRectF(region.points[0], region.points[1]).normalized();
    return true;
}

QRectF regionBox(const SearchRegion& region)
{
    QRectF rect;
    if (ellipseRect(region, &rect))
        return rect;
    if (region.points.isEmpty())
        return {};
    double minX = region.points.first().x(), maxX = minX, minY = region.points.first().y(), maxY = minY;
    for (const QPointF& p : region.points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

void addRegion(render::PixelMask& mask, const SearchRegion& region)
{
    if (region.ellipse) {
        QRectF rect;
        if (ellipseRect(region, &rect))
            mask.addEllipse(rect.center().x(), rect.center().y(), rect.width() / 2.0, rect.height() / 2.0);
        return;
    }
    mask.addPolygon(region.points);
}

QList<render::CalciumLesion> groupsInRegion(const render::RawPixelSampler& sampler, const SearchRegion& region,
                                            double low, double high)
{
    if (region.ellipse) {
        QRectF rect;
        if (!ellipseRect(region, &rect))
            return {};
        return sampler.findCalciumLesionsInEllipse(rect.center().x(), rect.center().y(), rect.width() / 2.0,
                                                   rect.height() / 2.0, low, high);
    }
    return sampler.findCalciumLesionsInPolygon(region.points, low, high);
}

const SliceRegions& regionsForSlice(const RegionSnapshot& own, int slice, bool borrow)
{
    static const SliceRegions none;
    const int count = int(own.size());
    if (slice < 0 || slice >= count)
        return none;
    if (!own[slice].isEmpty() || !borrow)
        return own[slice];
    int lower = -1;
    for (int i = slice - 1; i >= 0 && lower < 0; --i)
        if (!own[i].isEmpty())
            lower = i;
    int upper = -1;
    for (int i = slice + 1; i < count && upper < 0; ++i)
        if (!own[i].isEmpty())
            upper = i;
    if (lower < 0 || upper < 0)
        return none;
    return (upper - slice < slice - lower) ? own[upper] : own[lower];
}

double spacingOr1(double spacing) { return spacing > 0.0 && std::isfinite(spacing) ? spacing : 1.0; }

bool pixelSpacingUsable(const db::InstanceRow& row)
{
    return row.pixelSpacingX > 0.0 && std::isfinite(row.pixelSpacingX) && row.pixelSpacingY > 0.0
           && std::isfinite(row.pixelSpacingY);
}

bool seriesInMm(const QList<db::InstanceRow>& rows)
{
    if (rows.isEmpty())
        return false;
    for (const db::InstanceRow& row : rows)
        if (!pixelSpacingUsable(row))
            return false;
    bool known = false;
    sliceStepMm(rows, &known);
    return known;
}

double pixelAreaMm2(const db::InstanceRow& row)
{
    return spacingOr1(row.pixelSpacingX) * spacingOr1(row.pixelSpacingY);
}

QVector<double> slicePositionsMm(const QList<db::InstanceRow>& rows)
{
    QVector<double> positions(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        positions[i] = rows[i].sliceLocation;
    if (rows.size() < 2)
        return positions;
    const render::SliceStack stack = render::stackSlices(rows);
    if (stack.basis != render::StackBasis::Position)
        return positions;
    for (int k = 0; k < stack.order.size() && k < stack.at.size(); ++k)
        positions[stack.order[k]] = stack.at[k];
    // A slice of another plane keeps its Slice Location: it has no place on this normal.
    return positions;
}

double sliceStepMm(const QList<db::InstanceRow>& rows, bool* known)
{
    if (known)
        *known = true;
    const QVector<double> positions = slicePositionsMm(rows);
    std::vector<double> gaps;
    for (int i = 1; i < positions.size(); ++i) {
        const double gap = std::abs(positions[i] - positions[i - 1]);
        if (gap > 0.001 && std::isfinite(gap))
            gaps.push_back(gap);
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        return gaps[gaps.size() / 2];
    }
    if (!rows.isEmpty() && rows.first().sliceThickness > 0.0 && std::isfinite(rows.first().sliceThickness))
        return rows.first().sliceThickness;
    if (known)
        *known = false;
    return 1.0;
}

QList<QPolygonF> pixelOutlines(const QList<QPoint>& pixels)
{
    QList<QPolygonF> out;
    if (pixels.isEmpty())
        return out;
    int minX = pixels.first().x(), maxX = minX, minY = pixels.first().y(), maxY = minY;
    for (const QPoint& p : pixels) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // Pixel set with an empty border, and the outgoing boundary edges of every corner point.
    const int pw = maxX - minX + 3, ph = maxY - minY + 3;
    std::vector<uint8_t> in(size_t(pw) * size_t(ph), 0);
    auto cell = [&](int x, int y) -> uint8_t& { return in[size_t(y - minY + 1) * size_t(pw) + size_t(x - minX + 1)]; };
    for (const QPoint& p : pixels)
        cell(p.x(), p.y()) = 1;
    const int vw = maxX - minX + 2, vh = maxY - minY + 2; // corner points
    std::vector<uint8_t> edges(size_t(vw) * size_t(vh), 0);
    auto corner = [&](int x, int y) -> uint8_t& { return edges[size_t(y - minY) * size_t(vw) + size_t(x - minX)]; };
    enum { East = 0, South = 1, West = 2, North = 3 };
    for (int y = minY; y <= maxY; ++y) {
        for (int x = minX; x <= maxX; ++x) {
            if (!cell(x, y))
                continue;
            // Walked with the pixel on the right-hand side (rows grow downwards).
            if (!cell(x, y - 1))
                corner(x, y) |= 1 << East;
            if (!cell(x + 1, y))
                corner(x + 1, y) |= 1 << South;
            if (!cell(x, y + 1))
                corner(x + 1, y + 1) |= 1 << West;
            if (!cell(x - 1, y))
                corner(x, y + 1) |= 1 << North;
        }
    }
    const int stepX[4] = {1, 0, -1, 0};
    const int stepY[4] = {0, 1, 0, -1};
    for (int sy = minY; sy <= maxY + 1; ++sy) {
        for (int sx = minX; sx <= maxX + 1; ++sx) {
            while (corner(sx, sy)) {
                QPolygonF loop;
                int x = sx, y = sy;
                int dir = -1;
                do {
                    uint8_t& m_out = corner(x, y);
                    int next = -1;
                    if (dir < 0) {
                        for (int d = 0; d < 4 && next < 0; ++d)
                            if (m_out & (1 << d))
                                next = d;
                    } else {
                        // Where two loops touch at a corner, turn right: each pixel keeps its own loop.
                        const int prefer[3] = {(dir + 1) % 4, dir, (dir + 3) % 4};
                        for (int d : prefer)
                            if (next < 0 && (m_out & (1 << d)))
                                next = d;
                    }
                    if (next < 0)
                        break; // cannot happen for a closed boundary; never loop on it
                    m_out &= uint8_t(~(1 << next));
                    if (next != dir)
                        loop.append(QPointF(x, y));
                    dir = next;
                    x += stepX[dir];
                    y += stepY[dir];
                } while (x != sx || y != sy);
                if (loop.size() >= 3)
                    out.append(loop);
            }
        }
    }
    return out;
}

} // namespace analysis
