/*
 * Turns up to five clicks, given in patient coordinates, into lines and segment numbers drawn over
 * axial slices. Placement::click stores four points and an optional portal point; overlayFor later
 * projects them into one panel and hands the pixels to schemeOverlay, which works in image pixels
 * alone. The two sides agree on the order of the points: vena cava, then right, middle and left
 * vein. The first click also fixes the plane normal that overlayFor compares with each panel's
 * own.
 */
#include "viewer/LiverScheme.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>

// Indexed by Placement's step number, so the order here must match the order in which click()
// stores the points.
const char* const liverSchemePrompts[5] = {
    "Сегменты печени, шаг 1 из 5: на аксиальном срезе на уровне впадения печёночных вен кликните по центру нижней "
    "полой вены.",
    "Шаг 2 из 5: кликните по ПРАВОЙ печёночной вене.",
    "Шаг 3 из 5: кликните по СРЕДНЕЙ печёночной вене.",
    "Шаг 4 из 5: кликните по ЛЕВОЙ печёночной вене.",
    "Шаг 5 из 5 (можно пропустить, выбрав другой инструмент): пролистайте до бифуркации воротной вены и кликните по ней "
    "— выше этого уровня будут показаны сегменты 2, 4a, 7, 8, ниже — 3, 4b, 5, 6.",
};

