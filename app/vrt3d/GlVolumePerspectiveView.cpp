/*
 * Ties the perspective camera to the volume and to the measurements drawn over it. Pointer events
 * go to the measurements while their mode is on and otherwise turn the look, where a click on the
 * wall asks for navigation. Picking, visibility and surface sampling share one ray march through
 * the voxels. Whatever changes the pose or the field of view must reproject the measurements, or
 * their lines and labels would stay at the old pixels.
 */
#include "vrt3d/GlVolumePerspectiveView.h"

#include "vrt3d/GlVolumeScene.h"

#include <QWidget>

#include <algorithm>

using namespace render;

GlVolumePerspectiveView::GlVolumePerspectiveView(QWidget* view, const GlVolumeScene& scene, Hooks hooks)
    : m_view(view), m_scene(scene), m_hooks(std::move(hooks))
{
    // The measurements know neither camera nor volume and reach both through these callbacks,
    // which capture this object and so must not be called after it is gone.
    m_measurements = new GlVolumeMeasurements(
        view, [this](const QPoint& p, QVector3D* hit) { return pickWall(p, hit); },
        [this](const QVector3D& point, QPoint* screen) { return projectToScreen(point, screen); });
    connect(m_measurements, &GlVolumeMeasurements::selectionChanged, this,
            &GlVolumePerspectiveView::measurementSelectionChanged);
}

