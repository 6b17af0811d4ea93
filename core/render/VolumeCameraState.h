#pragma once
// The camera the 3D views share (and pass between windows), with the geometry both views use to
// turn it: volume space is millimetres about the volume centre, the view looks along the rotated
// +z with the rotated -y up on the screen.

#include <QPointF>
#include <QQuaternion>
#include <QVector3D>

namespace render {

struct VolumeCameraState {
    QQuaternion rotation;
    double zoom = 1.0; // half view side in half volume diagonals; smaller magnifies
    double panX = 0.0; // mm along the picture's right axis
    double panY = 0.0; // mm along the picture's up axis
};

struct VolumeCameraBasis {
    QVector3D forward;
    QVector3D up0;   // rotated (0, -1, 0) before the right-handed fix-up
    QVector3D right; // forward x up0
    QVector3D up;    // right x forward
};

namespace volumecamera {

// forward/right/up of a rotation; a roll (degrees) turns right and up about forward by
// right' = right cos r + up sin r, up' = up cos r - right sin r.
VolumeCameraBasis basis(const QQuaternion& rotation, double rollDeg = 0.0);

// A camera looking along f = (sin yaw cos pitch, sin pitch, cos yaw cos pitch) whose screen up is
// (f x z) x f; pitch is clamped to +-89 so that up stays defined.
QQuaternion orientationFromAngles(double yawDeg, double pitchDeg);

// The point of a widget on the virtual trackball of a square of side min(width, height).
QVector3D arcballVector(const QPointF& p, int width, int height);
// Degrees of p about the widget centre, atan2(dy, dx).
double angleFromCenter(const QPointF& p, int width, int height);
// a - b wrapped into [-180, 180].
double wrappedAngleDifference(double a, double b);

// One trackball step from a to b applied to rotation; sign +1 or -1 picks the turning direction
// (the two views differ in it). Rotation unchanged when a and b coincide.
QQuaternion arcballStep(const QQuaternion& rotation, const QVector3D& a, const QVector3D& b, double sign);

// Half the volume's diagonal in mm.
double volumeRadiusMm(int width, int height, int depth, double sx, double sy, double sz);

} // namespace volumecamera
} // namespace render
