#include "mpr/MprSegmentationOverlay.h"

#include "mpr/MprPlanePicture.h"
#include "mpr/MprViewportWidget.h"
#include "viewport/SegmentationOverlayItem.h"

namespace {

void put(double out[3], const QVector3D& v)
{
    for (int k = 0; k < 3; ++k)
        out[k] = double(v[k]);
}

} // namespace

std::optional<render::PlaneSampling> mprPlaneSampling(const MprCutRequest& request, int plane, QSize picture)
{
    if (!request.volume || !request.volume->isValid() || !request.volume->hasPatientGeometry || picture.isEmpty()
        || plane < 0 || plane > 2)
        return std::nullopt;
    const render::MprVolume& v = *request.volume;
    render::PlaneSampling s;
    s.width = picture.width();
    s.height = picture.height();
    QVector3D origin, across, down;
    if (request.oblique) {
        // The picture's unit (i, r) of its frame lies at centre + ((i + 0.5) - columns / 2) * mm * u
        // (and v for r), in volume millimetres: voxel index times spacing.
        const double sx = v.spacingX > 0.0 ? v.spacingX : 1.0;
        const double sy = v.spacingY > 0.0 ? v.spacingY : 1.0;
        const double sz = v.spacingZ > 0.0 ? v.spacingZ : 1.0;
        const auto toPatientStep = [&](const QVector3D& mm) {
            return v.rowStep * float(mm.x() / sx) + v.colStep * float(mm.y() / sy) + v.sliceStep * float(mm.z() / sz);
        };
        const render::ObliqueFrame& f = request.frames[size_t(plane)];
        const double firstU = (0.5 - f.columns * 0.5) * f.pixelMmX, firstV = (0.5 - f.rows * 0.5) * f.pixelMmY;
        origin = v.origin + toPatientStep(f.centre + float(firstU) * f.axisU + float(firstV) * f.axisV);
        across = toPatientStep(float(f.pixelMmX) * f.axisU);
        down = toPatientStep(float(f.pixelMmY) * f.axisV);
        s.width = f.columns;
        s.height = f.rows;
    } else {
        // The pictures are stretched to physical aspect: a picture pixel's centre falls on voxel
        // (c + 0.5) * n / N - 0.5 of an axis of n voxels drawn over N pixels. Coronal and sagittal
        // pictures put the highest slice on the top row.
        const double kx = double(v.width), ky = double(v.height), kz = double(v.depth);
        const double W = picture.width(), H = picture.height();
        const int index = request.indices[size_t(plane)];
        if (plane == 0) {
            origin = v.voxelToPatient(0.5 * kx / W - 0.5, 0.5 * ky / H - 0.5, index);
            across = v.rowStep * float(kx / W);
            down = v.colStep * float(ky / H);
        } else {
            const double top = (kz - 1) - (0.5 * kz / H - 0.5);
            down = -v.sliceStep * float(kz / H);
            if (plane == 1) {
                origin = v.voxelToPatient(0.5 * kx / W - 0.5, index, top);
                across = v.rowStep * float(kx / W);
            } else {
                origin = v.voxelToPatient(index, 0.5 * ky / W - 0.5, top);
                across = v.colStep * float(ky / W);
            }
        }
    }
    put(s.origin, origin);
    put(s.rowStep, across);
    put(s.columnStep, down);
    return s;
}

MprSegmentationOverlay::MprSegmentationOverlay(const std::array<MprViewportWidget*, 3>& views,
                                               const QString& frameOfReferenceUid, QObject* parent)
    : QObject(parent), frame(frameOfReferenceUid)
{
    for (int p = 0; p < 3; ++p) {
        items[size_t(p)] = std::make_unique<SegmentationOverlayItem>(views[size_t(p)]->picture().pictureItem(), [this, p] {
            SegmentationOverlayItem::Shown shown;
            shown.plane = planes[size_t(p)];
            shown.frameOfReferenceUid = frame;
            return shown;
        });
    }
}

MprSegmentationOverlay::~MprSegmentationOverlay() = default;

void MprSegmentationOverlay::setLayer(SegmentationLayer* layer)
{
    for (const auto& item : items)
        item->setLayer(layer);
}

void MprSegmentationOverlay::pictureShown(int plane, const MprCutRequest& request, QSize picture)
{
    if (plane < 0 || plane > 2)
        return;
    planes[size_t(plane)] = mprPlaneSampling(request, plane, picture);
    items[size_t(plane)]->refresh();
}