void GlVolumePerspectiveView::setPerspectiveCamera(bool enabled, const QVector3D& positionMm, const QVector3D& forward,
                                                   const QVector3D& up, float fovDeg)
{
    m_camera.set(enabled, positionMm, forward, up, fovDeg);
    refreshPerspectiveMeasurements();
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::updatePerspectivePose(const QVector3D& positionMm, const QVector3D& forward,
                                                    const QVector3D& up)
{
    m_camera.updatePose(positionMm, forward, up);
    // Measurements are placed after the camera has its new pose, since their projection reads it.
    refreshPerspectiveMeasurements();
    // A pose after pose (a flight, a dragged slider) draws the smaller moving frames; the full
    // picture follows once the poses stop.
    m_hooks.poseMoving();
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::resetPerspectiveLook()
{
    m_camera.resetLook();
    refreshPerspectiveMeasurements();
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::lookAt(const QVector3D& targetMm)
{
    // lookAt() changes the camera within this test, so a target at the camera's own position ends
    // here without a new frame.
    if (!m_camera.enabled() || !m_camera.lookAt(targetMm))
        return;
    refreshPerspectiveMeasurements();
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::setSurfaceRendering(bool enabled, float isoHu, float lightRangeMm)
{
    m_camera.setSurface(enabled, isoHu, lightRangeMm);
    m_hooks.requestFrame();
}

QVector3D GlVolumePerspectiveView::perspectiveRayDirectionForPixel(const QPoint& p) const
{
    return m_camera.rayForPixel(p, m_view->size());
}

bool GlVolumePerspectiveView::rayMarchToSurface(const QVector3D& origin, const QVector3D& direction, QVector3D* hit,
                                                float maxDistanceMm) const
{
    const MprVolume* volume = m_scene.volume();
    if (!volume || !volume->isValid())
        return false;
    const MprVolume& v = *volume;
    const QVector3D dir = direction.lengthSquared() <= 1e-9f ? QVector3D(0, 0, 1) : direction.normalized();
    // Zero or less asks for the default reach: a radius of 150 mm gives 375 mm, and a tiny volume
    // still gets 10 mm.
    if (maxDistanceMm <= 0)
        maxDistanceMm = std::max(2.5f * m_scene.radiusMm(), 10.0f);
    // Two rules for a hit: in surface mode the first sample at or above the threshold, otherwise
    // the place where the preset's accumulated opacity reaches one half.
    const bool surface = m_camera.enabled() && m_camera.surfaceMode();
    const float surfaceHu = m_camera.surfaceHu();
    const TransferFunctionPreset& preset = m_scene.preset();
    bool entered = false;
    double acc = 0.0;
    // Samples lie 0.5 mm apart, so 100 mm take 200 of them, the last at 99.5 mm. A hit is given at
    // a sample, without refining between two.
    const int steps = int(2 * maxDistanceMm);
    for (int i = 0; i < steps; ++i) {
        const QVector3D p = origin + dir * (0.5f * float(i));
        // Positions in mm have their origin at the volume's centre. With 512 voxels of 0.5 mm, x =
        // 64 mm becomes 64 / 0.5 + 256 = 384.
        const double vx = p.x() / v.spacingX + v.width / 2.0;
        const double vy = p.y() / v.spacingY + v.height / 2.0;
        const double vz = p.z() / v.spacingZ + v.depth / 2.0;
        // The upper limits stop one voxel short so that trilinear sampling has a next neighbour on
        // each axis.
        const bool inside =
            vx >= 0 && vy >= 0 && vz >= 0 && vx < v.width - 1 && vy < v.height - 1 && vz < v.depth - 1;
        // An origin outside the volume is allowed: samples are skipped until the ray enters. Once
        // it leaves a box it cannot come back, so the march ends there.
        if (!inside) {
            if (entered)
                return false;
            continue;
        }
        entered = true;
        const float value = v.sampleTrilinear(vx, vy, vz);
        bool isHit = false;
        if (surface) {
            isHit = value >= surfaceHu;
        } else {
            // Opacity builds from front to back, each sample adding its share of what still shows
            // through. Two samples of 0.3 give 0.3 and then 0.51, so the second is the hit.
            acc += (1.0 - acc) * presetOpacityAt(preset, value);
            isHit = acc >= 0.5;
        }
        if (isHit) {
            if (hit)
                *hit = p;
            return true;
        }
    }
    return false;
}

QList<QVector3D> GlVolumePerspectiveView::sampleVisibleSurface(int n, float maxDistanceMm) const
{
    QList<QVector3D> points;
    if (!m_camera.enabled() || n < 2)
        return points;
    // Rays that meet no wall add nothing, so the list may be shorter than n * n and an index does
    // not tell which ray a point came from.
    for (const QVector3D& d : m_camera.rayGrid(n)) {
        QVector3D hit;
        if (rayMarchToSurface(m_camera.positionMm(), d, &hit, maxDistanceMm))
            points.append(hit);
    }
    return points;
}

bool GlVolumePerspectiveView::pickWall(const QPoint& pixel, QVector3D* hit) const
{
    // The final 0 selects the default reach of the march.
    return rayMarchToSurface(m_camera.positionMm(), perspectiveRayDirectionForPixel(pixel), hit, 0.0f);
}

bool GlVolumePerspectiveView::projectToScreen(const QVector3D& point, QPoint* screen) const
{
    if (!m_camera.project(point, m_view->size(), screen))
        return false;
    // Hidden behind the wall the ray meets first.
    const QVector3D d = point - m_camera.positionMm();
    QVector3D wall;
    // With no wall along the ray nothing hides the point, so it counts as visible.
    if (!rayMarchToSurface(m_camera.positionMm(), d, &wall, 0.0f))
        return true;
    // The 2 mm of slack let a point lying on the wall show although the march may stop a little
    // before it. A point 50 mm away is visible with the wall at 48.5 mm and hidden with it at 47
    // mm.
    return d.length() - 2.0f <= (wall - m_camera.positionMm()).length();
}

void GlVolumePerspectiveView::refreshPerspectiveMeasurements()
{
    // While the perspective camera is off, its pose says nothing about the picture, so neither the
    // signal nor the new placing happens.
    if (!m_camera.enabled())
        return;
    emit perspectiveViewChanged();
    m_measurements->reproject();
}

void GlVolumePerspectiveView::measurementsReplaced()
{
    m_measurements->reproject();
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::setMeasurementModeActive(bool active)
{
    m_measurements->setModeActive(active);
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::deleteSelectedMeasurement()
{
    // deleteSelected() reports nothing back, so the count before and after tells whether a frame
    // is needed.
    const int before = int(m_measurements->list().size());
    m_measurements->deleteSelected();
    if (int(m_measurements->list().size()) != before)
        m_hooks.requestFrame();
}

void GlVolumePerspectiveView::mousePress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos)
{
    if (button != Qt::LeftButton || (modifiers & Qt::ShiftModifier))
        return;
    if (!m_measurements->modeActive()) {
        m_camera.pressLook(pos);
        return;
    }
    m_measurements->press(pos);
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::mouseMove(const QPoint& pos)
{
    // In measurement mode the move ends here even when no gesture runs, so the look cannot turn at
    // the same time.
    if (m_measurements->modeActive()) {
        if (m_measurements->move(pos))
            m_hooks.requestFrame();
        return;
    }
    if (!m_camera.lookPressed() || !m_camera.dragLook(pos))
        return;
    refreshPerspectiveMeasurements();
    m_hooks.requestFrame();
}

void GlVolumePerspectiveView::mouseRelease(Qt::MouseButton button, const QPoint& pos)
{
    if (button != Qt::LeftButton)
        return;
    if (m_measurements->modeActive()) {
        // Ends are placed anew only after one was dragged, but a frame is drawn after every left
        // release in this mode.
        if (m_measurements->release(pos))
            refreshPerspectiveMeasurements();
        m_hooks.requestFrame();
        return;
    }
    if (!m_camera.lookPressed())
        return;
    // Only a press that stayed within the click's slack navigates, and only when the ray under the
    // release point meets a wall; otherwise no signal is sent.
    if (m_camera.releaseLook()) {
        QVector3D hit;
        if (pickWall(pos, &hit))
            emit navigateRequested(hit, m_camera.positionMm());
    }
}

void GlVolumePerspectiveView::wheel(int angleDelta)
{
    m_camera.zoomByWheel(angleDelta);
    // A new field of view shifts every projected point though the camera has not moved, so the
    // measurements are placed again.
    refreshPerspectiveMeasurements();
    m_hooks.requestFrame();
}
