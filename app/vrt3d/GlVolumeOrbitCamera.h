#pragma once
// The orthographic camera of the OpenGL volume view: turned about the volume's centre (trackball
// or in the view's plane), zoomed and panned by the pointer or set by the window. Pointer
// positions are the view's own.

#include "render/VolumeCameraState.h"
#include "render/VolumeViewPreset.h"
#include "vrt3d/GlVolumeCameraBasis.h"
#include "vrt3d/VolumeRotationMode.h"

#include <QPoint>
#include <QQuaternion>
#include <QSize>
#include <QVector3D>

class GlVolumeOrbitCamera
{
public:
    GlVolumeOrbitCamera();

    void reset();
    void setViewPreset(render::VolumeViewPreset preset);
    void setRotationMode(GlRotationMode mode);
    void setState(const render::VolumeCameraState& state);
    render::VolumeCameraState state() const { return {m_rotation, m_zoom, m_panU, m_panV}; }
    GlVolumeCameraBasis basis() const;

    // A left drag turns (with Shift it pans), a right drag zooms away from the centre and pans
    // near it. False for a button that moves nothing.
    bool press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos, const QSize& view);
    // False when no drag of the camera runs.
    bool drag(const QPoint& pos, const QSize& view);
    // Ends the button's drag; true when the camera settled with it.
    bool release(Qt::MouseButton button);
    void wheel(int angleDelta);
    bool dragging() const { return m_rotating || m_panning || m_rightDragging; }

    float zoom() const { return m_zoom; }
    float panU() const { return m_panU; }
    float panV() const { return m_panV; }
    double rollDeg() const { return m_rollDeg; }

private:
    QQuaternion m_rotation;
    float m_zoom = 0.6f;
    float m_panU = 0.0f;
    float m_panV = 0.0f;
    GlRotationMode m_rotationMode = FreeRotation;
    double m_rollDeg = 0.0;
    bool m_rotating = false;
    bool m_panning = false;
    bool m_rightDragging = false;
    bool m_rightDragZooms = false;
    QPoint m_lastMousePos;
    QVector3D m_lastArcballVector;
};
