#include "viewer/SegmentationLoad.h"

#include "db/Database.h"
#include "db/SeriesRow.h"
#include "dicom/DicomFile.h"
#include "dicom/SegmentationFiles.h"


#include <cmath>
#include <optional>

namespace segload {

namespace {

using dicom::seg::Grid;
using dicom::seg::RtStructureSet;
using dicom::seg::Segmentation;

struct Vec {
    double x = 0.0, y = 0.0, z = 0.0;
};

Vec cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

std::optional<Vec> unit(const Vec& v)
{
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(n > 1e-9))
        return std::nullopt;
    return Vec{v.x / n, v.y / n, v.z / n};
}

// The normal of the first closed contour that spans a plane (Newell's sum over its edges).
std::optional<Vec> contourNormal(const RtStructureSet& set)
{
    for (const dicom::seg::RtRoi& roi : set.rois) {
        for (const dicom::seg::RtContour& c : roi.contours) {
            if (c.geometricType != QStringLiteral("CLOSED_PLANAR"))
                continue;
            const size_t n = c.points.size() / 3;
            if (n < 3)
                continue;
            Vec sum;
            for (size_t i = 0; i < n; ++i) {
                const double* a = &c.points[3 * i];
                const double* b = &c.points[3 * ((i + 1) % n)];
                sum.x += (a[1] - b[1]) * (a[2] + b[2]);
                sum.y += (a[2] - b[2]) * (a[0] + b[0]);
                sum.z += (a[0] - b[0]) * (a[1] + b[1]);
            }
            if (const auto normal = unit(sum))
                return normal;
        }
    }
    return std::nullopt;
}

std::optional<Vec> rowNormal(const db::InstanceRow& row)
{
    if (!row.hasSpatialInfo)
        return std::nullopt;
    return unit(cross({row.orientationRowX, row.orientationRowY, row.orientationRowZ},
                      {row.orientationColX, row.orientationColY, row.orientationColZ}));
}

bool parallel(const Vec& a, const Vec& b)
{
    return std::abs(a.x * b.x + a.y * b.y + a.z * b.z) > 0.999;
}

// The rows of a series that lie parallel to the contours (all of them when the contours give no
// plane), in the frame of reference asked for (any when none is).
QList<db::InstanceRow> usableRows(const QList<db::InstanceRow>& rows, const std::optional<Vec>& normal,
                                  const QString& frame)
{
    QList<db::InstanceRow> kept;
    for (const db::InstanceRow& row : rows) {
        if (!frame.isEmpty() && row.frameOfReferenceUid != frame)
            continue;
        const std::optional<Vec> n = rowNormal(row);
        if (!n || (normal && !parallel(*n, *normal)))
            continue;
        kept.append(row);
    }
    return kept;
}

// The grid of the images: their size comes from the first file's header.
bool gridOfRows(const QList<db::InstanceRow>& rows, Grid* grid)
{
    if (rows.isEmpty())
        return false;
    const std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(rows.first().filePath);
    if (!summary || summary->columns <= 0 || summary->rows <= 0)
        return false;
    QString ignored; // a series that gives no grid only passes the choice to the next candidate
    return dicom::seg::gridOfImages(rows, summary->columns, summary->rows, grid, &ignored) && grid->isValid();
}

Grid gridForStructureSet(const RtStructureSet& set, const Request& request)
{
    Grid grid;
    const std::optional<Vec> normal = contourNormal(set);
    db::Database reader;
    const bool archive = !request.archivePath.isEmpty() && reader.openForReading(request.archivePath);
    if (archive && !set.referencedSeriesUid.isEmpty()
        && gridOfRows(usableRows(reader.instancesForSeries(set.referencedSeriesUid), normal, QString()), &grid))
        return grid;
    if (archive && !set.frameOfReferenceUid.isEmpty()) {
        QList<db::InstanceRow> best;
        for (const db::SeriesRow& series : reader.seriesForStudy(request.studyUid)) {
            if (!series.objectKind.isEmpty() || series.seriesInstanceUid == set.referencedSeriesUid)
                continue;
            const QList<db::InstanceRow> rows =
                usableRows(reader.instancesForSeries(series.seriesInstanceUid), normal, set.frameOfReferenceUid);
            if (rows.size() > best.size())
                best = rows;
        }
        if (gridOfRows(best, &grid))
            return grid;
    }
    return dicom::seg::gridOfContours(set);
}

bool readStructureSet(const Request& request, Segmentation* seg, QString* error)
{
    RtStructureSet set;
    bool read = false;
    for (const QString& file : request.files)
        if ((read = dicom::seg::readRtStructureSet(file, &set, error)))
            break;
    if (!read)
        return false;
    const Grid grid = gridForStructureSet(set, request);
    if (!grid.isValid()) {
        *error = QStringLiteral("в наборе структур нет замкнутых плоских контуров");
        return false;
    }
    *seg = dicom::seg::rasterise(set, grid);
    // What the reader found amiss comes first, then what the filling left out.
    QStringList problems = set.problems;
    for (const QString& p : std::as_const(seg->problems))
        if (!problems.contains(p))
            problems.append(p);
    seg->problems = problems;
    if (seg->segments.isEmpty()) {
        *error = QStringLiteral("ни одна структура не легла на срезы изображений");
        return false;
    }
    if (seg->referencedSeriesUid.isEmpty())
        seg->referencedSeriesUid = set.referencedSeriesUid;
    return true;
}

} // namespace

Result load(const Request& request)
{
    Result result;
    if (request.files.isEmpty()) {
        result.error = QStringLiteral("в серии нет файлов");
        return result;
    }
    auto seg = std::make_shared<Segmentation>();
    QString error;
    bool ok = false;
    if (request.kind == kRtStructKind) {
        ok = readStructureSet(request, seg.get(), &error);
    } else {
        for (const QString& file : request.files)
            if ((ok = dicom::seg::readSegmentation(file, seg.get(), &error)))
                break;
        if (ok && seg->segments.isEmpty()) {
            ok = false;
            error = QStringLiteral("в объекте нет сегментов");
        }
    }
    if (!ok) {
        result.error = error.isEmpty() ? QStringLiteral("объект не прочитан") : error;
        return result;
    }
    if (seg->seriesDescription.isEmpty())
        seg->seriesDescription = request.description;
    if (seg->seriesInstanceUid.isEmpty())
        seg->seriesInstanceUid = request.seriesUid;
    result.volumesMl.reserve(seg->segments.size());
    for (int i = 0; i < seg->segments.size(); ++i)
        result.volumesMl.append(seg->volumeMl(i));
    result.segmentation = std::move(seg);
    return result;
}

} // namespace segload
