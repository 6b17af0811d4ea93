// The OpenGL volume view's cameras, crops and measurements as the pointer and the windows drive
// them, and the picks into the volume they need.
#include "vrt3d/GlVolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"

#include <QMouseEvent>
#include <QPolygonF>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace render;

// Returns the orbit camera and the volume rendering window to their defaults, and leaves crops and
// the camera inside the volume alone.
void GlVolumeRenderWidget::resetView()
{
    m_orbit.reset();
    resetVrtWindow();
    scheduleFrame();
}

void GlVolumeRenderWidget::resetVrtWindow()
{
    m_scene.resetVrtWindow();
}

void GlVolumeRenderWidget::setViewPreset(VolumeViewPreset preset)
{
    m_orbit.setViewPreset(preset);
    scheduleFrame();
}

void GlVolumeRenderWidget::setRotationMode(GlRotationMode mode)
{
    m_orbit.setRotationMode(mode);
    scheduleFrame();
}

void GlVolumeRenderWidget::setCameraState(const VolumeCameraState& state)
{
    m_orbit.setState(state);
    scheduleFrame();
}

VolumeCameraState GlVolumeRenderWidget::cameraState() const { return m_orbit.state(); }

void GlVolumeRenderWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_orientationCube->placeInCorner(true, 8);
    // Screen positions of the measurements depend on the widget's size, so they are computed
    // again. With the orbit camera in use this call returns at once.
    refreshPerspectiveMeasurements();
    if (m_deviceReady) {
        m_device.resize(width(), height());
        scheduleFrame();
    }
}

// The order of the tests decides who gets the press: the camera inside the volume first, then a
// crop outline for the left button, then windowing for the middle button. What remains goes to the
// orbit camera.
void GlVolumeRenderWidget::mousePressEvent(QMouseEvent* event)
{
    if (m_perspective.enabled()) {
        perspectiveMousePress(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_crops.drawingActive()) {
        m_crops.beginOutline(pos);
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        m_windowing = true;
        m_lastWindowingPos = pos;
        return;
    }
    m_orbit.press(event->button(), event->modifiers(), pos, size());
}

// An outline in progress takes the move before the orbit camera can, so tracing never turns the
// volume. Windowing comes last, when the orbit camera reports no drag.
void GlVolumeRenderWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_perspective.enabled()) {
        perspectiveMouseMove(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (m_crops.outlineInProgress()) {
        m_crops.extendOutline(pos);
        scheduleFrame();
        return;
    }
    if (!m_orbit.drag(pos, size())) {
        if (!m_windowing)
            return;
        // The scene gets the distance since the previous move, not since the press, so the last
        // position has to advance with every step.
        m_scene.dragWindow(pos - m_lastWindowingPos);
        m_lastWindowingPos = pos;
    }
    scheduleFrame();
}

void GlVolumeRenderWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_perspective.enabled()) {
        perspectiveMouseRelease(event);
        return;
    }
    // Tested before the orbit release below, because this left press started an outline and not a
    // camera drag.
    if (event->button() == Qt::LeftButton && m_crops.outlineInProgress()) {
        commitCropPolygon();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        // Cleared before the frame is asked for, so that the frame already counts windowing as
        // over.
        m_windowing = false;
        scheduleFrame();
    } else if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        const bool settled = m_orbit.release(event->button());
        scheduleFrame();
        if (settled)
            emit cameraSettled();
    }
}

void GlVolumeRenderWidget::wheelEvent(QWheelEvent* event)
{
    if (m_perspective.enabled()) {
        m_perspective.zoomByWheel(event->angleDelta().y());
        refreshPerspectiveMeasurements();
        scheduleFrame();
        return;
    }
    // A wheel has no release event to mark its end, so the settle timer does: each step restarts
    // the 150 ms, and the timeout emits cameraSettled() and asks for the full frame.
    m_orbit.wheel(event->angleDelta().y());
    scheduleFrame();
    m_settleTimer->start(150);
}

