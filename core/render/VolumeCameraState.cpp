#include "render/VolumeCameraState.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace render::volumecamera {

namespace {

QVector3D normalisedUnlessNearUnitOrZero(const QVector3D& v)
{
    const float len = v.length();
    if (std::abs(len - 1.0f) <= 1e-5f || len <= 1e-5f)
        return v;
    return v / len;
}

} // namespace

VolumeCameraBasis basis(const QQuaternion& rotation, double rollDeg)
{
    VolumeCameraBasis b;
    b.forward = rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
    b.up0 = rotation.rotatedVector(QVector3D(0, -1, 0)).normalized();
    b.right = QVector3D::crossProduct(b.forward, b.up0).normalized();
    b.up = QVector3D::crossProduct(b.right, b.forward).normalized();
    if (std::abs(rollDeg) > 1e-6) {
        const float r = float(qDegreesToRadians(rollDeg));
        const QVector3D right = b.right * std::cos(r) + b.up * std::sin(r);
        const QVector3D up = b.up * std::cos(r) - b.right * std::sin(r);
        b.right = right;
        b.up = up;
    }
    return b;
}

QQuaternion orientationFromAngles(double yawDeg, double pitchDeg)
{
    const double pitch = qDegreesToRadians(std::clamp(pitchDeg, -89.0, 89.0));
    const double yaw = qDegreesToRadians(yawDeg);
    const QVector3D f = normalisedUnlessNearUnitOrZero(
        QVector3D(float(std::sin(yaw) * std::cos(pitch)), float(std::sin(pitch)), float(std::cos(yaw) * std::cos(pitch))));
    QVector3D r(f.y(), -f.x(), 0.0f);
    if (r.lengthSquared() < 1e-6f)
        r = QVector3D(1, 0, 0);
    r = normalisedUnlessNearUnitOrZero(r);
    const QVector3D u = QVector3D::crossProduct(r, f).normalized();
    const QQuaternion q1 = QQuaternion::rotationTo(QVector3D(0, 0, 1), f);
    const QVector3D v = q1.rotatedVector(QVector3D(0, -1, 0));
    const QQuaternion q2 = QQuaternion::rotationTo(v, u);
    return (q2 * q1).normalized();
}

QVector3D arcballVector(const QPointF& p, int width, int height)
{
    const double s = std::min(width, height);
    if (s <= 0)
        return QVector3D(0, 0, 1);
    const double x = (2.0 * p.x() - width) / s;
    const double y = (height - 2.0 * p.y()) / s;
    const double d = x * x + y * y;
    if (d <= 1.0)
        return QVector3D(float(x), float(y), float(std::sqrt(1.0 - d)));
    const double n = std::sqrt(d);
    return QVector3D(float(x / n), float(y / n), 0.0f);
}

double angleFromCenter(const QPointF& p, int width, int height)
{
    return qRadiansToDegrees(std::atan2(p.y() - height / 2.0, p.x() - width / 2.0));
}

double wrappedAngleDifference(double a, double b)
{
    double d = a - b;
    while (d > 180.0)
        d -= 360.0;
    while (d < -180.0)
        d += 360.0;
    return d;
}

QQuaternion arcballStep(const QQuaternion& rotation, const QVector3D& a, const QVector3D& b, double sign)
{
    const QVector3D c = QVector3D::crossProduct(a, b);
    const double angle = qRadiansToDegrees(std::acos(std::clamp(double(QVector3D::dotProduct(a, b)), -1.0, 1.0)));
    if (double(c.lengthSquared()) <= 1e-12 || angle <= 1e-6)
        return rotation;
    const VolumeCameraBasis cb = basis(rotation);
    const QVector3D axis = (cb.right * c.x() + cb.up0 * c.y() - cb.forward * c.z()).normalized();
    return (QQuaternion::fromAxisAndAngle(axis, float(sign * angle)) * rotation).normalized();
}

double volumeRadiusMm(int width, int height, int depth, double sx, double sy, double sz)
{
    const double ex = width * sx, ey = height * sy, ez = depth * sz;
    return 0.5 * std::sqrt(ex * ex + ey * ey + ez * ez);
}

} // namespace render::volumecamera
