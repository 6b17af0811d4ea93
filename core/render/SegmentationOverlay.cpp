#include "render/SegmentationOverlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace render {

namespace {

using dicom::seg::Grid;
using dicom::seg::PlaneMask;
using dicom::seg::Segmentation;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Paint {
    int segment = 0;
    QRgb fill = 0; // premultiplied, for a voxel fully inside
    QRgb outline = 0;
};

// Where one picture pixel falls in the grid: fractional column and row on plane 0's frame and the
// distance along the grid's normal, each linear in the picture's (i, j).
struct Linear {
    double base = 0.0, di = 0.0, dj = 0.0;
    double at(int i, int j) const { return base + i * di + j * dj; }
};

} // namespace

bool planeOfRow(const db::InstanceRow& row, int width, int height, PlaneSampling* plane)
{
    if (!row.hasSpatialInfo || row.pixelSpacingX <= 0.0 || row.pixelSpacingY <= 0.0 || width <= 0 || height <= 0)
        return false;
    PlaneSampling p;
    p.origin[0] = row.imagePositionX;
    p.origin[1] = row.imagePositionY;
    p.origin[2] = row.imagePositionZ;
    const double r[3] = {row.orientationRowX, row.orientationRowY, row.orientationRowZ};
    const double c[3] = {row.orientationColX, row.orientationColY, row.orientationColZ};
    for (int k = 0; k < 3; ++k) {
        p.rowStep[k] = r[k] * row.pixelSpacingX;    // next column
        p.columnStep[k] = c[k] * row.pixelSpacingY; // next row
    }
    p.width = width;
    p.height = height;
    *plane = p;
    return true;
}

