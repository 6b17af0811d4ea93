/*
 * Turns pointer drags and wheel steps into a rotation, a zoom factor and a pan offset. press()
 * picks the kind of drag and stores where it began, drag() applies the change since the last
 * position, and release() clears the drag's flags. The in-plane roll is kept apart from the
 * rotation, and basis() joins the two when the camera's axes are asked for.
 */
#include "vrt3d/GlVolumeOrbitCamera.h"

#include <algorithm>
#include <cmath>

using namespace render;

GlVolumeOrbitCamera::GlVolumeOrbitCamera() : m_rotation(volumecamera::orientationFromAngles(0, 89)) {}

void GlVolumeOrbitCamera::reset()
{
    m_rotation = volumecamera::orientationFromAngles(0, 89);
    m_zoom = 0.6f;
    m_panU = m_panV = 0.0f;
    m_rollDeg = 0.0;
}

void GlVolumeOrbitCamera::setViewPreset(VolumeViewPreset preset)
{
    viewPresetRotation(int(preset), &m_rotation);
    m_zoom = 0.6f;
    m_panU = m_panV = 0.0f;
    m_rollDeg = 0.0;
}

void GlVolumeOrbitCamera::setRotationMode(GlRotationMode mode)
{
    // The roll starts from zero in the new mode, while m_rotation stays, so a switch shows the
    // plain rotation without the turn added in the plane.
    m_rotationMode = mode;
    m_rollDeg = 0.0;
}

void GlVolumeOrbitCamera::setState(const VolumeCameraState& state)
{
    m_rotation = state.rotation;
    m_zoom = float(state.zoom);
    m_panU = float(state.panX);
    m_panV = float(state.panY);
}

GlVolumeCameraBasis GlVolumeOrbitCamera::basis() const
{
    const VolumeCameraBasis b = volumecamera::basis(m_rotation, m_rotationMode == InPlaneRotation ? m_rollDeg : 0.0);
    return {b.forward, b.right, b.up};
}

bool GlVolumeOrbitCamera::press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos,
                                 const QSize& view)
{
    if (button == Qt::LeftButton && !(modifiers & Qt::ShiftModifier)) {
        m_rotating = true;
        m_lastArcballVector = volumecamera::arcballVector(pos, view.width(), view.height());
    } else if (button == Qt::LeftButton) {
        m_panning = true;
    } else if (button == Qt::RightButton) {
        m_rightDragging = true;
        const double s = std::min(view.width(), view.height());
        const double dist = std::hypot(pos.x() - view.width() / 2.0, pos.y() - view.height() / 2.0);
        // The choice is made at the press and holds for the whole drag. In an 800 x 600 view half
        // the shorter side is 300, so a press more than 150 pixels from the centre zooms and a
        // nearer one pans. The test of s keeps an empty view from dividing by zero.
        m_rightDragZooms = s > 0 && dist / (s / 2.0) > 0.5;
    } else {
        return false;
    }
    m_lastMousePos = pos;
    return true;
}

bool GlVolumeOrbitCamera::drag(const QPoint& pos, const QSize& view)
{
    const QPoint d = pos - m_lastMousePos;
    if (m_rotating) {
        if (m_rotationMode == FreeRotation) {
            const QVector3D b = volumecamera::arcballVector(pos, view.width(), view.height());
            // Each step turns from the previous vector to the new one, so the stored vector has to
            // move on with the pointer or earlier turns would be applied again.
            m_rotation = volumecamera::arcballStep(m_rotation, m_lastArcballVector, b, -1.0);
            m_lastArcballVector = b;
        } else {
            m_rollDeg += volumecamera::wrappedAngleDifference(
                volumecamera::angleFromCenter(pos, view.width(), view.height()),
                volumecamera::angleFromCenter(m_lastMousePos, view.width(), view.height()));
            m_lastMousePos = pos;
        }
    } else if (m_panning || (m_rightDragging && !m_rightDragZooms)) {
        m_panU -= 0.6f * d.x();
        m_panV += 0.6f * d.y();
        m_lastMousePos = pos;
    } else if (m_rightDragging) {
        // The factor is exponential, so dragging back the same distance undoes the zoom unless a
        // limit was reached: 100 pixels down multiply it by about 1.35.
        m_zoom = std::clamp(m_zoom * std::pow(1.003f, float(d.y())), 0.3f, 2.5f);
        m_lastMousePos = pos;
    } else {
        return false;
    }
    return true;
}

bool GlVolumeOrbitCamera::release(Qt::MouseButton button)
{
    if (button == Qt::LeftButton) {
        // The flags are read before they are cleared, so a left release without a drag of the
        // camera gives false.
        const bool ended = m_rotating || m_panning;
        m_rotating = m_panning = false;
        return ended;
    }
    if (button == Qt::RightButton) {
        m_rightDragging = false;
        return true;
    }
    return false;
}

void GlVolumeOrbitCamera::wheel(int angleDelta)
{
    m_zoom = std::clamp(m_zoom * (angleDelta > 0 ? 0.9f : 1.1f), 0.3f, 2.5f);
}
