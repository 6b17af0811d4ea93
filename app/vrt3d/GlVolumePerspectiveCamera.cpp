/*
 * Keeps a base pose and a yaw and pitch around it, and converts between view pixels, rays and
 * points in mm. basis() builds the turned axes anew from the base vectors and the two angles, and
 * rayForPixel(), project() and rayGrid() all start from it. Dragging and lookAt() change the
 * angles alone, so the window can move the base pose while the user's look is kept.
 */
#include "vrt3d/GlVolumePerspectiveCamera.h"

#include <QList>
#include <QQuaternion>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
QVector3D normalisedOr(const QVector3D& v, const QVector3D& fallback)
{
    // A vector shorter than about 0.00003 has no usable direction; normalising it could leave a
    // zero axis and break the cross products in basis().
    return v.lengthSquared() <= 1e-9f ? fallback : v.normalized();
}
} // namespace

void GlVolumePerspectiveCamera::set(bool enabled, const QVector3D& positionMm, const QVector3D& forward,
                                     const QVector3D& up, float fovDeg)
{
    m_enabled = enabled;
    m_positionMm = positionMm;
    m_baseForward = normalisedOr(forward, QVector3D(0, 0, 1));
    m_baseUp = normalisedOr(up, QVector3D(0, 1, 0));
    m_fovDeg = fovDeg;
    m_yawDeg = m_pitchDeg = 0.0f;
}

// Unlike set(), this keeps the field of view, yaw and pitch, and a direction too short to
// normalise leaves the previous base vector in place.
void GlVolumePerspectiveCamera::updatePose(const QVector3D& positionMm, const QVector3D& forward, const QVector3D& up)
{
    m_positionMm = positionMm;
    if (forward.lengthSquared() > 1e-9f)
        m_baseForward = forward.normalized();
    if (up.lengthSquared() > 1e-9f)
        m_baseUp = up.normalized();
}

void GlVolumePerspectiveCamera::resetLook()
{
    m_fovDeg = 100.0f;
    m_yawDeg = m_pitchDeg = 0.0f;
}

bool GlVolumePerspectiveCamera::lookAt(const QVector3D& targetMm)
{
    const QVector3D diff = targetMm - m_positionMm;
    if (diff.lengthSquared() < 1e-6f)
        return false;
    const QVector3D d = diff.normalized();
    const QVector3D side = QVector3D::crossProduct(m_baseForward, m_baseUp).normalized();
    // The pitch is the angle above the plane square to the base up. The inner clamp keeps a dot
    // product rounded just past 1 from making asin() return NaN; the outer one holds the look off
    // the poles, where basis() could not find a right axis.
    m_pitchDeg = std::clamp(
        float(qRadiansToDegrees(std::asin(std::clamp(double(QVector3D::dotProduct(d, m_baseUp)), -1.0, 1.0)))),
        -75.0f, 75.0f);
    // The side component is negated because a positive yaw about the base up turns the look away
    // from side. A target straight along side gives -90 degrees.
    m_yawDeg = float(qRadiansToDegrees(
        std::atan2(-double(QVector3D::dotProduct(d, side)), double(QVector3D::dotProduct(d, m_baseForward)))));
    return true;
}

void GlVolumePerspectiveCamera::setSurface(bool enabled, float isoHu, float lightRangeMm)
{
    m_surfaceMode = enabled;
    m_surfaceHu = isoHu;
    m_lightRangeMm = std::max(lightRangeMm, 1.0f);
}

void GlVolumePerspectiveCamera::zoomByWheel(int angleDelta)
{
    // The limits keep the angle well below 180 degrees, where the tangent of its half would have
    // no bound. One step in from 100 gives 92.
    m_fovDeg = std::clamp(m_fovDeg * (angleDelta > 0 ? 0.92f : 1.08f), 30.0f, 140.0f);
}

void GlVolumePerspectiveCamera::pressLook(const QPoint& pos)
{
    m_lookPressed = true;
    m_lookMoved = false;
    m_lookPressPos = m_lastLookPos = pos;
}

