#include "vrt3d/EndoscopyReferenceSlices.h"

#include "render/render.h"

#include <algorithm>
#include <cmath>

using namespace render;

namespace {

constexpr int kPerpendicularSize = 256;
constexpr double kPerpendicularSpacing = 0.35;

} // namespace

EndoscopyReferenceSlices::EndoscopyReferenceSlices(const EndoscopyScene& scene, EndoscopyReferencePanel* panel)
    : m_scene(scene), m_panel(panel)
{
}

QImage EndoscopyReferenceSlices::renderSlice(int plane, int index) const
{
    // One plane of the volume, cut here on the GUI thread: too small for helpers to pay off.
    const render::SerialScope serial;
    const MprVolume& v = *m_scene.renderVolume;
    switch (plane) {
    case EndoscopyReferencePanel::Coronal:
        return v.coronalSlice(index, m_scene.windowCenter, m_scene.windowWidth);
    case EndoscopyReferencePanel::Sagittal:
        return v.sagittalSlice(index, m_scene.windowCenter, m_scene.windowWidth);
    default:
        return v.axialSlice(index, m_scene.windowCenter, m_scene.windowWidth);
    }
}

void EndoscopyReferenceSlices::showCamera(int index, const EndoscopyPathSample& s, const QList<QPointF>& overviewPath)
{
    // One plane of the volume, cut here on the GUI thread: too small for helpers to pay off.
    const render::SerialScope serial;
    m_manualIndex = -1;
    if (!m_scene.hasDimensions() || !m_panel)
        return;
    const MprVolume& v = *m_scene.renderVolume;
    const QVector3D look = s.position + 15.0f * s.forward;
    const QVector3D vox = modelToVoxel(v, s.position);
    if (m_plane == EndoscopyReferencePanel::PerpendicularToPath) {
        m_perpRight = QVector3D::crossProduct(s.forward, s.up).normalized();
        m_perpDown = -s.up;
        m_perpCentre = s.position;
        const QVector3D corner(float(v.width * v.spacingX / 2), float(v.height * v.spacingY / 2),
                               float(v.depth * v.spacingZ / 2));
        const QImage image = v.obliqueSlice(s.position + corner, m_perpRight, m_perpDown, kPerpendicularSize,
                                            kPerpendicularSpacing, m_scene.windowCenter, m_scene.windowWidth);
        m_sideIndex = -1;
        const QPointF centre(kPerpendicularSize / 2.0, kPerpendicularSize / 2.0);
        m_panel->setCameraMarker(image, centre, centre);
    } else {
        int k = 0;
        QImage* cache = &m_sideImage;
        int* cachedIndex = &m_sideIndex;
        if (m_plane == EndoscopyReferencePanel::Axial) {
            k = std::clamp(int(std::lround(vox.z())), 0, v.depth - 1);
            cache = &m_axialImage;
            cachedIndex = &m_axialIndex;
        } else if (m_plane == EndoscopyReferencePanel::Coronal) {
            k = std::clamp(int(std::lround(vox.y())), 0, v.height - 1);
        } else {
            k = std::clamp(int(std::lround(vox.x())), 0, v.width - 1);
        }
        if (k != *cachedIndex || cache->isNull()) {
            *cache = renderSlice(m_plane, k);
            *cachedIndex = k;
        }
        m_panel->setCameraMarker(*cache, slicePixel(v, m_plane, s.position), slicePixel(v, m_plane, look));
    }
    m_overviewOverride = -1;
    showOverview(std::clamp(int(std::lround(vox.y())), 0, v.height - 1));
    if (index < overviewPath.size())
        m_panel->setOverviewMarker(index, overviewPath[index], slicePixel(v, PlaneCoronal, look));
}

void EndoscopyReferenceSlices::showOverview(int index)
{
    // One plane of the volume, cut here on the GUI thread: too small for helpers to pay off.
    const render::SerialScope serial;
    if (!m_scene.hasDimensions())
        return;
    index = std::clamp(index, 0, m_scene.renderVolume->height - 1);
    if (index == m_overviewIndex && !m_overviewImage.isNull())
        return;
    m_overviewImage = m_scene.renderVolume->coronalSlice(index, m_scene.windowCenter, m_scene.windowWidth);
    m_overviewIndex = index;
    m_panel->setOverviewImage(m_overviewImage);
}

void EndoscopyReferenceSlices::scrollOverview(int delta)
{
    if (!m_scene.hasDimensions())
        return;
    const int current = m_overviewOverride >= 0 ? m_overviewOverride : m_overviewIndex;
    if (current < 0)
        return;
    m_overviewOverride = std::clamp(current + delta, 0, m_scene.renderVolume->height - 1);
    showOverview(m_overviewOverride);
}

void EndoscopyReferenceSlices::scrollSlice(int delta)
{
    if (!m_scene.hasDimensions() || m_plane == EndoscopyReferencePanel::PerpendicularToPath)
        return;
    const MprVolume& v = *m_scene.renderVolume;
    const bool axial = m_plane == EndoscopyReferencePanel::Axial;
    const int limit = axial ? v.depth - 1 : m_plane == EndoscopyReferencePanel::Coronal ? v.height - 1 : v.width - 1;
    int& cached = axial ? m_axialIndex : m_sideIndex;
    const int current = m_manualIndex >= 0 ? m_manualIndex : cached;
    if (current < 0)
        return;
    const int next = std::clamp(current + delta, 0, limit);
    if (next == m_manualIndex)
        return;
    m_manualIndex = next;
    cached = next;
    QImage& image = axial ? m_axialImage : m_sideImage;
    image = renderSlice(m_plane, next);
    m_panel->setSliceImage(image);
}

bool EndoscopyReferenceSlices::setPlane(int plane)
{
    if (plane == m_plane)
        return false;
    m_plane = plane;
    m_panel->setSlicePlane(EndoscopyReferencePanel::SlicePlane(plane));
    m_sideIndex = -1;
    m_manualIndex = -1;
    return true;
}

bool EndoscopyReferenceSlices::patientAt(QPointF pixel, EndoscopyScene::Point* patient) const
{
    if (!m_scene.fusion || !m_scene.hasDimensions())
        return false;
    if (m_plane == EndoscopyReferencePanel::PerpendicularToPath) {
        const QVector3D p = m_perpCentre
                            + float((pixel.x() - kPerpendicularSize / 2.0) * kPerpendicularSpacing) * m_perpRight
                            + float((pixel.y() - kPerpendicularSize / 2.0) * kPerpendicularSpacing) * m_perpDown;
        *patient = m_scene.modelToPatient(p);
        return true;
    }
    const int k = m_plane == EndoscopyReferencePanel::Axial ? m_axialIndex : m_sideIndex;
    if (k < 0)
        return false;
    // The inverse of the rule the picture was drawn with, stretch included.
    *patient = voxelToPatient(*m_scene.renderVolume, &m_scene.fusion->geometry,
                              sliceVoxel(*m_scene.renderVolume, m_plane, k, pixel));
    return true;
}

void EndoscopyReferenceSlices::dropPictures()
{
    m_axialIndex = m_sideIndex = m_overviewIndex = -1;
}
