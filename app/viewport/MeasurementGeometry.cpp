#include "viewport/MeasurementGeometry.h"

#include "calc/VesselMeasure.h"

#include "db/InstanceRow.h"
#include "render/ContourSpline.h"

#include <QLineF>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace measuregeom {

namespace {

bool usable(double v)
{
    return std::isfinite(v) && v > 0.0;
}

// Angle from direction a to direction b, counter-clockwise on screen (y up), 0..360.
double directedAngle(const QPointF& a0, const QPointF& a1, const QPointF& b0, const QPointF& b1)
{
    const QLineF a(a0, a1);
    const QLineF b(b0, b1);
    // A zero-length arm has no direction: it measures nothing rather than its partner's slope.
    if (a.isNull() || b.isNull())
        return 0.0;
    return a.angleTo(b);
}

} // namespace

double distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF d = b - a;
    const double dd = QPointF::dotProduct(d, d);
    double t = dd > 0.0 ? QPointF::dotProduct(p - a, d) / dd : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = a + t * d;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

double angleBetweenDegrees(const QPointF& a0, const QPointF& a1, const QPointF& b0, const QPointF& b1)
{
    double theta = directedAngle(a0, a1, b0, b1);
    if (theta > 180.0)
        theta = 360.0 - theta;
    return theta;
}

double cobbDegrees(const QPointF& a0, const QPointF& a1, const QPointF& b0, const QPointF& b1)
{
    double theta = angleBetweenDegrees(a0, a1, b0, b1);
    if (theta > 90.0)
        theta = 180.0 - theta;
    return theta;
}

AreaPerimeter ellipseAreaPerimeter(const QPointF& corner0, const QPointF& corner1)
{
    const double a = std::abs(corner1.x() - corner0.x()) / 2.0;
    const double b = std::abs(corner1.y() - corner0.y()) / 2.0;
    const double q = (a - b) * (a - b) / ((a + b) * (a + b) + 1e-9);
    AreaPerimeter out;
    out.area = M_PI * a * b;
    out.perimeter = M_PI * (a + b) * (1.0 + 3.0 * q / (10.0 + std::sqrt(4.0 - 3.0 * q)));
    return out;
}

AreaPerimeter polygonAreaPerimeter(const QList<QPointF>& vertices)
{
    AreaPerimeter out;
    const int n = int(vertices.size());
    if (n == 0)
        return out;
    double twice = 0.0;
    for (int i = 0; i < n; ++i) {
        const QPointF& p = vertices.at(i);
        const QPointF& q = vertices.at((i + 1) % n);
        twice += p.x() * q.y() - q.x() * p.y();
        out.perimeter += std::hypot(q.x() - p.x(), q.y() - p.y());
    }
    out.area = std::abs(twice) / 2.0;
    return out;
}

QPointF centroid(const QList<QPointF>& points)
{
    if (points.isEmpty())
        return {};
    QPointF sum;
    for (const QPointF& p : points)
        sum += p;
    return sum / double(points.size());
}

QPainterPath closedPolygon(const QList<QPointF>& vertices)
{
    return polyline(vertices, true);
}