bool GlVolumePerspectiveCamera::dragLook(const QPoint& pos)
{
    if (!m_lookMoved) {
        const QPoint from = pos - m_lookPressPos;
        // The slack adds both axes: a move of (2, 1) is still a click, (2, 2) is a drag.
        // m_lastLookPos still holds the press position when the slack is passed, so the first step
        // includes those pixels.
        if (std::abs(from.x()) + std::abs(from.y()) < 4)
            return false;
        m_lookMoved = true;
    }
    const QPoint d = pos - m_lastLookPos;
    m_yawDeg -= 0.25f * d.x();
    m_pitchDeg = std::clamp(m_pitchDeg - 0.25f * d.y(), -75.0f, 75.0f);
    m_lastLookPos = pos;
    return true;
}

bool GlVolumePerspectiveCamera::releaseLook()
{
    m_lookPressed = false;
    return !m_lookMoved;
}

GlVolumeCameraBasis GlVolumePerspectiveCamera::basis() const
{
    const QVector3D side = QVector3D::crossProduct(m_baseForward, m_baseUp).normalized();
    // The right-hand factor acts first: the pitch about the base side, then the yaw about the base
    // up. This order keeps the right axis square to the base up, so the look does not roll.
    const QQuaternion q = QQuaternion::fromAxisAndAngle(m_baseUp, m_yawDeg)
                          * QQuaternion::fromAxisAndAngle(side, m_pitchDeg);
    GlVolumeCameraBasis b;
    b.forward = q.rotatedVector(m_baseForward).normalized();
    b.right = QVector3D::crossProduct(b.forward, m_baseUp).normalized();
    b.up = QVector3D::crossProduct(b.right, b.forward).normalized();
    return b;
}

QVector3D GlVolumePerspectiveCamera::rayForPixel(const QPoint& p, const QSize& view) const
{
    const float s = float(std::min(view.width(), view.height()));
    if (s <= 0)
        return m_baseForward;
    const GlVolumeCameraBasis b = basis();
    const float t = std::tan(qDegreesToRadians(m_fovDeg) / 2.0f);
    // Maps the centred square to -1..1 on each axis. In an 800 x 600 view x = 700 gives 1, the
    // square's right edge, and pixels beyond it give larger values. The y axis is flipped because
    // pixel rows grow downwards.
    const float x = ((p.x() - (view.width() - s) / 2.0f) / s) * 2.0f - 1.0f;
    const float y = -(((p.y() - (view.height() - s) / 2.0f) / s) * 2.0f - 1.0f);
    return (b.forward + b.right * x * t + b.up * y * t).normalized();
}

bool GlVolumePerspectiveCamera::project(const QVector3D& point, const QSize& view, QPoint* screen) const
{
    const GlVolumeCameraBasis b = basis();
    const QVector3D d = point - m_positionMm;
    const float depth = QVector3D::dotProduct(d, b.forward);
    // Points behind the camera or less than 0.5 mm ahead are refused before the division by depth,
    // and screen is left untouched.
    if (depth < 0.5f)
        return false;
    const float t = std::tan(qDegreesToRadians(m_fovDeg) / 2.0f);
    // The inverse of rayForPixel(). With a 90 degree field t is 1, so in an 800 x 600 view a point
    // 10 mm ahead and 5 mm to the right lands at x = 100 + 600 * 1.5 / 2 = 550.
    const float s = float(std::min(view.width(), view.height()));
    const float w = float(view.width()), h = float(view.height());
    *screen = QPoint(int(std::lroundf((w - s) / 2 + s * (QVector3D::dotProduct(d, b.right) / (t * depth) + 1) / 2)),
                     int(std::lroundf((h - s) / 2 + s * (1 - QVector3D::dotProduct(d, b.up) / (t * depth)) / 2)));
    return true;
}

QList<QVector3D> GlVolumePerspectiveCamera::rayGrid(int n) const
{
    QList<QVector3D> rays;
    const GlVolumeCameraBasis b = basis();
    const float t = std::tan(qDegreesToRadians(m_fovDeg) / 2.0f);
    for (int i = 0; i < n; ++i) {
        // Rays pass through the cell centres, not the edges: for n = 4 the factors of t are -0.75,
        // -0.25, 0.25 and 0.75.
        const float e = ((i + 0.5f) / n * 2.0f - 1.0f) * t;
        for (int j = 0; j < n; ++j) {
            const float f = ((j + 0.5f) / n * 2.0f - 1.0f) * t;
            QVector3D d = b.forward + b.right * f + b.up * e;
            const float len = d.length();
            if (std::abs(len - 1.0f) > 1e-5f)
                d = len <= 1e-5f ? QVector3D() : d / len;
            rays.append(d);
        }
    }
    return rays;
}
