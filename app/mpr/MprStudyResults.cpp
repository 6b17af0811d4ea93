#include "mpr/MprStudyResults.h"

#include "dicom/ReadingObjectFiles.h"
#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprRoiStatistics.h"
#include "mpr/MprViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace reading = dicom::reading;

namespace mprstudy {

namespace {

double positive(double spacing)
{
    return spacing > 0.0 ? spacing : 1.0;
}

ImageSlicePlane planeOf(const QVector3D& origin, const QVector3D& across, const QVector3D& down, int width,
                        int height)
{
    ImageSlicePlane out;
    const double sx = across.length(), sy = down.length();
    if (!(sx > 1e-9) || !(sy > 1e-9))
        return out;
    out.origin = origin;
    out.rowDirection = across / float(sx);
    out.columnDirection = down / float(sy);
    const QVector3D normal = QVector3D::crossProduct(out.rowDirection, out.columnDirection);
    if (normal.length() < 1e-6f)
        return out;
    out.normal = normal.normalized();
    out.spacingX = sx;
    out.spacingY = sy;
    out.width = width;
    out.height = height;
    out.valid = true;
    return out;
}

// The tools whose records are measurements the report keeps (annotations and narrowing pairs are
// the window's own).
bool reportable(MeasurementMode mode)
{
    switch (mode) {
    case MeasureDistance:
    case MeasureVesselDiameter:
    case MeasureAngle:
    case MeasureRoiEllipse:
    case MeasureEllipseArea:
    case MeasurePolygon:
    case MeasureSmoothContour:
        return true;
    default:
        return false;
    }
}

QList<QVector3D> allPoints(const reading::Measurement& m)
{
    QList<QVector3D> out = m.points3d;
    for (const reading::Region& region : m.moreRegions)
        out += region.points3d;
    return out;
}

} // namespace

ImageSlicePlane straightPlane(const render::MprVolume& v, int plane, int index)
{
    if (!v.isValid() || !v.hasPatientGeometry || plane < 0 || plane > 2)
        return {};
    const QPair<double, double> mm = mprstats::planePixelScale(v, plane);
    const double sx = positive(v.spacingX), sy = positive(v.spacingY), sz = positive(v.spacingZ);
    // The picture spans the voxels' outer edges: scene x runs over -0.5 … n - 0.5 voxels, and
    // coronal and sagittal pictures put the highest slice on the top row.
    const auto at = [&](double x, double y) {
        switch (plane) {
        case 0:
            return v.voxelToPatient(x * mm.first / sx - 0.5, y * mm.second / sy - 0.5, index);
        case 1:
            return v.voxelToPatient(x * mm.first / sx - 0.5, index, v.depth - 0.5 - y * mm.second / sz);
        default:
            return v.voxelToPatient(index, x * mm.first / sy - 0.5, v.depth - 0.5 - y * mm.second / sz);
        }
    };
    const double h = plane == 2 ? v.height * sy : v.width * sx;
    const double t = plane == 0 ? v.height * sy : v.depth * sz;
    const QVector3D origin = at(0.5, 0.5);
    return planeOf(origin, at(1.5, 0.5) - origin, at(0.5, 1.5) - origin, int(std::lround(h / mm.first)),
                   int(std::lround(t / mm.second)));
}

ImageSlicePlane obliquePlane(const render::MprVolume& v, const render::ObliqueFrame& f)
{
    if (!v.isValid() || !v.hasPatientGeometry)
        return {};
    // Volume millimetres are voxel index times spacing along the volume's own axes.
    const double sx = positive(v.spacingX), sy = positive(v.spacingY), sz = positive(v.spacingZ);
    const auto step = [&](const QVector3D& mm) {
        return v.rowStep * float(mm.x() / sx) + v.colStep * float(mm.y() / sy) + v.sliceStep * float(mm.z() / sz);
    };
    // Unit (i, r) of the frame has its centre at centre + ((i + 0.5) - columns / 2) * mm * u.
    const double firstU = (0.5 - f.columns * 0.5) * f.pixelMmX, firstV = (0.5 - f.rows * 0.5) * f.pixelMmY;
    const QVector3D origin = v.origin + step(f.centre + float(firstU) * f.axisU + float(firstV) * f.axisV);
    return planeOf(origin, step(float(f.pixelMmX) * f.axisU), step(float(f.pixelMmY) * f.axisV), f.columns, f.rows);
}

QList<reading::Measurement> results(const std::array<MprViewportWidget*, 3>& views, const QString& frameOfReferenceUid)
{
    QList<reading::Measurement> out;
    for (MprViewportWidget* view : views) {
        if (!view)
            continue;
        MprPlaneMeasurements& measurements = view->measurements();
        MeasurementController& engine = measurements.engine();
        for (int i = 0; i < engine.count(); ++i) {
            if (!reportable(engine.records().at(i).mode))
                continue;
            const ImageSlicePlane plane = measurements.planeOf(i);
            if (!plane.valid)
                continue;
            // The plane's own pixel size: the picture on screen may have been cut at another since.
            const measuregeom::PixelScale scale{plane.spacingX, plane.spacingY, true, false};
            std::optional<reading::Measurement> m =
                measurementexchange::toReport3d(engine.records().at(i), plane, frameOfReferenceUid, scale);
            if (!m)
                continue;
            // One UID for the record from its first save on, so later saves replace it.
            if (engine.records().at(i).trackingUid.isEmpty())
                engine.setTrackingUid(i, reading::newObjectUid());
            m->trackingUid = engine.records().at(i).trackingUid;
            out << *m;
        }
    }
    return out;
}

int restore(const std::array<MprViewportWidget*, 3>& views, const render::MprVolume& volume,
            const QList<reading::Measurement>& saved, const QString& frameOfReferenceUid)
{
    if (!volume.isValid() || !volume.hasPatientGeometry)
        return 0;
    QSet<QString> shown;
    for (MprViewportWidget* view : views)
        if (view)
            for (const PanelMeasurement& record : view->measurements().engine().records())
                if (!record.trackingUid.isEmpty())
                    shown.insert(record.trackingUid);
    const double spacing[3] = {positive(volume.spacingZ), positive(volume.spacingY), positive(volume.spacingX)};
    const int counts[3] = {volume.depth, volume.height, volume.width};
    int drawn = 0;
    for (const reading::Measurement& m : saved) {
        if (m.points3d.isEmpty() || !m.points.isEmpty() || (!m.trackingUid.isEmpty() && shown.contains(m.trackingUid)))
            continue;
        if (!frameOfReferenceUid.isEmpty() && !m.frameOfReferenceUid.isEmpty()
            && m.frameOfReferenceUid != frameOfReferenceUid)
            continue;
        // The straight slice all points lie in, within half a slice; the nearest of the three planes.
        QList<QVector3D> voxels;
        for (const QVector3D& p : allPoints(m))
            if (const std::optional<QVector3D> voxel = volume.patientToVoxel(p))
                voxels << *voxel;
        if (voxels.isEmpty() || voxels.size() != allPoints(m).size())
            continue;
        int bestPlane = -1, bestIndex = 0;
        double bestOff = std::numeric_limits<double>::infinity();
        for (int plane = 0; plane < 3; ++plane) {
            const int axis = 2 - plane; // axial: z, coronal: y, sagittal: x
            double sum = 0.0;
            for (const QVector3D& voxel : voxels)
                sum += voxel[axis];
            const int index = int(std::lround(sum / voxels.size()));
            if (index < 0 || index >= counts[plane])
                continue;
            double off = 0.0;
            for (const QVector3D& voxel : voxels)
                off = std::max(off, std::abs(voxel[axis] - index) * spacing[plane]);
            if (off <= spacing[plane] / 2.0 && off < bestOff) {
                bestPlane = plane;
                bestIndex = index;
                bestOff = off;
            }
        }
        if (bestPlane < 0 || !views[size_t(bestPlane)])
            continue;
        const ImageSlicePlane plane = straightPlane(volume, bestPlane, bestIndex);
        std::optional<measurementexchange::RestoredRecord> record =
            measurementexchange::fromReport3d(m, plane, spacing[bestPlane] / 2.0 + 1e-3);
        if (!record || !reportable(record->mode))
            continue;
        record->trackingUid = m.trackingUid;
        if (views[size_t(bestPlane)]->measurements().restore(bestIndex, *record, plane) < 0)
            continue;
        if (!m.trackingUid.isEmpty())
            shown.insert(m.trackingUid);
        ++drawn;
    }
    return drawn;
}

std::optional<reading::Measurement> inSpace(const reading::Measurement& m,
                                            const std::function<ImageSlicePlane(const QString&)>& planeOf,
                                            const QString& frameOfReferenceUid)
{
    if (!m.points3d.isEmpty() && m.points.isEmpty())
        return m;
    if (m.points.isEmpty())
        return std::nullopt;
    const ImageSlicePlane plane = planeOf(m.image.sopInstanceUid);
    if (!plane.valid)
        return std::nullopt;
    // A report's image coordinates put the first pixel's centre at (0.5, 0.5).
    const auto toPatient = [&](const QList<QPointF>& points) {
        QList<QVector3D> out;
        for (const QPointF& p : points)
            out << plane.origin + plane.rowDirection * float((p.x() - 0.5) * plane.spacingX)
                       + plane.columnDirection * float((p.y() - 0.5) * plane.spacingY);
        return out;
    };
    reading::Measurement out = m;
    out.points3d = toPatient(m.points);
    out.points.clear();
    for (reading::Region& region : out.moreRegions) {
        region.points3d = toPatient(region.points);
        region.points.clear();
    }
    out.frameOfReferenceUid = frameOfReferenceUid;
    return out;
}

} // namespace mprstudy
