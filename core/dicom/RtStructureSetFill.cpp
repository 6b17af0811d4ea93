// A structure set's closed planar contours filled on a grid of planes: scanlines through the pixel
// centres, even-odd across all contours of a region on a plane, so holes and crossings come out
// the same whichever way a tool drew them. Work per plane follows the edges that cross a pixel
// row and the pixels filled, not rows times points.
#include "dicom/SegmentationFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace dicom::seg {

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// An edge in pixel coordinates that crosses the centres of rows firstRow..lastRow.
struct Edge {
    double x0 = 0.0;
    double y0 = 0.0;
    double slope = 0.0; // dx / dy
    int firstRow = 0;
    int lastRow = 0;
};

// Sets bits [from, to) of a bit mask.
void setBits(uint8_t* data, size_t from, size_t to)
{
    while (from < to && (from & 7)) {
        data[from >> 3] |= uint8_t(1u << (from & 7));
        ++from;
    }
    if (to - from >= 8) {
        const size_t bytes = (to - from) / 8;
        std::memset(data + (from >> 3), 0xFF, bytes);
        from += bytes * 8;
    }
    while (from < to) {
        data[from >> 3] |= uint8_t(1u << (from & 7));
        ++from;
    }
}

// Fills the pixels whose centres lie inside the edges (even-odd): crossings at y = row, pixels
// from ceil(x) of one crossing up to, not including, ceil(x) of the next.
bool fillPlane(std::vector<Edge>& edges, int columns, int rows, PlaneMask* mask)
{
    std::vector<int> startsAt(size_t(rows) + 1, 0);
    for (const Edge& e : edges)
        ++startsAt[size_t(e.firstRow) + 1];
    for (int r = 0; r < rows; ++r)
        startsAt[size_t(r) + 1] += startsAt[size_t(r)];
    std::vector<int> order(edges.size());
    {
        std::vector<int> next(startsAt.begin(), startsAt.end() - 1);
        for (size_t i = 0; i < edges.size(); ++i)
            order[size_t(next[size_t(edges[i].firstRow)]++)] = int(i);
    }
    std::vector<int> active;
    std::vector<double> crossings;
    bool any = false;
    for (int r = 0; r < rows; ++r) {
        for (int k = startsAt[size_t(r)]; k < startsAt[size_t(r) + 1]; ++k)
            active.push_back(order[size_t(k)]);
        if (active.empty())
            continue;
        active.erase(std::remove_if(active.begin(), active.end(), [&](int i) { return edges[size_t(i)].lastRow < r; }),
                     active.end());
        crossings.clear();
        for (int i : active) {
            const Edge& e = edges[size_t(i)];
            const double x = e.x0 + (r - e.y0) * e.slope;
            // Far outside the row either way (or not a number, from extreme coordinates): the
            // row's ends stand in, which keeps the parity.
            crossings.push_back(x > -1.0 ? std::min(x, double(columns) + 1.0) : -1.0);
        }
        std::sort(crossings.begin(), crossings.end());
        const size_t rowStart = size_t(r) * size_t(columns);
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const double from = std::clamp(std::ceil(crossings[k]), 0.0, double(columns));
            const double to = std::clamp(std::ceil(crossings[k + 1]), 0.0, double(columns));
            if (to > from) {
                setBits(mask->data.data(), rowStart + size_t(from), rowStart + size_t(to));
                any = true;
            }
        }
    }
    return any;
}

Code anatomicalStructure()
{
    return {QStringLiteral("123037004"), QStringLiteral("SCT"), QStringLiteral("Anatomical Structure")};
}

Code typeOf(const QString& interpretedType)
{
    if (interpretedType == QLatin1String("ORGAN"))
        return {QStringLiteral("113343008"), QStringLiteral("SCT"), QStringLiteral("Organ")};
    return {QStringLiteral("85756007"), QStringLiteral("SCT"), QStringLiteral("Tissue")};
}

// A closed contour's points as a polygon: at least three points, a whole number of them.
bool isFillable(const RtContour& contour)
{
    return contour.geometricType == QLatin1String("CLOSED_PLANAR") && contour.points.size() >= 9
           && contour.points.size() % 3 == 0;
}

// The normal of a polygon by Newell's method; false when it has no area.
bool polygonNormal(const std::vector<double>& p, double n[3])
{
    n[0] = n[1] = n[2] = 0.0;
    const size_t count = p.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        const double* a = &p[3 * i];
        const double* b = &p[3 * ((i + 1) % count)];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double length = std::sqrt(dot(n, n));
    if (!(length > 1e-9) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        n[i] /= length;
    return true;
}

// How far a contour's points lie along a normal: nearest, farthest and on average (not finite
// when a point is not).
struct Span {
    double low = 0.0, high = 0.0, mean = 0.0;
    bool flatWithin(double tolerance) const { return std::isfinite(mean) && high - low <= tolerance; }
};

Span spanAlong(const std::vector<double>& p, const double normal[3])
{
    Span span;
    const size_t count = p.size() / 3;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double d = dot(&p[3 * i], normal);
        span.low = i ? std::min(span.low, d) : d;
        span.high = i ? std::max(span.high, d) : d;
        sum += d;
    }
    span.mean = count ? sum / double(count) : 0.0;
    return span;
}

} // namespace

