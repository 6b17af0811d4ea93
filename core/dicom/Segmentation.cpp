#include "dicom/Segmentation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dicom::seg {

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

bool Grid::isValid() const
{
    return columns > 0 && rows > 0 && !planes.empty() && rowSpacing > 0.0 && columnSpacing > 0.0
           && std::isfinite(rowSpacing) && std::isfinite(columnSpacing);
}

void Grid::normal(double out[3]) const
{
    const double* a = rowDirection;
    const double* b = columnDirection;
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double Grid::distanceOf(const double point[3]) const
{
    double n[3];
    normal(n);
    return dot(point, n);
}

double Grid::effectivePlaneSpacing() const
{
    if (planeSpacing > 0.0 && std::isfinite(planeSpacing))
        return planeSpacing;
    double best = 0.0;
    for (size_t i = 1; i < planes.size(); ++i) {
        const double gap = distanceOf(planes[i].position) - distanceOf(planes[i - 1].position);
        if (gap > 1e-6 && (best == 0.0 || gap < best))
            best = gap;
    }
    return best > 0.0 ? best : 1.0;
}

int Grid::planeAt(double distance) const
{
    if (planes.empty())
        return -1;
    double n[3];
    normal(n);
    // Planes are sorted ascending along the normal: the nearest is beside the first not below.
    const auto it = std::lower_bound(planes.begin(), planes.end(), distance,
                                     [&n](const GridPlane& p, double d) { return dot(p.position, n) < d; });
    int best = -1;
    double bestGap = 0.0;
    for (auto candidate : {it, it == planes.begin() ? it : it - 1}) {
        if (candidate == planes.end())
            continue;
        const double gap = std::abs(dot(candidate->position, n) - distance);
        if (best < 0 || gap < bestGap) {
            best = int(candidate - planes.begin());
            bestGap = gap;
        }
    }
    return bestGap <= effectivePlaneSpacing() * 0.5 + 1e-6 ? best : -1;
}

double Grid::voxelVolumeMm3() const { return rowSpacing * columnSpacing * effectivePlaneSpacing(); }

bool gridOfImages(const QList<InstanceRow>& rows, int columns, int rowsPerImage, Grid* grid, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (rows.isEmpty() || columns <= 0 || rowsPerImage <= 0)
        return fail(QStringLiteral("нет изображений"));
    Grid g;
    g.columns = columns;
    g.rows = rowsPerImage;
    const InstanceRow& first = rows.first();
    if (!first.hasSpatialInfo || first.pixelSpacingX <= 0.0 || first.pixelSpacingY <= 0.0)
        return fail(QStringLiteral("у изображений нет положения в пространстве пациента"));
    g.rowDirection[0] = first.orientationRowX;
    g.rowDirection[1] = first.orientationRowY;
    g.rowDirection[2] = first.orientationRowZ;
    g.columnDirection[0] = first.orientationColX;
    g.columnDirection[1] = first.orientationColY;
    g.columnDirection[2] = first.orientationColZ;
    // pixelSpacingX: between columns; pixelSpacingY: between rows.
    g.columnSpacing = first.pixelSpacingX;
    g.rowSpacing = first.pixelSpacingY;
    g.frameOfReferenceUid = first.frameOfReferenceUid;
    double n[3];
    g.normal(n);
    if (std::abs(dot(n, n) - 1.0) > 1e-3)
        return fail(QStringLiteral("у изображений неверная ориентация"));
    for (const InstanceRow& row : rows) {
        if (!row.hasSpatialInfo)
            return fail(QStringLiteral("у изображения нет положения в пространстве пациента"));
        const double r[3] = {row.orientationRowX, row.orientationRowY, row.orientationRowZ};
        const double c[3] = {row.orientationColX, row.orientationColY, row.orientationColZ};
        if (dot(r, g.rowDirection) < 0.9999 || dot(c, g.columnDirection) < 0.9999)
            return fail(QStringLiteral("изображения серии лежат не в параллельных плоскостях"));
        if (std::abs(row.pixelSpacingX - g.columnSpacing) > 1e-4 || std::abs(row.pixelSpacingY - g.rowSpacing) > 1e-4)
            return fail(QStringLiteral("у изображений серии разный размер пикселя"));
        GridPlane plane;
        plane.position[0] = row.imagePositionX;
        plane.position[1] = row.imagePositionY;
        plane.position[2] = row.imagePositionZ;
        plane.sourcePath = row.filePath;
        plane.sourceFrameIndex = row.frameIndex;
        g.planes.push_back(plane);
    }
    std::stable_sort(g.planes.begin(), g.planes.end(), [&n](const GridPlane& a, const GridPlane& b) {
        return dot(a.position, n) < dot(b.position, n);
    });
    *grid = std::move(g);
    return true;
}

PlaneMask PlaneMask::binary(int pixelCount)
{
    PlaneMask m;
    m.data.assign(size_t(std::max(pixelCount, 0) + 7) / 8, 0);
    return m;
}

PlaneMask PlaneMask::bytes(int pixelCount)
{
    PlaneMask m;
    m.fractional = true;
    m.data.assign(size_t(std::max(pixelCount, 0)), 0);
    return m;
}

bool PlaneMask::isEmpty() const
{
    return std::all_of(data.begin(), data.end(), [](uint8_t v) { return v == 0; });
}

double PlaneMask::filled() const
{
    if (fractional)
        return std::accumulate(data.begin(), data.end(), 0.0) / 255.0;
    size_t bits = 0;
    for (uint8_t v : data)
        bits += size_t(__builtin_popcount(v));
    return double(bits);
}

PlaneMask PlaneMask::trimmed(const std::vector<uint8_t>& wholePlane, bool fractional)
{
    PlaneMask out;
    out.fractional = fractional;
    const auto first = std::find_if(wholePlane.begin(), wholePlane.end(), [](uint8_t v) { return v != 0; });
    if (first == wholePlane.end())
        return out;
    const auto last = std::find_if(wholePlane.rbegin(), wholePlane.rend(), [](uint8_t v) { return v != 0; }).base();
    out.data.assign(first, last);
    const ptrdiff_t skipped = first - wholePlane.begin();
    out.offset = int(fractional ? skipped : skipped * 8);
    return out;
}

void PlaneMask::trim()
{
    const int start = offset;
    *this = trimmed(data, fractional);
    offset += start;
}

PlaneMask PlaneMask::whole(int pixelCount) const
{
    PlaneMask out = fractional ? bytes(pixelCount) : binary(pixelCount);
    const size_t start = size_t(std::max(offset, 0)) / (fractional ? 1 : 8);
    for (size_t i = 0; i < data.size() && start + i < out.data.size(); ++i)
        out.data[start + i] = data[i];
    return out;
}

int Segmentation::addSegment(const Segment& segment)
{
    segments.append(segment);
    masks.emplace_back(grid.planes.size());
    return int(segments.size()) - 1;
}

PlaneMask& Segmentation::editableMask(int segmentIndex, int planeIndex)
{
    std::vector<PlaneMaskPtr>& planes = masks.at(size_t(segmentIndex));
    if (planes.size() < grid.planes.size())
        planes.resize(grid.planes.size());
    PlaneMaskPtr& slot = planes.at(size_t(planeIndex));
    const int pixels = grid.columns * grid.rows;
    if (!slot)
        slot = std::make_shared<PlaneMask>(PlaneMask::binary(pixels));
    else if (!slot->coversWhole(pixels))
        slot = std::make_shared<PlaneMask>(slot->whole(pixels)); // a trimmed mask read from a file
    else if (slot.use_count() > 1)
        slot = std::make_shared<PlaneMask>(*slot); // shared with a copy of this object: write apart
    return const_cast<PlaneMask&>(*slot);
}

double Segmentation::volumeMl(int segmentIndex) const
{
    if (segmentIndex < 0 || size_t(segmentIndex) >= masks.size())
        return 0.0;
    const bool probability = type == Type::Fractional && fractionalType == QLatin1String("PROBABILITY");
    double voxels = 0.0;
    for (const PlaneMaskPtr& mask : masks[size_t(segmentIndex)]) {
        if (!mask)
            continue;
        if (probability && mask->fractional) {
            for (uint8_t v : mask->data)
                voxels += v >= 128 ? 1.0 : 0.0;
        } else {
            voxels += mask->filled();
        }
    }
    return voxels * grid.voxelVolumeMm3() / 1000.0;
}

bool Segmentation::hasAnyVoxel() const
{
    for (const std::vector<PlaneMaskPtr>& planes : masks)
        for (const PlaneMaskPtr& mask : planes)
            if (mask && !mask->isEmpty())
                return true;
    return false;
}

QColor defaultSegmentColour(int number)
{
    // Well-separated hues first, then the golden-angle walk for the rest.
    static const QColor kFirst[] = {QColor(255, 64, 64),  QColor(64, 200, 64),  QColor(64, 128, 255),
                                    QColor(255, 200, 0),  QColor(200, 64, 255), QColor(0, 210, 210),
                                    QColor(255, 128, 0),  QColor(255, 96, 180)};
    const int n = std::max(number, 1) - 1;
    if (n < int(std::size(kFirst)))
        return kFirst[n];
    return QColor::fromHsvF(std::fmod(n * 0.618033988749895, 1.0), 0.75, 1.0);
}

} // namespace dicom::seg
