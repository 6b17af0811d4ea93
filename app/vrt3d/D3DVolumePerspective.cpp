// Crops, the perspective camera and 3D distance measurements of the GPU volume view.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPolygonF>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace render;

namespace {

// A vector shorter than about 3e-5 (squared length up to 1e-9) has no usable direction, so the
// fallback comes back as it is; it must therefore already be of unit length.
QVector3D normalisedOr(const QVector3D& v, const QVector3D& fallback)
{
    return v.lengthSquared() <= 1e-9f ? fallback : v.normalized();
}

// Projects p onto the line through a and b and clamps the parameter t to the segment. With a = (0,
// 0), b = (10, 0) and p = (13, 4), t is 130 / 100, clamped to 1, so the nearest point is b and the
// distance is hypot(3, 4) = 5.
double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double len2 = ab.x() * ab.x() + ab.y() * ab.y();
    // Endpoints that coincide would make the division by len2 below meaningless; the segment then
    // counts as a point.
    if (std::sqrt(len2) < 1e-3)
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    const double t = std::clamp(((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / len2, 0.0, 1.0);
    const QPointF q = a + t * ab;
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}

} // namespace

void D3DVolumeRenderWidget::commitCropPolygon()
{
    // The outline is copied and cleared before the checks, so that no early return leaves a
    // half-used outline on the screen.
    const QList<QPoint> outline = m_cropOutline;
    m_cropOutline.clear();
    if (outline.size() < 3) {
        scheduleFrame();
        return;
    }
    if (m_cropCount >= MaxCrops) {
        emit statusMessage(QStringLiteral("Достигнут предел одновременных обрезок (%1) — сначала уберите одну кнопкой "
                                          "«Убрать обрезку».")
                               .arg(MaxCrops));
        scheduleFrame();
        return;
    }
    const Basis b = cameraBasis();
    // The picture fills a centred square of the shorter widget side, and the mask is traced in
    // that square's pixels. In an 800 x 600 widget s = 600, ox = 100 and oy = 0, so the widget
    // point (400, 300) becomes (300, 300).
    const float s = float(std::min(width(), height()));
    const int side = std::max(1, int(std::lround(s)));
    const float ox = (width() - s) / 2.0f, oy = (height() - s) / 2.0f;
    QPolygonF polygon;
    for (const QPoint& p : outline)
        polygon << QPointF(std::lround(p.x() - ox), std::lround(p.y() - oy));
    const QImage mask = VolumeCrop::maskFromOutline(polygon, side);
    // The crop keeps the camera it was traced with (axes, extent and pan), so turning or zooming
    // the view later does not change what it cuts.
    VolumeCrop crop;
    crop.forward = b.forward;
    crop.right = b.right;
    crop.up = b.up;
    crop.halfExtentMm = std::max(m_zoom, 0.1f) * m_radiusMm;
    crop.panU = m_panU;
    crop.panV = m_panV;
    crop.mask = mask;
    // The crop already takes a slot here when the signal goes out; a receiver that passed it back
    // to this widget's addCrop would fill a second one.
    addCrop(crop);
    emit cropAdded(crop);
}

// Refuses silently when the slots are full or the mask is null; the message to the user about the
// limit comes from commitCropPolygon alone.
void D3DVolumeRenderWidget::addCrop(const VolumeCrop& crop)
{
    if (m_cropCount >= MaxCrops || crop.mask.isNull())
        return;
    // m_cropCount is also the index of the first free slot, so it is raised only after the slot
    // has been filled.
    CropSlot& slot = m_crops[size_t(m_cropCount)];
    slot.direction = crop.forward;
    slot.right = crop.right;
    slot.up = crop.up;
    slot.halfExtentMm = float(crop.halfExtentMm);
    slot.panU = float(crop.panU);
    slot.panV = float(crop.panV);
    // Goes up with the next frame: a crop traced on the CPU page may come before the device exists.
    slot.pendingMask = crop.mask;
    ++m_cropCount;
    scheduleFrame();
}

void D3DVolumeRenderWidget::uploadPendingCrops()
{
    for (int i = 0; i < m_cropCount; ++i) {
        CropSlot& slot = m_crops[size_t(i)];
        if (slot.pendingMask.isNull())
            continue;
        QString error;
        if (!slot.mask.uploadCropMask(m_device.device(), slot.pendingMask, &error))
            emit statusMessage(error); // the crop then cuts nothing on this page
        // Cleared after a failed upload too: the error is then reported once and not again at the
        // next call.
        slot.pendingMask = QImage();
    }
}

// Starts a new view: the look angles return to zero, unlike in updatePerspectivePose. forward and
// up must not be parallel, since their cross product gives the sideways axis, and the field of
// view must stay below 180 degrees for the tangent of its half.
void D3DVolumeRenderWidget::setPerspectiveCamera(bool enabled, const QVector3D& positionMm, const QVector3D& forward,
                                                 const QVector3D& up, float fovDeg)
{
    m_perspectiveEnabled = enabled;
    m_cameraPosMm = positionMm;
    m_baseForward = normalisedOr(forward, QVector3D(0, 0, 1));
    m_baseUp = normalisedOr(up, QVector3D(0, 1, 0));
    m_fovDeg = fovDeg;
    m_lookYawDeg = m_lookPitchDeg = 0.0f;
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

// Moves the camera but keeps the user's look angles and field of view. A forward or up vector too
// short to have a direction leaves the former one in place.
void D3DVolumeRenderWidget::updatePerspectivePose(const QVector3D& positionMm, const QVector3D& forward,
                                                  const QVector3D& up)
{
    m_cameraPosMm = positionMm;
    if (forward.lengthSquared() > 1e-9f)
        m_baseForward = forward.normalized();
    if (up.lengthSquared() > 1e-9f)
        m_baseUp = up.normalized();
    refreshPerspectiveMeasurements();
    // A pose after pose (a flight, a dragged slider) draws the smaller moving frames; the full
    // picture follows once the poses stop.
    m_settleTimer->start(150);
    scheduleFrame();
}

void D3DVolumeRenderWidget::resetPerspectiveLook()
{
    m_fovDeg = 100.0f;
    m_lookYawDeg = m_lookPitchDeg = 0.0f;
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

// Turns only the look angles; the base axes stay. It is the inverse of perspectiveBasis, so a
// change to the order or the signs of the rotations there has to be made here as well.
void D3DVolumeRenderWidget::lookAt(const QVector3D& targetMm)
{
    if (!m_perspectiveEnabled)
        return;
    const QVector3D diff = targetMm - m_cameraPosMm;
    if (diff.lengthSquared() < 1e-6f)
        return;
    const QVector3D d = diff.normalized();
    const QVector3D side = QVector3D::crossProduct(m_baseForward, m_baseUp).normalized();
    // The inner clamp keeps rounding, such as a dot product of 1.0000001, from turning asin into
    // NaN. The outer one is the pitch limit that mouse dragging obeys too.
    m_lookPitchDeg = std::clamp(
        float(qRadiansToDegrees(std::asin(std::clamp(double(QVector3D::dotProduct(d, m_baseUp)), -1.0, 1.0)))),
        -75.0f, 75.0f);
    // A positive yaw about the up axis turns to the left, hence the minus: a target exactly to the
    // right gives atan2(-1, 0) = -90 degrees.
    m_lookYawDeg = float(qRadiansToDegrees(
        std::atan2(-double(QVector3D::dotProduct(d, side)), double(QVector3D::dotProduct(d, m_baseForward)))));
    refreshPerspectiveMeasurements();
    scheduleFrame();
}

// Besides the picture this changes what picks hit: in the perspective view rayMarchToSurface then
// stops at isoHu instead of summing the preset's opacity.
void D3DVolumeRenderWidget::setSurfaceRendering(bool enabled, float isoHu, float lightRangeMm)
{
    m_surfaceMode = enabled;
    m_surfaceHu = isoHu;
    m_lightRangeMm = std::max(lightRangeMm, 1.0f);
    scheduleFrame();
}

D3DVolumeRenderWidget::Basis D3DVolumeRenderWidget::perspectiveBasis() const
{
    const QVector3D side = QVector3D::crossProduct(m_baseForward, m_baseUp).normalized();
    // The right-hand factor acts first: pitch about the unturned sideways axis, then yaw about the
    // base up axis.
    const QQuaternion q = QQuaternion::fromAxisAndAngle(m_baseUp, m_lookYawDeg)
                          * QQuaternion::fromAxisAndAngle(side, m_lookPitchDeg);
    Basis b;
    b.forward = q.rotatedVector(m_baseForward).normalized();
    // Built from the base up vector, not the rotated one, so the horizon never rolls. The pitch
    // limit of 75 degrees keeps forward away from that vector, where this product would vanish.
    b.right = QVector3D::crossProduct(b.forward, m_baseUp).normalized();
    b.up = QVector3D::crossProduct(b.right, b.forward).normalized();
    return b;
}

QVector3D D3DVolumeRenderWidget::perspectiveViewDirection() const { return perspectiveBasis().forward; }

QVector3D D3DVolumeRenderWidget::perspectiveRayDirectionForPixel(const QPoint& p) const
{
    const float s = float(std::min(width(), height()));
    if (s <= 0)
        return m_baseForward;
    const Basis b = perspectiveBasis();
    const float t = std::tan(qDegreesToRadians(m_fovDeg) / 2.0f);
    // Maps the centred square to -1..1, with y negated because pixel rows grow downwards. In an
    // 800 x 600 widget the pixel (700, 300) gives x = 1 and y = 0, a ray half the field of view to
    // the right. Pixels beside the square give values beyond 1, which still make a ray.
    const float x = ((p.x() - (width() - s) / 2.0f) / s) * 2.0f - 1.0f;
    const float y = -(((p.y() - (height() - s) / 2.0f) / s) * 2.0f - 1.0f);
    return (b.forward + b.right * x * t + b.up * y * t).normalized();
}

// Walks the ray in steps of 0.5 mm and returns the first sample that counts as a wall, without
// refining between samples. A limit of 100 mm makes 200 samples, the last at 99.5 mm. *hit is
// written only on success, and may be null.
bool D3DVolumeRenderWidget::rayMarchToSurface(const QVector3D& origin, const QVector3D& direction, QVector3D* hit,
                                              float maxDistanceMm) const
{
    if (!m_volume || !m_volume->isValid())
        return false;
    const MprVolume& v = *m_volume;
    const QVector3D dir = normalisedOr(direction, QVector3D(0, 0, 1));
    if (maxDistanceMm <= 0)
        maxDistanceMm = std::max(2.5f * m_radiusMm, 10.0f);
    bool entered = false;
    double acc = 0.0;
    const int steps = int(2 * maxDistanceMm);
    for (int i = 0; i < steps; ++i) {
        const QVector3D p = origin + dir * (0.5f * float(i));
        // Positions are in mm from the centre of the volume, voxel coordinates from its corner:
        // with 512 voxels of 0.5 mm, x = -128 mm is voxel 0.
        const double vx = p.x() / v.spacingX + v.width / 2.0;
        const double vy = p.y() / v.spacingY + v.height / 2.0;
        const double vz = p.z() / v.spacingZ + v.depth / 2.0;
        // The upper limit is one voxel short of the size, so that the next voxel on each axis
        // exists for the interpolation.
        const bool inside =
            vx >= 0 && vy >= 0 && vz >= 0 && vx < v.width - 1 && vy < v.height - 1 && vz < v.depth - 1;
        // The camera may stand outside the volume, so samples before the entry are skipped. A
        // straight ray cannot come back into a box it has left, so the search ends there.
        if (!inside) {
            if (entered)
                return false;
            continue;
        }
        entered = true;
        const float value = v.sampleTrilinear(vx, vy, vz);
        bool isHit = false;
        if (m_perspectiveEnabled && m_surfaceMode) {
            isHit = value >= m_surfaceHu;
        } else {
            // Front-to-back compositing: each sample adds its opacity to the part still
            // transparent. Two samples of 0.3 give 0.3 and then 0.51, so the second one is the
            // hit.
            acc += (1.0 - acc) * presetOpacityAt(m_currentPreset, value);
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

// Casts n x n rays through the centres of equal cells of the view square; for n = 4 they lie at
// -0.75, -0.25, 0.25 and 0.75 of the half-width. Rays that hit nothing are left out, so the list
// can be shorter than n * n and an index does not tell the cell.
QList<QVector3D> D3DVolumeRenderWidget::sampleVisibleSurface(int n, float maxDistanceMm) const
{
    QList<QVector3D> points;
    if (!m_perspectiveEnabled || n < 2)
        return points;
    const Basis b = perspectiveBasis();
    const float t = std::tan(qDegreesToRadians(m_fovDeg) / 2.0f);
    for (int i = 0; i < n; ++i) {
        const float e = ((i + 0.5f) / n * 2.0f - 1.0f) * t;
        for (int j = 0; j < n; ++j) {
            const float f = ((j + 0.5f) / n * 2.0f - 1.0f) * t;
            QVector3D d = b.forward + b.right * f + b.up * e;
            const float len = d.length();
            if (std::abs(len - 1.0f) > 1e-5f)
                d = len <= 1e-5f ? QVector3D() : d / len;
            QVector3D hit;
            if (rayMarchToSurface(m_cameraPosMm, d, &hit, maxDistanceMm))
                points.append(hit);
        }
    }
    return points;
}

// The inverse of perspectiveRayDirectionForPixel, followed by a test for a wall in between.
// *screen is also written when the point turns out to be hidden, so it counts only if the result
// is true.
bool D3DVolumeRenderWidget::projectToScreen(const QVector3D& point, QPoint* screen) const
{
    const Basis b = perspectiveBasis();
    const QVector3D d = point - m_cameraPosMm;
    // Depth runs along the view axis, not along the ray. Points behind the camera or nearer than
    // 0.5 mm are refused before the division by depth.
    const float depth = QVector3D::dotProduct(d, b.forward);
    if (depth < 0.5f)
        return false;
    const float t = std::tan(qDegreesToRadians(m_fovDeg) / 2.0f);
    const float s = float(std::min(width(), height()));
    *screen = QPoint(int(std::lroundf((width() - s) / 2 + s * (QVector3D::dotProduct(d, b.right) / (t * depth) + 1) / 2)),
                     int(std::lroundf((height() - s) / 2 + s * (1 - QVector3D::dotProduct(d, b.up) / (t * depth)) / 2)));
    QVector3D wall;
    if (!rayMarchToSurface(m_cameraPosMm, d, &wall, 0.0f))
        return true;
    // Measured points lie on the wall themselves, and the march finds it only to within its step;
    // without the 2 mm of slack they could hide themselves. A point at 50 mm shows with the wall
    // at 48.5 mm, but not with it at 40 mm.
    return d.length() - 2.0f <= (wall - m_cameraPosMm).length();
}

// Has to run after every change of the pose or the look angles: hit tests and labels use the
// stored screen points, not the 3D ones.
void D3DVolumeRenderWidget::refreshPerspectiveMeasurements()
{
    if (!m_perspectiveEnabled)
        return;
    emit perspectiveViewChanged();
    for (int i = 0; i < m_measurements.size(); ++i) {
        // The dragged endpoint follows the mouse on the screen only; projecting its old 3D point
        // would pull it back.
        if (i == m_draggedMeasurement)
            continue;
        Measurement& m = m_measurements[i];
        QPoint a, b;
        if (projectToScreen(m.a, &a) && projectToScreen(m.b, &b)) {
            m.screenA = a;
            m.screenB = b;
            m.visible = true;
            updateMeasurementLabel(m);
        } else {
            m.visible = false;
            if (m.label)
                m.label->hide();
        }
    }
}

// Endpoints of all measurements are tried before any line, so a handle can be grabbed even where
// another line crosses it. *endpoint is left untouched when a line is hit.
int D3DVolumeRenderWidget::hitTestMeasurements(const QPointF& point, bool* onHandle, int* endpoint) const
{
    for (int i = 0; i < m_measurements.size(); ++i) {
        const Measurement& m = m_measurements[i];
        if (!m.visible)
            continue;
        for (int e = 0; e < 2; ++e) {
            const QPoint s = e == 0 ? m.screenA : m.screenB;
            if (std::hypot(point.x() - s.x(), point.y() - s.y()) <= 10.0) {
                *onHandle = true;
                *endpoint = e;
                return i;
            }
        }
    }
    for (int i = 0; i < m_measurements.size(); ++i) {
        const Measurement& m = m_measurements[i];
        if (m.visible && distanceToSegment(point, m.screenA, m.screenB) <= 6.0) {
            *onHandle = false;
            return i;
        }
    }
    return -1;
}

void D3DVolumeRenderWidget::updateMeasurementLabel(Measurement& m)
{
    if (!m.label) {
        // A native child, so that it shows above the GL surface.
        m.label = new QLabel(this);
        // Without this the label would swallow presses meant for the view or the handle beneath
        // it.
        m.label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m.label->setAttribute(Qt::WA_NativeWindow);
    }
    m.label->setText(QStringLiteral("%1 мм").arg((m.b - m.a).length(), 0, 'f', 1));
    m.label->adjustSize();
    m.label->move(int(std::lround((m.screenA.x() + m.screenB.x()) / 2.0)) + 6,
                  int(std::lround((m.screenA.y() + m.screenB.y()) / 2.0)) + 6);
    m.label->show();
    m.label->raise();
}

// The style goes by index, so this has to be called after m_selectedMeasurement changes or a label
// is created.
void D3DVolumeRenderWidget::refreshMeasurementLabelStyles()
{
    for (int i = 0; i < m_measurements.size(); ++i)
        if (QLabel* l = m_measurements[i].label)
            l->setStyleSheet(i == m_selectedMeasurement
                                 ? QStringLiteral("color: white; background-color: rgba(230,70,60,220); padding: 1px "
                                                  "4px; border: 1px solid white; border-radius: 3px;")
                                 : QStringLiteral("color: black; background-color: rgba(255,235,60,220); padding: 1px "
                                                  "4px; border-radius: 3px;"));
}

void D3DVolumeRenderWidget::setMeasurementModeActive(bool active)
{
    m_measurementModeActive = active;
    m_creatingMeasurement = false;
    m_draggedMeasurement = -1;
    scheduleFrame();
}

void D3DVolumeRenderWidget::deleteSelectedMeasurement()
{
    if (m_selectedMeasurement < 0 || m_selectedMeasurement >= m_measurements.size())
        return;
    // The label is deleted first, while the entry still holds the pointer to it. The indices
    // behind the entry shift on removal, so the selection is dropped rather than kept.
    delete m_measurements[m_selectedMeasurement].label;
    m_measurements.removeAt(m_selectedMeasurement);
    m_selectedMeasurement = -1;
    emit measurementSelectionChanged(false);
    scheduleFrame();
}

double D3DVolumeRenderWidget::selectedMeasurementLengthMm() const
{
    if (m_selectedMeasurement < 0 || m_selectedMeasurement >= m_measurements.size())
        return 0.0;
    const Measurement& m = m_measurements[m_selectedMeasurement];
    return (m.b - m.a).length();
}

// Returns true when the press is consumed; other buttons and Shift with the left button are left
// to the caller.
bool D3DVolumeRenderWidget::perspectiveMousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || (event->modifiers() & Qt::ShiftModifier))
        return false;
    const QPoint pos = event->position().toPoint();
    if (!m_measurementModeActive) {
        m_lookPressed = true;
        m_lookMoved = false;
        m_lookPressPos = m_lastLookPos = pos;
        return true;
    }
    bool onHandle = false;
    int endpoint = 0;
    const int i = hitTestMeasurements(pos, &onHandle, &endpoint);
    if (i >= 0) {
        if (onHandle) {
            m_draggedMeasurement = i;
            m_draggedEndpoint = endpoint;
            // Already selected: the drag starts without a second selection signal.
            if (i == m_selectedMeasurement) {
                scheduleFrame();
                return true;
            }
        }
        m_selectedMeasurement = i;
        refreshMeasurementLabelStyles();
        emit measurementSelectionChanged(true);
        scheduleFrame();
        return true;
    }
    QVector3D hit;
    // A new measurement starts only where the ray meets a wall, and is added to the list on
    // release. A press on empty space still clears the selection below.
    if (rayMarchToSurface(m_cameraPosMm, perspectiveRayDirectionForPixel(pos), &hit, 0.0f)) {
        m_creatingMeasurement = true;
        m_pressScreen = m_currentScreen = pos;
        m_pressHitMm = hit;
    }
    if (m_selectedMeasurement >= 0) {
        m_selectedMeasurement = -1;
        refreshMeasurementLabelStyles();
        emit measurementSelectionChanged(false);
    }
    scheduleFrame();
    return true;
}

bool D3DVolumeRenderWidget::perspectiveMouseMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_measurementModeActive) {
        // Only screen points move during a drag; the ray march for the 3D point waits for the
        // release.
        if (m_creatingMeasurement)
            m_currentScreen = pos;
        else if (m_draggedMeasurement >= 0 && m_draggedMeasurement < m_measurements.size())
            (m_draggedEndpoint == 0 ? m_measurements[m_draggedMeasurement].screenA
                                    : m_measurements[m_draggedMeasurement].screenB) = pos;
        else
            return false;
        scheduleFrame();
        return true;
    }
    if (!m_lookPressed)
        return false;
    if (!m_lookMoved) {
        const QPoint from = pos - m_lookPressPos;
        // Up to 3 pixels of jitter still count as a click, which perspectiveMouseRelease turns
        // into navigation.
        if (std::abs(from.x()) + std::abs(from.y()) < 4)
            return true;
        m_lookMoved = true;
    }
    // m_lastLookPos is still the press position at the first real move, so the pixels spent on the
    // threshold are not lost. At 0.25 degrees a pixel, 40 pixels to the right turn the view 10
    // degrees right.
    const QPoint d = pos - m_lastLookPos;
    m_lookYawDeg -= 0.25f * d.x();
    m_lookPitchDeg = std::clamp(m_lookPitchDeg - 0.25f * d.y(), -75.0f, 75.0f);
    m_lastLookPos = pos;
    refreshPerspectiveMeasurements();
    scheduleFrame();
    return true;
}

bool D3DVolumeRenderWidget::perspectiveMouseRelease(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const QPoint pos = event->position().toPoint();
    if (m_measurementModeActive) {
        if (m_draggedMeasurement >= 0 && m_draggedMeasurement < m_measurements.size()) {
            Measurement& m = m_measurements[m_draggedMeasurement];
            const QPoint screen = m_draggedEndpoint == 0 ? m.screenA : m.screenB;
            QVector3D hit;
            // If the ray misses, the old 3D point stays, and the refresh below puts the handle
            // back on it.
            if (rayMarchToSurface(m_cameraPosMm, perspectiveRayDirectionForPixel(screen), &hit, 0.0f)) {
                (m_draggedEndpoint == 0 ? m.a : m.b) = hit;
                updateMeasurementLabel(m);
                refreshMeasurementLabelStyles();
            }
            // Reset before the refresh, which skips the measurement being dragged.
            m_draggedMeasurement = -1;
            refreshPerspectiveMeasurements();
            scheduleFrame();
            return true;
        }
        if (m_creatingMeasurement) {
            m_creatingMeasurement = false;
            QVector3D hit;
            if (rayMarchToSurface(m_cameraPosMm, perspectiveRayDirectionForPixel(pos), &hit, 0.0f)) {
                m_measurements.append(Measurement{m_pressScreen, pos, m_pressHitMm, hit, true, nullptr});
                updateMeasurementLabel(m_measurements.last());
                m_selectedMeasurement = int(m_measurements.size()) - 1;
                refreshMeasurementLabelStyles();
                emit measurementSelectionChanged(true);
            }
            scheduleFrame();
        }
        return true;
    }
    if (!m_lookPressed)
        return false;
    m_lookPressed = false;
    // A press that never became a look is a click: the wall point under it is offered as a target,
    // together with the present camera position.
    if (!m_lookMoved) {
        QVector3D hit;
        if (rayMarchToSurface(m_cameraPosMm, perspectiveRayDirectionForPixel(pos), &hit, 0.0f))
            emit navigateRequested(hit, m_cameraPosMm);
    }
    return true;
}