namespace liverscheme {

namespace {

constexpr double kTiny = 1e-9;

QPointF normalised(const QPointF& v)
{
    const double length = std::hypot(v.x(), v.y());
    // A vector too short to have a direction becomes (1, 0), so a vein clicked on the vena cava
    // itself still gives a ray instead of a division by zero.
    return length <= kTiny ? QPointF(1, 0) : v / length;
}

double cross(const QPointF& u, const QPointF& v)
{
    // Positive when v lies on the side of u towards which turned() rotates for positive degrees.
    return u.x() * v.y() - u.y() * v.x();
}

QPointF turned(const QPointF& v, double degrees)
{
    const double a = qDegreesToRadians(degrees);
    return QPointF(v.x() * std::cos(a) - v.y() * std::sin(a), v.x() * std::sin(a) + v.y() * std::cos(a));
}

// The outer ray turned 40 degrees away from the middle vein, into the lateral segments.
QPointF awayFromMiddle(const QPointF& outer, const QPointF& middle)
{
    // With middle (0, -1) and outer (-1, 0) the cross product is -1, so the ray turns by -40
    // degrees to about (-0.77, 0.64), further from the middle vein. Taking the sign from the
    // points keeps this right in a mirrored image too.
    return normalised(turned(outer, cross(middle, outer) >= 0 ? 40.0 : -40.0));
}

QString labelText(const char* above, const char* below, int side)
{
    if (side > 0)
        return QString::fromUtf8(above);
    if (side < 0)
        return QString::fromUtf8(below);
    return QStringLiteral("%1/%2").arg(QString::fromUtf8(above), QString::fromUtf8(below));
}

} // namespace

// Takes the smaller of the distances to the two borders the ray faces. From (100, 100) along (0.6,
// 0.8) in a 400 x 300 image they are 500 and 250, so the line ends at (250, 300).
QLineF rayToBorder(const QPointF& origin, const QPointF& direction, double width, double height)
{
    double t = 1e9;
    if (std::abs(direction.x()) >= kTiny)
        t = std::min(t, ((direction.x() > 0 ? width : 0.0) - origin.x()) / direction.x());
    if (std::abs(direction.y()) >= kTiny)
        t = std::min(t, ((direction.y() > 0 ? height : 0.0) - origin.y()) / direction.y());
    // An origin already past the border it faces gives a negative distance; zero makes that a line
    // without length rather than one running backwards.
    t = std::max(0.0, t);
    return QLineF(origin, origin + direction * t);
}

Overlay schemeOverlay(const QList<QPointF>& pixels, double width, double height, double mmPerPixel, int side)
{
    Overlay overlay;
    overlay.points = pixels;
    if (pixels.size() < 4)
        return overlay;
    const QPointF c = pixels[0];
    const QPointF dR = normalised(pixels[1] - c);
    const QPointF dM = normalised(pixels[2] - c);
    const QPointF dL = normalised(pixels[3] - c);
    overlay.lines << rayToBorder(c, dR, width, height) << rayToBorder(c, dM, width, height)
                  << rayToBorder(c, dL, width, height);

    // The floor keeps the divisions finite. At 0.5 mm per pixel the outer labels stand 90 pixels
    // from the vena cava and label 1 stands 28.
    const double scale = std::max(mmPerPixel, 0.001);
    const double far = 45.0 / scale;
    const double near = 14.0 / scale;
    overlay.labels << viewermarkers::LabelledPoint{c + far * awayFromMiddle(dR, dM), labelText("7", "6", side)}
                   << viewermarkers::LabelledPoint{c + far * normalised(dR + dM), labelText("8", "5", side)}
                   << viewermarkers::LabelledPoint{c + far * normalised(dM + dL), labelText("4a", "4b", side)}
                   << viewermarkers::LabelledPoint{c + far * awayFromMiddle(dL, dM), labelText("2", "3", side)}
                   << viewermarkers::LabelledPoint{c + near * normalised(dM + dL), QStringLiteral("1")};
    return overlay;
}

bool Placement::toggle()
{
    // Read before the clearing below, since active() is computed from the very fields being reset.
    const bool wasActive = active();
    points.clear();
    hasPortal = false;
    nextStep = wasActive ? -1 : 0;
    return !wasActive;
}

QString Placement::prompt() const
{
    return nextStep >= 0 && nextStep <= 4 ? QString::fromUtf8(liverSchemePrompts[nextStep]) : QString();
}

ClickOutcome Placement::click(const std::optional<QVector3D>& at, const std::optional<QVector3D>& right,
                              const std::optional<QVector3D>& below)
{
    if (nextStep < 0)
        return {};
    if (!at || !right || !below)
        return {ClickOutcome::Refused,
                QStringLiteral("Сегменты печени: у этой серии нет пространственных координат "
                               "(ImagePositionPatient/ImageOrientationPatient)."),
                5000};
    // The cross product of the row and column steps is the slice normal. Its sign depends on the
    // image orientation, so the check below takes the absolute value; 0.7 admits tilts up to about
    // 45 degrees.
    const QVector3D n = QVector3D::crossProduct(*right - *at, *below - *at).normalized();
    if (nextStep == 0) {
        // The veins' confluence is judged on an axial slice; later clicks may use any plane.
        if (std::abs(n.z()) < 0.7f)
            return {ClickOutcome::Refused,
                    QStringLiteral("Сегменты печени: опорные точки ставятся на АКСИАЛЬНОМ срезе — откройте "
                                   "аксиальную серию или реконструкцию AX в панели."),
                    6000};
        normal = n;
    }
    if (nextStep <= 3) {
        points.append(*at);
    } else {
        portal = *at;
        hasPortal = true;
    }
    // Advanced before prompt() is read, so the message belongs to the next step. The click of step
    // 3 leads to the portal prompt; the click of step 4 makes this 5 and finishes.
    if (++nextStep <= 4)
        return {ClickOutcome::Taken, prompt(), 0};
    nextStep = -1;
    return {ClickOutcome::Finished, QStringLiteral("Схема сегментов печени готова — видна на всех аксиальных срезах."),
            6000};
}

Overlay Placement::overlayFor(const PanelView& panel) const
{
    if (!panel.loaded || points.isEmpty() || !panel.toPatient || !panel.toPixel)
        return {};
    const auto o = panel.toPatient(QPointF(0, 0));
    const auto x = o ? panel.toPatient(QPointF(1, 0)) : std::nullopt;
    const auto y = o ? panel.toPatient(QPointF(0, 1)) : std::nullopt;
    if (!o || !x || !y)
        return {};
    const QVector3D n = QVector3D::crossProduct(*x - *o, *y - *o).normalized();
    // Only planes within about 32 degrees of the scheme's axial plane carry it.
    if (std::abs(QVector3D::dotProduct(n, normal)) < 0.85f)
        return {};
    const double mmPerPixel = std::max(double((*x - *o).length()), 0.001);
    QList<QPointF> pixels;
    for (const QVector3D& point : points) {
        // Any distance from the plane: the scheme is drawn on every slice.
        const std::optional<QPointF> pixel = panel.toPixel(point, 1e6);
        // One point that cannot be projected drops the whole drawing, because schemeOverlay
        // identifies points by position in the list.
        if (!pixel)
            return {};
        pixels << *pixel;
    }
    int side = 0;
    if (hasPortal && pixels.size() >= 4) {
        // The vena cava's pixel is taken back to the patient on this panel's own plane, which
        // gives the slice's height there even when it is tilted. A height equal to the portal's
        // counts as above.
        if (const auto c = panel.toPatient(pixels[0]))
            side = c->z() >= portal.z() ? 1 : -1;
    }
    return schemeOverlay(pixels, panel.width, panel.height, mmPerPixel, side);
}

} // namespace liverscheme