// ---- Crops --------------------------------------------------------------------------------------

void GlVolumeRenderWidget::setCropDrawingActive(bool active)
{
    m_crops.setDrawingActive(active);
}

void GlVolumeRenderWidget::undoLastCrop()
{
    if (m_crops.undoLast())
        scheduleFrame();
}

void GlVolumeRenderWidget::clearCrop()
{
    m_device.makeCurrent();
    m_crops.clear();
    scheduleFrame();
}

void GlVolumeRenderWidget::addCrop(const VolumeCrop& crop)
{
    if (m_crops.add(crop))
        scheduleFrame();
}

// Turns the traced outline into a crop. The crop stores the camera's axes, pan and extent next to
// the mask, so it goes on cutting the same part of the volume after the camera has turned.
void GlVolumeRenderWidget::commitCropPolygon()
{
    const QList<QPoint> outline = m_crops.takeOutline();
    // Fewer than three points enclose no area. A frame is still asked for, because the traced line
    // was on the screen.
    if (outline.size() < 3) {
        scheduleFrame();
        return;
    }
    // Checked before the mask is made: at the limit the user is told why nothing was cut, and
    // cropAdded() is not emitted.
    if (m_crops.count() >= MaxCrops) {
        emit statusMessage(QStringLiteral("Достигнут предел одновременных обрезок (%1) — сначала уберите одну кнопкой "
                                          "«Убрать обрезку».")
                               .arg(MaxCrops));
        scheduleFrame();
        return;
    }
    const GlVolumeCameraBasis b = m_orbit.basis();
    // The mask covers the centred square whose side is the shorter edge of the widget, and the
    // outline is moved into its coordinates. In an 800 x 600 widget s is 600, ox is 100 and oy is
    // 0, so the point (150, 40) becomes (50, 40). Points left of the square or above it become
    // negative.
    const float s = float(std::min(width(), height()));
    const int side = std::max(1, int(std::lround(s)));
    const float ox = (width() - s) / 2.0f, oy = (height() - s) / 2.0f;
    QPolygonF polygon;
    for (const QPoint& p : outline)
        polygon << QPointF(std::lround(p.x() - ox), std::lround(p.y() - oy));
    VolumeCrop crop;
    crop.forward = b.forward;
    crop.right = b.right;
    crop.up = b.up;
    // Half the side of the square in millimetres. With a radius of 200 mm a zoom of 0.5 gives 100
    // mm; a zoom of 0.05 is raised to 0.1 and gives 20 mm, so the extent cannot shrink to zero
    // with the zoom.
    crop.halfExtentMm = std::max(m_orbit.zoom(), 0.1f) * m_scene.radiusMm();
    crop.panU = m_orbit.panU();
    crop.panV = m_orbit.panV();
    crop.mask = VolumeCrop::maskFromOutline(polygon, side);
    addCrop(crop);
    emit cropAdded(crop);
}

// ---- Perspective camera -------------------------------------------------------------------------