QImage paintSegmentation(const Segmentation& seg, const QVector<SegmentStyle>& styles, const PlaneSampling& plane,
                         const QString& frameOfReferenceUid)
{
    const Grid& grid = seg.grid;
    if (!grid.isValid() || plane.width <= 0 || plane.height <= 0)
        return {};
    if (!frameOfReferenceUid.isEmpty() && !grid.frameOfReferenceUid.isEmpty()
        && frameOfReferenceUid != grid.frameOfReferenceUid)
        return {};

    std::vector<Paint> paints;
    for (int s = 0; s < seg.segments.size() && size_t(s) < seg.masks.size(); ++s) {
        SegmentStyle style = s < styles.size() ? styles[s] : SegmentStyle{};
        if (!style.visible)
            continue;
        const QColor colour = style.colour.isValid() ? style.colour : seg.segments[s].colour.isValid()
                                                                          ? seg.segments[s].colour
                                                                          : dicom::seg::defaultSegmentColour(s + 1);
        Paint p;
        p.segment = s;
        const int alpha = int(std::lround(std::clamp(style.opacity, 0.0, 1.0) * 255.0));
        p.fill = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), alpha));
        p.outline = qRgba(colour.red(), colour.green(), colour.blue(), 255);
        paints.push_back(p);
    }
    if (paints.empty())
        return {};

    double n[3];
    grid.normal(n);
    const double* origin0 = grid.planes.front().position;
    Linear u, v, d;
    {
        double rel[3] = {plane.origin[0] - origin0[0], plane.origin[1] - origin0[1], plane.origin[2] - origin0[2]};
        u = {dot(rel, grid.rowDirection) / grid.columnSpacing, dot(plane.rowStep, grid.rowDirection) / grid.columnSpacing,
             dot(plane.columnStep, grid.rowDirection) / grid.columnSpacing};
        v = {dot(rel, grid.columnDirection) / grid.rowSpacing, dot(plane.rowStep, grid.columnDirection) / grid.rowSpacing,
             dot(plane.columnStep, grid.columnDirection) / grid.rowSpacing};
        d = {dot(plane.origin, n), dot(plane.rowStep, n), dot(plane.columnStep, n)};
    }
    // In-plane shift of each grid plane against plane 0 (zero for a regular grid).
    const size_t planeCount = grid.planes.size();
    std::vector<double> shiftU(planeCount), shiftV(planeCount);
    for (size_t k = 0; k < planeCount; ++k) {
        const double* p = grid.planes[k].position;
        const double rel[3] = {p[0] - origin0[0], p[1] - origin0[1], p[2] - origin0[2]};
        shiftU[k] = dot(rel, grid.rowDirection) / grid.columnSpacing;
        shiftV[k] = dot(rel, grid.columnDirection) / grid.rowSpacing;
    }

    const double spacing = grid.effectivePlaneSpacing();
    std::vector<double> distances(planeCount);
    for (size_t k = 0; k < planeCount; ++k)
        distances[k] = dot(grid.planes[k].position, n);
    // The plane within half a spacing of a distance, -1 when none (as Grid::planeAt, without
    // working the spacing out again for every pixel).
    auto planeAt = [&distances, spacing](double dist) {
        const auto it = std::lower_bound(distances.begin(), distances.end(), dist);
        int best = -1;
        double bestGap = 0.0;
        if (it != distances.end()) {
            best = int(it - distances.begin());
            bestGap = *it - dist;
        }
        if (it != distances.begin() && (best < 0 || dist - *(it - 1) < bestGap)) {
            best = int(it - distances.begin()) - 1;
            bestGap = dist - *(it - 1);
        }
        return best >= 0 && bestGap <= spacing * 0.5 + 1e-6 ? best : -1;
    };

    // A picture parallel to the grid lies on one plane at most: a plane no segment touches costs
    // nothing, which keeps scrolling through a sparse segmentation free.
    const double tolerance = spacing * 1e-4;
    const bool parallel = std::abs(d.di) <= tolerance && std::abs(d.dj) <= tolerance;
    int fixedPlane = -1;
    if (parallel) {
        fixedPlane = planeAt(d.base);
        if (fixedPlane < 0)
            return {};
        bool any = false;
        for (const Paint& p : paints)
            any = any || seg.masks[size_t(p.segment)][size_t(fixedPlane)] != nullptr;
        if (!any)
            return {};
    }

    const int W = plane.width, H = plane.height;
    const int columns = grid.columns, rows = grid.rows;
    // The topmost segment at each pixel, for the outline; -1 where none.
    std::vector<int32_t> label(size_t(W) * size_t(H), -1);
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    bool drawn = false;
    // One voxel's value of a segment laid over the pixel, later segments over earlier ones.
    auto put = [&drawn](QRgb* line, int32_t* labels, int i, const Paint& p, uint8_t value) {
        QRgb src = p.fill;
        if (value != 255) {
            const unsigned f = value;
            src = qRgba(int(qRed(src) * f / 255u), int(qGreen(src) * f / 255u), int(qBlue(src) * f / 255u),
                        int(qAlpha(src) * f / 255u));
        }
        const QRgb dst = line[i];
        if (dst != 0) {
            const unsigned keep = 255u - unsigned(qAlpha(src));
            src = qRgba(int(qRed(src) + qRed(dst) * keep / 255u), int(qGreen(src) + qGreen(dst) * keep / 255u),
                        int(qBlue(src) + qBlue(dst) * keep / 255u), int(qAlpha(src) + qAlpha(dst) * keep / 255u));
        }
        line[i] = src;
        if (value >= 128)
            labels[i] = int32_t(p.segment);
        drawn = drawn || src != 0;
    };
    const bool aligned = parallel && std::abs(u.dj) * H < 1e-3 && std::abs(v.di) * W < 1e-3;
    if (aligned) {
        // The picture's columns and rows each fall on one column and row of the grid: the
        // voxel lookup is two table reads, and segments are laid one after another.
        std::vector<int> columnOf(size_t(W), -1), rowOf(size_t(H), -1);
        for (int i = 0; i < W; ++i) {
            const int c = int(std::floor(u.base + i * u.di - shiftU[size_t(fixedPlane)] + 0.5));
            columnOf[size_t(i)] = c >= 0 && c < columns ? c : -1;
        }
        for (int j = 0; j < H; ++j) {
            const int r = int(std::floor(v.base + j * v.dj - shiftV[size_t(fixedPlane)] + 0.5));
            rowOf[size_t(j)] = r >= 0 && r < rows ? r : -1;
        }
        for (const Paint& p : paints) {
            const dicom::seg::PlaneMaskPtr& mask = seg.masks[size_t(p.segment)][size_t(fixedPlane)];
            if (!mask)
                continue;
            for (int j = 0; j < H; ++j) {
                if (rowOf[size_t(j)] < 0)
                    continue;
                const int base = rowOf[size_t(j)] * columns;
                QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(j));
                int32_t* labels = label.data() + size_t(j) * size_t(W);
                for (int i = 0; i < W; ++i) {
                    const int c = columnOf[size_t(i)];
                    if (c < 0)
                        continue;
                    if (const uint8_t value = mask->at(base + c))
                        put(line, labels, i, p, value);
                }
            }
        }
    } else {
        int lastPlane = -1;
        for (int j = 0; j < H; ++j) {
            QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(j));
            int32_t* labels = label.data() + size_t(j) * size_t(W);
            for (int i = 0; i < W; ++i) {
                int k = fixedPlane;
                if (!parallel) {
                    const double dist = d.at(i, j);
                    // Neighbouring pixels mostly fall on the same plane: try it before searching.
                    if (lastPlane >= 0 && std::abs(distances[size_t(lastPlane)] - dist) <= spacing * 0.5)
                        k = lastPlane;
                    else
                        k = planeAt(dist);
                    if (k < 0)
                        continue;
                    lastPlane = k;
                }
                const int c = int(std::floor(u.at(i, j) - shiftU[size_t(k)] + 0.5));
                const int r = int(std::floor(v.at(i, j) - shiftV[size_t(k)] + 0.5));
                if (c < 0 || r < 0 || c >= columns || r >= rows)
                    continue;
                const int index = r * columns + c;
                for (const Paint& p : paints) {
                    const dicom::seg::PlaneMaskPtr& mask = seg.masks[size_t(p.segment)][size_t(k)];
                    if (!mask)
                        continue;
                    if (const uint8_t value = mask->at(index))
                        put(line, labels, i, p, value);
                }
            }
        }
    }
    // The outline: a labelled pixel whose 4-neighbour is not of its segment.
    std::vector<QRgb> outlineOf(size_t(seg.segments.size()), 0);
    for (const Paint& p : paints)
        outlineOf[size_t(p.segment)] = p.outline;
    for (int j = 0; j < H; ++j) {
        const int32_t* labels = label.data() + size_t(j) * size_t(W);
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < W; ++i) {
            const int32_t l = labels[i];
            if (l < 0)
                continue;
            const bool edge = i == 0 || i == W - 1 || j == 0 || j == H - 1 || labels[i - 1] != l
                              || labels[i + 1] != l || labels[i - W] != l || labels[i + W] != l;
            if (edge) {
                line[i] = outlineOf[size_t(l)];
                drawn = true;
            }
        }
    }
    return drawn ? out : QImage();
}

} // namespace render
