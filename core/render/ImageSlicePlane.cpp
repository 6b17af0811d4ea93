#include "render/ImageSlicePlane.h"

#include <cmath>

ImageSlicePlane slicePlaneFromInstance(const db::InstanceRow& row, int width, int height)
{
    ImageSlicePlane plane;
    if (!row.hasSpatialInfo || width <= 0 || height <= 0)
        return plane;
    plane.origin = QVector3D(float(row.imagePositionX), float(row.imagePositionY), float(row.imagePositionZ));
    plane.rowDirection = QVector3D(float(row.orientationRowX), float(row.orientationRowY), float(row.orientationRowZ));
    plane.columnDirection = QVector3D(float(row.orientationColX), float(row.orientationColY), float(row.orientationColZ));
    if (plane.rowDirection.lengthSquared() < 1e-6f || plane.columnDirection.lengthSquared() < 1e-6f)
        return plane;
    plane.rowDirection.normalize();
    plane.columnDirection.normalize();
    plane.normal = QVector3D::crossProduct(plane.rowDirection, plane.columnDirection).normalized();
    plane.spacingX = row.pixelSpacingX > 0.0 ? row.pixelSpacingX : 1.0;
    plane.spacingY = row.pixelSpacingY > 0.0 ? row.pixelSpacingY : 1.0;
    plane.width = width;
    plane.height = height;
    plane.valid = true;
    return plane;
}

std::optional<std::pair<QVector3D, QVector3D>> intersectSlicePlanes(const ImageSlicePlane& a, const ImageSlicePlane& b)
{
    const QVector3D u = QVector3D::crossProduct(a.normal, b.normal);
    if (u.lengthSquared() < 1e-8f)
        return std::nullopt;
    const double aa = QVector3D::dotProduct(a.normal, a.normal);
    const double bb = QVector3D::dotProduct(b.normal, b.normal);
    const double ab = QVector3D::dotProduct(a.normal, b.normal);
    const double det = aa * bb - ab * ab;
    if (std::abs(det) < 1e-8)
        return std::nullopt;
    const double dA = QVector3D::dotProduct(a.normal, a.origin);
    const double dB = QVector3D::dotProduct(b.normal, b.origin);
    const double kA = (bb * dA - ab * dB) / det;
    const double kB = (aa * dB - ab * dA) / det;
    const QVector3D point = a.normal * float(kA) + b.normal * float(kB);
    return std::make_pair(point, u.normalized());
}

std::optional<QLineF> clipLineToSlicePlane(const ImageSlicePlane& plane, const std::pair<QVector3D, QVector3D>& line)
{
    const auto toPixel = [&plane](const QVector3D& p) {
        const QVector3D d = p - plane.origin;
        return QPointF(QVector3D::dotProduct(plane.rowDirection, d) / plane.spacingX,
                       QVector3D::dotProduct(plane.columnDirection, d) / plane.spacingY);
    };
    const QPointF p0 = toPixel(line.first);
    const QPointF p1 = toPixel(line.first + 1000.0f * line.second);
    const double dx = p1.x() - p0.x();
    const double dy = p1.y() - p0.y();
    if (std::hypot(dx, dy) < 1e-6)
        return std::nullopt;

    // Liang-Barsky against 0 <= x <= width, 0 <= y <= height.
    double tmin = -1e9;
    double tmax = 1e9;
    const auto limit = [&tmin, &tmax](double start, double delta, double high) {
        if (std::abs(delta) < 1e-9)
            return start >= 0.0 && start <= high;
        double t0 = (0.0 - start) / delta;
        double t1 = (high - start) / delta;
        if (t0 > t1)
            std::swap(t0, t1);
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
        return true;
    };
    if (!limit(p0.x(), dx, plane.width) || !limit(p0.y(), dy, plane.height) || tmin > tmax)
        return std::nullopt;
    return QLineF(p0.x() + tmin * dx, p0.y() + tmin * dy, p0.x() + tmax * dx, p0.y() + tmax * dy);
}