void GlVolumeRenderWidget::setPerspectiveCamera(bool enabled, const QVector3D& positionMm, const QVector3D& forward,
                                                 const QVector3D& up, float fovDeg)
{
    // The camera is set first, since the refresh projects through it and does nothing if it has
    // just been switched off.
    m_perspective.set(enabled, positionMm, forward, up, fovDeg);
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

void GlVolumeRenderWidget::updatePerspectivePose(const QVector3D& positionMm, const QVector3D& forward,
                                                  const QVector3D& up)
{
    m_perspective.updatePose(positionMm, forward, up);
    refreshPerspectiveMeasurements();
    // A pose after pose (a flight, a dragged slider) draws the smaller moving frames; the full
    // picture follows once the poses stop.
    m_settleTimer->start(150);
    scheduleFrame();
}

void GlVolumeRenderWidget::resetPerspectiveLook()
{
    m_perspective.resetLook();
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

// No frame is asked for when this camera is off or does not take the target.
void GlVolumeRenderWidget::lookAt(const QVector3D& targetMm)
{
    if (!m_perspective.enabled() || !m_perspective.lookAt(targetMm))
        return;
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

void GlVolumeRenderWidget::setSurfaceRendering(bool enabled, float isoHu, float lightRangeMm)
{
    // The same threshold serves the picture and rayMarchToSurface(), so a pick meets the wall that
    // is drawn.
    m_perspective.setSurface(enabled, isoHu, lightRangeMm);
    scheduleFrame();
}

QVector3D GlVolumeRenderWidget::perspectiveViewDirection() const { return m_perspective.basis().forward; }

QVector3D GlVolumeRenderWidget::perspectiveRayDirectionForPixel(const QPoint& p) const
{
    return m_perspective.rayForPixel(p, size());
}

// Walks the ray in steps of 0.5 mm and returns the first sample that counts as wall. The hit is
// that sample itself, not interpolated, so it can lie up to one step behind the true surface. On
// false, hit is left untouched; it may also be null if only the answer matters.
bool GlVolumeRenderWidget::rayMarchToSurface(const QVector3D& origin, const QVector3D& direction, QVector3D* hit,
                                              float maxDistanceMm) const
{
    const MprVolume* volume = m_scene.volume();
    if (!volume || !volume->isValid())
        return false;
    const MprVolume& v = *volume;
    // A direction of almost no length cannot be normalised, so the z axis stands in for it.
    const QVector3D dir = direction.lengthSquared() <= 1e-9f ? QVector3D(0, 0, 1) : direction.normalized();
    if (maxDistanceMm <= 0)
        maxDistanceMm = std::max(2.5f * m_scene.radiusMm(), 10.0f);
    const bool surface = m_perspective.enabled() && m_perspective.surfaceMode();
    const float surfaceHu = m_perspective.surfaceHu();
    const TransferFunctionPreset& preset = m_scene.preset();
    bool entered = false;
    double acc = 0.0;
    // Two samples per millimetre: a reach of 100 mm gives 200 steps, the last one at 99.5 mm.
    const int steps = int(2 * maxDistanceMm);
    for (int i = 0; i < steps; ++i) {
        const QVector3D p = origin + dir * (0.5f * float(i));
        // Millimetres are measured from the centre of the volume, voxels from its corner. With a
        // spacing of 0.5 and a width of 512, x = 10 mm becomes 20 + 256 = 276.
        const double vx = p.x() / v.spacingX + v.width / 2.0;
        const double vy = p.y() / v.spacingY + v.height / 2.0;
        const double vz = p.z() / v.spacingZ + v.depth / 2.0;
        // The upper bound is one voxel short of the size, because trilinear sampling also reads
        // the next voxel along each axis.
        const bool inside =
            vx >= 0 && vy >= 0 && vz >= 0 && vx < v.width - 1 && vy < v.height - 1 && vz < v.depth - 1;
        // The ray may start outside and is followed until it enters. Once it has left the box it
        // cannot come back into it, so the walk ends there.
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
            // Front-to-back accumulation: each sample adds its opacity to the share still
            // transparent. Two samples of 0.3 give 0.3 and then 0.3 + 0.7 * 0.3 = 0.51, so the
            // second one is the hit.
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

QList<QVector3D> GlVolumeRenderWidget::sampleVisibleSurface(int n, float maxDistanceMm) const
{
    QList<QVector3D> points;
    if (!m_perspective.enabled() || n < 2)
        return points;
    for (const QVector3D& d : m_perspective.rayGrid(n)) {
        QVector3D hit;
        // Rays that meet no wall within the distance add nothing, so the list can be shorter than
        // the grid and a point's index does not tell which ray it came from.
        if (rayMarchToSurface(m_perspective.positionMm(), d, &hit, maxDistanceMm))
            points.append(hit);
    }
    return points;
}

bool GlVolumeRenderWidget::pickWall(const QPoint& pixel, QVector3D* hit) const
{
    // A distance of 0 selects the default reach of rayMarchToSurface(), 2.5 radii and at least 10
    // mm.
    return rayMarchToSurface(m_perspective.positionMm(), perspectiveRayDirectionForPixel(pixel), hit, 0.0f);
}

bool GlVolumeRenderWidget::projectToScreen(const QVector3D& point, QPoint* screen) const
{
    if (!m_perspective.project(point, size(), screen))
        return false;
    // Hidden behind the wall the ray meets first.
    const QVector3D d = point - m_perspective.positionMm();
    QVector3D wall;
    // With no wall along the ray nothing can hide the point, so it counts as visible.
    if (!rayMarchToSurface(m_perspective.positionMm(), d, &wall, 0.0f))
        return true;
    // Measured points lie on the wall themselves, and the march may stop slightly before them,
    // hence the 2 mm of tolerance. A point at 50 mm is visible with the wall at 49.5 mm (48 <=
    // 49.5) and hidden with the wall at 40 mm.
    return d.length() - 2.0f <= (wall - m_perspective.positionMm()).length();
}

// To be called after any change of this camera or of the widget's size. It tells listeners of the
// new view and reprojects the measurements but asks for no frame; that is left to the caller.
void GlVolumeRenderWidget::refreshPerspectiveMeasurements()
{
    if (!m_perspective.enabled())
        return;
    emit perspectiveViewChanged();
    m_measurements->reproject();
}

// ---- Measurements -------------------------------------------------------------------------------

void GlVolumeRenderWidget::setMeasurementModeActive(bool active)
{
    m_measurements->setModeActive(active);
    scheduleFrame();
}

void GlVolumeRenderWidget::deleteSelectedMeasurement()
{
    // The size of the list shows whether anything was deleted; with nothing selected no frame is
    // needed.
    const int before = int(m_measurements->list().size());
    m_measurements->deleteSelected();
    if (int(m_measurements->list().size()) != before)
        scheduleFrame();
}

double GlVolumeRenderWidget::selectedMeasurementLengthMm() const { return m_measurements->selectedLengthMm(); }

void GlVolumeRenderWidget::perspectiveMousePress(QMouseEvent* event)
{
    // Only a plain left press starts a gesture here; with Shift held, or with another button, it
    // is ignored.
    if (event->button() != Qt::LeftButton || (event->modifiers() & Qt::ShiftModifier))
        return;
    const QPoint pos = event->position().toPoint();
    if (!m_measurements->modeActive()) {
        m_perspective.pressLook(pos);
        return;
    }
    m_measurements->press(pos);
    scheduleFrame();
}

void GlVolumeRenderWidget::perspectiveMouseMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_measurements->modeActive()) {
        // Mouse tracking is on, so moves arrive without a button held too. A frame is asked for
        // only when the measurements report a change.
        if (m_measurements->move(pos))
            scheduleFrame();
        return;
    }
    // lookPressed() keeps plain hovering from turning the view, and a drag that changes nothing
    // costs no frame.
    if (!m_perspective.lookPressed() || !m_perspective.dragLook(pos))
        return;
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

void GlVolumeRenderWidget::perspectiveMouseRelease(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    if (m_measurements->modeActive()) {
        // Positions are projected again only if the release changed something, while the frame is
        // asked for either way.
        if (m_measurements->release(pos))
            refreshPerspectiveMeasurements();
        scheduleFrame();
        return;
    }
    // The press may not have started a look, for example because Shift was held; such a release
    // must not count as a click.
    if (!m_perspective.lookPressed())
        return;
    // A true result marks a click rather than a drag. The camera does not move here: the wall
    // point and the present position go out with the signal, and the receiver decides on the
    // flight. A click that meets no wall does nothing.
    if (m_perspective.releaseLook()) {
        QVector3D hit;
        if (pickWall(pos, &hit))
            emit navigateRequested(hit, m_perspective.positionMm());
    }
}