Segmentation rasterise(const RtStructureSet& set, const Grid& grid)
{
    Segmentation out;
    out.type = Segmentation::Type::Contours;
    out.sopInstanceUid = set.sopInstanceUid;
    out.seriesInstanceUid = set.seriesInstanceUid;
    out.studyInstanceUid = set.studyInstanceUid;
    out.contentLabel = set.label;
    out.referencedSeriesUid = set.referencedSeriesUid;
    out.grid = grid;
    if (out.grid.frameOfReferenceUid.isEmpty())
        out.grid.frameOfReferenceUid = set.frameOfReferenceUid;
    out.problems = set.problems;
    if (!grid.isValid()) {
        out.problems.append(QStringLiteral("нет плоскостей, на которых показать контуры"));
        return out;
    }
    double normal[3];
    grid.normal(normal);
    const double halfSpacing = grid.effectivePlaneSpacing() * 0.5;
    const size_t pixels = size_t(grid.columns) * size_t(grid.rows);
    int notClosed = 0, notParallel = 0, offGrid = 0;

    for (const RtRoi& roi : set.rois) {
        std::map<int, std::vector<Edge>> edgesOfPlane;
        for (const RtContour& contour : roi.contours) {
            if (!isFillable(contour)) {
                ++notClosed;
                continue;
            }
            const std::vector<double>& p = contour.points;
            const size_t count = p.size() / 3;
            const Span span = spanAlong(p, normal);
            if (!span.flatWithin(halfSpacing)) {
                ++notParallel;
                continue;
            }
            const int plane = grid.planeAt(span.mean);
            if (plane < 0) {
                ++offGrid;
                continue;
            }
            const double* origin = grid.planes[size_t(plane)].position;
            auto project = [&](size_t i, double* x, double* y) {
                const double d[3] = {p[3 * i] - origin[0], p[3 * i + 1] - origin[1], p[3 * i + 2] - origin[2]};
                *x = dot(d, grid.rowDirection) / grid.columnSpacing;
                *y = dot(d, grid.columnDirection) / grid.rowSpacing;
            };
            std::vector<Edge>& edges = edgesOfPlane[plane];
            const size_t before = edges.size();
            double x0, y0;
            project(count - 1, &x0, &y0);
            bool finite = true;
            for (size_t i = 0; i < count && finite; ++i) {
                double x1, y1;
                project(i, &x1, &y1);
                finite = std::isfinite(x1) && std::isfinite(y1);
                // Rows whose centre y satisfies min(y0, y1) <= y < max(y0, y1).
                const double first = std::ceil(std::min(y0, y1));
                const double last = std::ceil(std::max(y0, y1)) - 1.0;
                if (finite && y0 != y1 && last >= 0.0 && first <= double(grid.rows - 1) && first <= last) {
                    Edge e;
                    e.x0 = x0;
                    e.y0 = y0;
                    e.slope = (x1 - x0) / (y1 - y0);
                    e.firstRow = int(std::max(first, 0.0));
                    e.lastRow = int(std::min(last, double(grid.rows - 1)));
                    edges.push_back(e);
                }
                x0 = x1;
                y0 = y1;
            }
            if (!finite) {
                edges.resize(before);
                ++notParallel;
            }
        }
        std::vector<PlaneMaskPtr> masks(grid.planes.size());
        bool any = false;
        for (auto& [plane, edges] : edgesOfPlane) {
            auto mask = std::make_shared<PlaneMask>(PlaneMask::binary(int(pixels)));
            if (fillPlane(edges, grid.columns, grid.rows, mask.get())) {
                masks[size_t(plane)] = mask;
                any = true;
            }
        }
        if (!any)
            continue;
        if (double(out.segments.size() + 1) * double(grid.planes.size()) > 4e6) {
            out.problems.append(QStringLiteral("области сверх %1 пропущены").arg(out.segments.size()));
            break;
        }
        Segment segment;
        segment.number = int(out.segments.size()) + 1;
        segment.label = roi.name.isEmpty() ? QStringLiteral("Область %1").arg(roi.number) : roi.name;
        segment.description = roi.interpretedType;
        segment.category = anatomicalStructure();
        segment.type = typeOf(roi.interpretedType);
        segment.colour = roi.colour.isValid() ? roi.colour : defaultSegmentColour(segment.number);
        segment.algorithmType = QStringLiteral("MANUAL");
        out.segments.append(segment);
        out.masks.push_back(std::move(masks));
    }
    if (notClosed)
        out.problems.append(QStringLiteral("незамкнутые контуры и контуры из менее чем трёх точек пропущены: %1").arg(notClosed));
    if (notParallel)
        out.problems.append(QStringLiteral("контуры не в плоскостях изображений пропущены: %1").arg(notParallel));
    if (offGrid)
        out.problems.append(QStringLiteral("контуры вне срезов изображений пропущены: %1").arg(offGrid));
    return out;
}