QPainterPath polyline(const QList<QPointF>& points, bool closed)
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.first());
    for (int i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath openPreview(const QList<QPointF>& vertices, const QPointF& pointer, bool smooth)
{
    QList<QPointF> q = vertices;
    q.append(pointer);
    if (!smooth || vertices.size() < 2)
        return polyline(q, false);
    return render::catmullRomPath(q, false);
}

std::array<QPointF, 3> arrowHead(const QPointF& tail, const QPointF& tip)
{
    const double alpha = QLineF(tail, tip).angle();
    const double b1 = qDegreesToRadians(alpha + 180.0 - 25.0);
    const double b2 = qDegreesToRadians(alpha + 180.0 + 25.0);
    return {tip, tip + 12.0 * QPointF(std::cos(b1), -std::sin(b1)), tip + 12.0 * QPointF(std::cos(b2), -std::sin(b2))};
}

bool usesImagerSpacing(const db::InstanceRow& row)
{
    return !usable(row.pixelSpacingX) && !usable(row.pixelSpacingY)
           && (usable(row.imagerPixelSpacingX) || usable(row.imagerPixelSpacingY));
}

PixelScale pixelScale(const db::InstanceRow& row, double calibrationMmPerPixel, double magnificationFactor)
{
    PixelScale s;
    const auto pair = [&s](double x, double y) {
        if (!usable(x) && !usable(y))
            return false;
        s.x = usable(x) ? x : y;
        s.y = usable(y) ? y : x;
        s.millimetres = true;
        return true;
    };
    if (!pair(row.pixelSpacingX, row.pixelSpacingY)) {
        if (pair(row.imagerPixelSpacingX, row.imagerPixelSpacingY)) {
            if (usable(magnificationFactor)) {
                s.x /= magnificationFactor;
                s.y /= magnificationFactor;
                s.magnification = magnificationFactor;
            } else {
                s.detector = true;
            }
        }
        else if (usable(row.pixelAspectRatio))
            s.y = row.pixelAspectRatio;
    }
    if (usable(calibrationMmPerPixel)) {
        // The user's object fixes the size; the pixel's shape stays the file's.
        s.y = calibrationMmPerPixel * s.y / s.x;
        s.x = calibrationMmPerPixel;
        s.millimetres = true;
        s.detector = false;
        s.magnification = 0.0;
    }
    return s;
}

PixelScale squareScale(double mm)
{
    PixelScale s;
    if (usable(mm)) {
        s.x = s.y = mm;
        s.millimetres = true;
    }
    return s;
}

double pixelAspect(const db::InstanceRow& row)
{
    const PixelScale s = pixelScale(row, 0.0);
    return s.y / s.x;
}

QPointF physical(const QPointF& p, const PixelScale& s)
{
    return {p.x() * s.x, p.y() * s.y};
}

QList<QPointF> physical(const QList<QPointF>& points, const PixelScale& s)
{
    QList<QPointF> out;
    out.reserve(points.size());
    for (const QPointF& p : points)
        out.append(physical(p, s));
    return out;
}

double physicalLength(const QPointF& a, const QPointF& b, const PixelScale& s)
{
    return std::hypot((b.x() - a.x()) * s.x, (b.y() - a.y()) * s.y);
}

QString number(double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0.0;
    QString text = QString::number(value, 'f', decimals);
    // A tiny negative value rounds to zero: it reads "0.0", not "-0.0".
    if (text.startsWith(QLatin1Char('-')) && text.count(QLatin1Char('0')) == text.size() - 1 - (decimals > 0 ? 1 : 0))
        text.remove(0, 1);
    return text;
}

QString scaleNote(const PixelScale& s)
{
    if (s.detector)
        return QString::fromUtf8(kDetectorNote);
    if (s.magnification > 0.0)
        return QString::fromUtf8(kMagnificationNote).arg(number(s.magnification, 2));
    return {};
}

QString lengthText(double length, const PixelScale& s)
{
    if (s.millimetres)
        return QStringLiteral("%1 мм%2").arg(number(length, 1), scaleNote(s));
    return QStringLiteral("%1 px").arg(number(length, 1));
}

QString angleText(double degrees)
{
    return QStringLiteral("%1°").arg(number(degrees, 1));
}

QString cobbText(double degrees)
{
    return QStringLiteral("Cobb %1°").arg(number(degrees, 1));
}

QString areaText(const AreaPerimeter& figure, const PixelScale& s)
{
    if (s.millimetres)
        return QStringLiteral("S=%1 мм²  P=%2 мм%3")
            .arg(number(figure.area, 1), number(figure.perimeter, 1),
                 scaleNote(s));
    return QStringLiteral("S=%1 px²  P=%2 px").arg(number(figure.area, 1), number(figure.perimeter, 1));
}

QString regionAreaText(double area, const PixelScale& s)
{
    if (s.millimetres)
        return QStringLiteral("S=%1 мм²%2").arg(number(area, 1), scaleNote(s));
    return QStringLiteral("S=%1 px²").arg(number(area, 1));
}

QString vesselDiameterText(double length, const PixelScale& s)
{
    return QStringLiteral("Диаметр: %1").arg(lengthText(length, s));
}

StenosisTexts stenosisTexts(bool byArea, int stage, double value, double reference)
{
    const QString v = number(value, 1);
    if (stage == 1) {
        if (byArea)
            return {QStringLiteral("Весь сосуд: S=%1 мм²").arg(v),
                    QStringLiteral("Весь сосуд: S=%1 мм² — теперь обведите остаточный просвет").arg(v)};
        return {QStringLiteral("Весь сосуд: %1 мм").arg(v),
                QStringLiteral("Весь сосуд: %1 мм — теперь измерьте остаточный просвет").arg(v)};
    }
    if (stage == 2) {
        const QString q = number(radiocalc::vesselmeasure::stenosisPercent(reference, value), 0);
        const QString r = number(reference, 1);
        if (byArea)
            return {QStringLiteral("Просвет: S=%1 мм²  Стеноз: %2%").arg(v, q),
                    QStringLiteral("Весь сосуд: S=%1 мм²  Просвет: S=%2 мм²  Стеноз: %3%").arg(r, v, q)};
        return {QStringLiteral("Просвет: %1 мм  Стеноз: %2%").arg(v, q),
                QStringLiteral("Весь сосуд: %1 мм  Просвет: %2 мм  Стеноз: %3%").arg(r, v, q)};
    }
    return {};
}

QString statsText(const render::RoiStats& s)
{
    if (s.count <= 0)
        return emptyRoiText();
    return QStringLiteral("Mean %1  Min %2  Max %3  SD %4  (n=%5)")
        .arg(number(s.mean, 1), number(s.min, 0), number(s.max, 0), number(s.stdDev, 1))
        .arg(s.count);
}

QString emptyRoiText()
{
    return QStringLiteral("ROI пуст");
}

QString samplerFailureText(const QString& error)
{
    return QStringLiteral("HU недоступно: %1").arg(error);
}

} // namespace measuregeom
