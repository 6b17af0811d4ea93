#include "vrt3d/EndoscopyReferenceSlices.h"

#include "services/jobs.h"

#include <algorithm>
#include <cmath>

using namespace render;
using namespace analysis;

namespace {

constexpr int kPerpendicularSize = 256;
constexpr double kPerpendicularSpacing = 0.35;

} // namespace

EndoscopyReferenceSlices::EndoscopyReferenceSlices(const EndoscopyScene& scene, EndoscopyReferencePanel* panel)
    : m_scene(scene),
      m_panel(panel),
      m_sliceCuts(std::make_unique<jobs::Latest<QImage>>(this)),
      m_overviewCuts(std::make_unique<jobs::Latest<QImage>>(this))
{
}

EndoscopyReferenceSlices::~EndoscopyReferenceSlices() = default;

void EndoscopyReferenceSlices::cutSlice(int plane, int index)
{
    if (plane == m_wantedPlane && index == m_wantedIndex)
        return; // on its way; it shows with the newest marker
    m_wantedPlane = plane;
    m_wantedIndex = index;
    // The job holds its own share of the volume: a cleansing swap meanwhile frees nothing it reads.
    m_sliceCuts->submit(
        [volume = m_scene.renderVolume, plane, index, c = m_scene.windowCenter, w = m_scene.windowWidth] {
            switch (plane) {
            case EndoscopyReferencePanel::Coronal:
                return volume->coronalSlice(index, c, w);
            case EndoscopyReferencePanel::Sagittal:
                return volume->sagittalSlice(index, c, w);
            default:
                return volume->axialSlice(index, c, w);
            }
        },
        [this, plane, index](QImage image) {
            m_wantedPlane = m_wantedIndex = -1;
            showSlice(plane, index, image);
        });
}

void EndoscopyReferenceSlices::showSlice(int plane, int index, const QImage& image)
{
    const bool axial = plane == EndoscopyReferencePanel::Axial;
    (axial ? m_axialImage : m_sideImage) = image;
    (axial ? m_axialIndex : m_sideIndex) = index;
    if (m_withMarker)
        m_panel->setCameraMarker(image, m_markerPos, m_markerTip);
    else
        m_panel->setSliceImage(image);
}

void EndoscopyReferenceSlices::cancelSlice()
{
    m_sliceCuts->cancel();
    m_wantedPlane = m_wantedIndex = -1;
}

void EndoscopyReferenceSlices::showCamera(int index, const EndoscopyPathSample& s, const QList<QPointF>& overviewPath)
{
    m_manualIndex = -1;
    if (!m_scene.hasDimensions() || !m_panel)
        return;
    const MprVolume& v = *m_scene.renderVolume;
    const QVector3D look = s.position + 15.0f * s.forward;
    const QVector3D vox = modelToVoxel(v, s.position);
    if (m_plane == EndoscopyReferencePanel::PerpendicularToPath) {
        const Perpendicular cut{s.position, QVector3D::crossProduct(s.forward, s.up).normalized(), -s.up};
        const QVector3D corner(float(v.width * v.spacingX / 2), float(v.height * v.spacingY / 2),
                               float(v.depth * v.spacingZ / 2));
        m_wantedPlane = m_wantedIndex = -1;
        m_sliceCuts->submit(
            [volume = m_scene.renderVolume, cut, corner, c = m_scene.windowCenter, w = m_scene.windowWidth] {
                return volume->obliqueSlice(cut.centre + corner, cut.right, cut.down, kPerpendicularSize,
                                            kPerpendicularSpacing, c, w);
            },
            [this, cut](QImage image) {
                m_perpendicular = cut;
                m_sideIndex = -1;
                const QPointF centre(kPerpendicularSize / 2.0, kPerpendicularSize / 2.0);
                m_panel->setCameraMarker(image, centre, centre);
            });
    } else {
        int k = 0;
        if (m_plane == EndoscopyReferencePanel::Axial)
            k = std::clamp(int(std::lround(vox.z())), 0, v.depth - 1);
        else if (m_plane == EndoscopyReferencePanel::Coronal)
            k = std::clamp(int(std::lround(vox.y())), 0, v.height - 1);
        else
            k = std::clamp(int(std::lround(vox.x())), 0, v.width - 1);
        m_withMarker = true;
        m_markerPos = slicePixel(v, m_plane, s.position);
        m_markerTip = slicePixel(v, m_plane, look);
        const bool axial = m_plane == EndoscopyReferencePanel::Axial;
        const QImage& cached = axial ? m_axialImage : m_sideImage;
        if (k == (axial ? m_axialIndex : m_sideIndex) && !cached.isNull()) {
            cancelSlice(); // an older cut on its way must not replace it
            m_panel->setCameraMarker(cached, m_markerPos, m_markerTip);
        } else {
            cutSlice(m_plane, k);
        }
    }
    m_overviewOverride = -1;
    showOverview(std::clamp(int(std::lround(vox.y())), 0, v.height - 1));
    if (index < overviewPath.size())
        m_panel->setOverviewMarker(index, overviewPath[index], slicePixel(v, PlaneCoronal, look));
}

void EndoscopyReferenceSlices::showOverview(int index)
{
    if (!m_scene.hasDimensions())
        return;
    index = std::clamp(index, 0, m_scene.renderVolume->height - 1);
    if (index == m_overviewIndex && !m_overviewImage.isNull()) {
        m_overviewCuts->cancel();
        m_overviewWanted = -1;
        return;
    }
    if (index == m_overviewWanted)
        return;
    m_overviewWanted = index;
    m_overviewCuts->submit(
        [volume = m_scene.renderVolume, index, c = m_scene.windowCenter, w = m_scene.windowWidth] {
            return volume->coronalSlice(index, c, w);
        },
        [this, index](QImage image) {
            m_overviewWanted = -1;
            m_overviewImage = image;
            m_overviewIndex = index;
            m_panel->setOverviewImage(m_overviewImage);
        });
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
    const int current = m_manualIndex >= 0 ? m_manualIndex : axial ? m_axialIndex : m_sideIndex;
    if (current < 0)
        return;
    const int next = std::clamp(current + delta, 0, limit);
    if (next == m_manualIndex)
        return;
    m_manualIndex = next;
    m_withMarker = false;
    cutSlice(m_plane, next);
}

bool EndoscopyReferenceSlices::setPlane(int plane)
{
    if (plane == m_plane)
        return false;
    cancelSlice();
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
        const Perpendicular& p = m_perpendicular;
        const QVector3D point = p.centre + float((pixel.x() - kPerpendicularSize / 2.0) * kPerpendicularSpacing) * p.right
                                + float((pixel.y() - kPerpendicularSize / 2.0) * kPerpendicularSpacing) * p.down;
        *patient = m_scene.modelToPatient(point);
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
    // A cut on its way shows the old window or volume: it is dropped with the rest.
    cancelSlice();
    m_overviewCuts->cancel();
    m_axialIndex = m_sideIndex = m_overviewIndex = m_overviewWanted = -1;
}