Grid gridOfContours(const RtStructureSet& set)
{
    constexpr double kPlanarMm = 0.5;
    constexpr double kMarginMm = 2.0;
    constexpr int kMaxSide = 1024;
    constexpr size_t kMaxPlanes = 2048;
    Grid grid;
    grid.frameOfReferenceUid = set.frameOfReferenceUid;
    double n[3] = {0.0, 0.0, 1.0};
    bool found = false;
    for (const RtRoi& roi : set.rois) {
        for (const RtContour& contour : roi.contours)
            if (isFillable(contour) && polygonNormal(contour.points, n)) {
                found = true;
                break;
            }
        if (found)
            break;
    }
    if (!found) {
        n[0] = n[1] = 0.0;
        n[2] = 1.0;
    }
    // The normal's largest component positive, so an axial set gets the usual axial axes
    // whichever way its contours wind.
    const int major = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]) ? 0
                      : std::abs(n[1]) >= std::abs(n[2])                                   ? 1
                                                                                            : 2;
    if (n[major] < 0)
        for (double& v : n)
            v = -v;
    // Along a row: the patient's x axis in the plane (y when the plane is sagittal).
    double row[3] = {1.0 - n[0] * n[0], -n[0] * n[1], -n[0] * n[2]};
    if (dot(row, row) < 0.01) {
        row[0] = -n[1] * n[0];
        row[1] = 1.0 - n[1] * n[1];
        row[2] = -n[1] * n[2];
    }
    const double rowLength = std::sqrt(dot(row, row));
    for (double& v : row)
        v /= rowLength;
    const double column[3] = {n[1] * row[2] - n[2] * row[1], n[2] * row[0] - n[0] * row[2],
                              n[0] * row[1] - n[1] * row[0]};
    std::copy(row, row + 3, grid.rowDirection);
    std::copy(column, column + 3, grid.columnDirection);

    std::vector<double> distances;
    double uLow = 0.0, uHigh = 0.0, vLow = 0.0, vHigh = 0.0;
    bool first = true;
    for (const RtRoi& roi : set.rois)
        for (const RtContour& contour : roi.contours) {
            if (!isFillable(contour))
                continue;
            const std::vector<double>& p = contour.points;
            const size_t count = p.size() / 3;
            const Span span = spanAlong(p, n);
            if (!span.flatWithin(kPlanarMm))
                continue;
            distances.push_back(span.mean);
            for (size_t i = 0; i < count; ++i) {
                const double u = dot(&p[3 * i], row), v = dot(&p[3 * i], column);
                uLow = first ? u : std::min(uLow, u);
                uHigh = first ? u : std::max(uHigh, u);
                vLow = first ? v : std::min(vLow, v);
                vHigh = first ? v : std::max(vHigh, v);
                first = false;
            }
        }
    if (distances.empty())
        return grid;
    uLow -= kMarginMm;
    vLow -= kMarginMm;
    uHigh += kMarginMm;
    vHigh += kMarginMm;
    const double spacing = std::max({1.0, (uHigh - uLow) / (kMaxSide - 1), (vHigh - vLow) / (kMaxSide - 1)});
    if (!std::isfinite(spacing) || !std::isfinite(uLow) || !std::isfinite(vLow))
        return grid;
    grid.columns = std::min(kMaxSide, int(std::ceil((uHigh - uLow) / spacing)) + 1);
    grid.rows = std::min(kMaxSide, int(std::ceil((vHigh - vLow) / spacing)) + 1);
    grid.rowSpacing = grid.columnSpacing = spacing;
    std::sort(distances.begin(), distances.end());
    for (size_t i = 0; i < distances.size() && grid.planes.size() < kMaxPlanes; ++i) {
        if (!grid.planes.empty() && distances[i] - dot(grid.planes.back().position, n) <= 0.01)
            continue;
        GridPlane plane;
        for (int k = 0; k < 3; ++k)
            plane.position[k] = uLow * row[k] + vLow * column[k] + distances[i] * n[k];
        grid.planes.push_back(plane);
    }
    return grid;
}

} // namespace dicom::seg
