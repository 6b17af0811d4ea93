/*
 * Paints small vector pictures and hands them out as icons. The public functions, the plane ones
 * by way of planeIcon, give drawIcon a key and a painting lambda; drawIcon runs the lambda on a
 * transparent 64 by 64 pixmap scaled to a 24 by 24 grid, and the icon is cached under the key. Pen
 * and brush carry over from one shape to the next, so the order of calls decides both the colours
 * and what lies on top.
 */
#include "services/menuicons.h"

#include "services/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace menuicons {

namespace {

const QColor kBlue(80, 160, 235);
const QColor kRed(230, 80, 80);
const QColor kOrange(240, 160, 60);
const QColor kGreen(80, 190, 120);
const QColor kGrey(150, 160, 175);
const QColor kYellow(245, 210, 80);

// Changes a copy, so the shared palette constant stays opaque; a runs from 0 (invisible) to 255
// (solid).
QColor alpha(const QColor& c, int a)
{
    QColor t = c;
    t.setAlpha(a);
    return t;
}

// The width is in grid units and grows with the painter's scale: 1.5 comes out as 1.5 * 64 / 24 =
// 4 pixels. The brush stays as it was.
void pen(QPainter& p, const QColor& c, double width)
{
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void polygon(QPainter& p, const QPolygonF& points)
{
    p.drawPolygon(points, Qt::OddEvenFill);
}

// The cube shared by the plane icons and the 3D icon.
const QPointF P[7] = {{3, 8}, {16, 8}, {3, 21}, {16, 21}, {8, 3}, {21, 3}, {21, 16}};

// Painted once per process under `key` and shared by every window.
QIcon drawIcon(const QString& key, const std::function<void(QPainter&)>& draw)
{
    // Each picture needs a key of its own, or it would share a cache entry with another one.
    return icons::cachedIcon(QLatin1String("menu:") + key, [&draw] {
        QPixmap pixmap(64, 64);
        // A new pixmap's contents are undefined, so it is cleared before translucent colours are
        // blended onto it.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(64.0 / 24.0, 64.0 / 24.0);
        draw(p);
        // Painting has to end before the pixmap is copied into the icon.
        p.end();
        return QIcon(pixmap);
    });
}

// Strokes the edges that face the viewer, each one once: the closed front face, then the top and
// the right side as open lines. The eighth corner, (8, 16), would be hidden and is not in the
// array. The painter is left with this pen and no brush.
void drawCube(QPainter& p, const QPointF (&pts)[7], const QColor& colour)
{
    pen(p, colour, 1.4);
    p.setBrush(Qt::NoBrush);
    // The array holds the front corners row by row, so the lower two are swapped to go round the
    // face; 0, 1, 2, 3 would cross itself.
    polygon(p, QPolygonF({pts[0], pts[1], pts[3], pts[2]}));
    p.drawPolyline(QPolygonF({pts[0], pts[4], pts[5], pts[1]}));
    p.drawPolyline(QPolygonF({pts[5], pts[6], pts[3]}));
}

// Starts and ends at the lower tip. With 12, 5, 17, 15 it goes from (12, 20) up to the left lobe
// at (7.75, 5), into the notch at (12, 8.3) and back down mirrored, so a factor changed on one
// half must change on the other.
QPainterPath heartPath(double c, double t, double w, double h)
{
    QPainterPath path(QPointF(c, t + h));
    path.cubicTo(c - 0.55 * w, t + 0.55 * h, c - 0.5 * w, t + 0.05 * h, c - 0.25 * w, t);
    path.cubicTo(c - 0.08 * w, t - 0.02 * h, c, t + 0.15 * h, c, t + 0.22 * h);
    path.cubicTo(c, t + 0.15 * h, c + 0.08 * w, t - 0.02 * h, c + 0.25 * w, t);
    path.cubicTo(c + 0.5 * w, t + 0.05 * h, c + 0.55 * w, t + 0.55 * h, c, t + h);
    path.closeSubpath();
    return path;
}

QIcon planeIcon(int code)
{
    return drawIcon(QStringLiteral("plane%1").arg(code), [code](QPainter& p) {
        drawCube(p, P, kGrey);
        pen(p, kGreen, 1.4);
        p.setBrush(alpha(kGreen, 120));
        // Each slice lies halfway through the cube. Depth edges run by (5, -5), so code 0 is the
        // front face moved by (2.5, -2.5). Code 1 starts at x = 9.5, midway between 3 and 16. Any
        // other code gets the horizontal slice at y = 14.5, midway between 8 and 21.
        if (code == 0)
            polygon(p, QPolygonF({{5.5, 5.5}, {18.5, 5.5}, {18.5, 18.5}, {5.5, 18.5}}));
        else if (code == 1)
            polygon(p, QPolygonF({{9.5, 8}, {14.5, 3}, {14.5, 16}, {9.5, 21}}));
        else
            polygon(p, QPolygonF({{3, 14.5}, {16, 14.5}, {21, 9.5}, {8, 9.5}}));
    });
}

} // namespace

QIcon bugReport()
{
    return drawIcon(QStringLiteral("bugReport"), [](QPainter& p) {
        pen(p, kOrange, 1.5);
        p.setBrush(alpha(kOrange, 70));
        p.drawEllipse(QRectF(7, 8, 10, 13));
        p.drawEllipse(QRectF(9, 4, 6, 5));
        p.drawLine(QPointF(12, 9), QPointF(12, 21));
        for (double y : {11.0, 14.5, 18.0}) {
            p.drawLine(QPointF(7.3, y), QPointF(3.5, y - 1.5));
            p.drawLine(QPointF(16.7, y), QPointF(20.5, y - 1.5));
        }
        p.drawLine(QPointF(10.5, 4.5), QPointF(8.5, 2));
        p.drawLine(QPointF(13.5, 4.5), QPointF(15.5, 2));
    });
}

QIcon cardiacMri()
{
    return drawIcon(QStringLiteral("cardiacMri"), [](QPainter& p) {
        pen(p, kRed, 1.7);
        p.setBrush(alpha(kRed, 90));
        p.drawPath(heartPath(12, 5, 17, 15));
        QPen dashed(QColor(240, 240, 240), 1.1, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
        // Dashes are measured in pen widths: at 1.1 they are 2.2 long with 1.65 between, of which
        // the round caps take another 1.1.
        dashed.setDashPattern({2, 1.5});
        p.setPen(dashed);
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
    });
}

QIcon coronaryCalcium()
{
    return drawIcon(QStringLiteral("coronaryCalcium"), [](QPainter& p) {
        pen(p, kRed, 1.6);
        // Has to stay empty for the artery too: drawPath would fill the open curve as if its ends
        // were joined.
        p.setBrush(Qt::NoBrush);
        p.drawPath(heartPath(12, 5, 17, 15));
        pen(p, kOrange, 1.4);
        QPainterPath artery(QPointF(9, 7));
        artery.cubicTo(7, 11, 10, 14, 13, 17);
        p.drawPath(artery);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(QPointF(8.6, 10), 1.3, 1.3);
        p.drawEllipse(QPointF(11.2, 14.5), 1.3, 1.3);
        p.drawEllipse(QPointF(15, 9), 1.1, 1.1);
    });
}

QIcon curtain()
{
    return drawIcon(QStringLiteral("curtain"), [](QPainter& p) {
        // No outlines here, because the halves meet at x = 12; the common frame and the yellow
        // divider follow on top.
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(kGrey, 110));
        p.drawRoundedRect(QRectF(3, 4, 9, 16), 1.5, 1.5);
        p.setBrush(alpha(kBlue, 120));
        p.drawRoundedRect(QRectF(12, 4, 9, 16), 1.5, 1.5);
        pen(p, kGrey, 1.4);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        pen(p, kYellow, 2);
        p.drawLine(QPointF(12, 2), QPointF(12, 22));
        pen(p, kYellow, 1.4);
        p.drawPolyline(QPolygonF({{8.5, 10}, {6.5, 12}, {8.5, 14}}));
        p.drawPolyline(QPolygonF({{15.5, 10}, {17.5, 12}, {15.5, 14}}));
    });
}

QIcon endoscopy()
{
    return drawIcon(QStringLiteral("endoscopy"), [](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        // Radii go 10, 7.4, 4.8, 2.2 and alpha 255, 210, 165, 120. A fifth ring would get radius
        // -0.4, so adding one needs a smaller step.
        for (int i = 0; i < 4; ++i) {
            pen(p, QColor(235, 140, 140, 255 - 45 * i), 1.6 - 0.2 * i);
            const double r = 10 - 2.6 * i;
            p.drawEllipse(QPointF(12 + 0.5 * i, 12 - 0.3 * i), r, 0.92 * r);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 20, 20));
        // Shares the last ring's centre: 12 + 0.5 * 3 and 12 - 0.3 * 3.
        p.drawEllipse(QPointF(13.5, 11.1), 1.6, 1.5);
    });
}

QIcon hematoma()
{
    return drawIcon(QStringLiteral("hematoma"), [](QPainter& p) {
        pen(p, kGrey, 1.6);
        p.setBrush(alpha(kGrey, 50));
        p.drawEllipse(QRectF(3.5, 2.5, 17, 19));
        pen(p, kRed, 1.2);
        p.setBrush(alpha(kRed, 200));
        QPainterPath crescent(QPointF(13, 7));
        crescent.cubicTo(17.5, 6.5, 18.5, 11, 17, 13.5);
        crescent.cubicTo(15.5, 16, 12, 15.5, 11.5, 12.5);
        crescent.cubicTo(11, 10, 11.5, 7.2, 13, 7);
        crescent.setFillRule(Qt::OddEvenFill);
        p.drawPath(crescent);
        pen(p, kGrey, 1.0);
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
    });
}

QIcon kidneyStone()
{
    return drawIcon(QStringLiteral("kidneyStone"), [](QPainter& p) {
        pen(p, kRed, 1.6);
        p.setBrush(alpha(kRed, 60));
        QPainterPath kidney(QPointF(12, 4));
        kidney.cubicTo(19, 3, 21, 10, 19.5, 15);
        kidney.cubicTo(18, 20.5, 11, 21, 9.5, 17.5);
        kidney.cubicTo(8.5, 15, 12, 14, 11.5, 12);
        kidney.cubicTo(11, 10, 7.5, 10.5, 7.5, 8);
        // Ends on the starting point, which closes the outline without closeSubpath.
        kidney.cubicTo(7.5, 5.5, 9.5, 4.2, 12, 4);
        kidney.setFillRule(Qt::OddEvenFill);
        p.drawPath(kidney);
        pen(p, QColor(250, 250, 250), 0.9);
        p.setBrush(kYellow);
        polygon(p, QPolygonF({{14, 9.5}, {16.5, 9}, {17.3, 11.3}, {15.5, 12.8}, {13.5, 11.6}}));
        pen(p, kRed, 1.3);
        p.drawLine(QPointF(9.8, 18.3), QPointF(6, 22));
    });
}

QIcon liverSegments()
{
    return drawIcon(QStringLiteral("liverSegments"), [](QPainter& p) {
        pen(p, kRed, 1.4);
        p.setBrush(QColor(170, 70, 60, 150));
        QPainterPath liver(QPointF(2.5, 9));
        liver.cubicTo(3, 4, 10, 3.5, 15, 4.5);
        liver.cubicTo(19, 5.2, 22, 6.5, 21.5, 8.5);
        liver.cubicTo(20.5, 11, 16, 12, 13, 14.5);
        liver.cubicTo(10, 17, 6, 20, 4, 18);
        liver.cubicTo(2.5, 16.5, 2.2, 12, 2.5, 9);
        liver.setFillRule(Qt::OddEvenFill);
        p.drawPath(liver);
        pen(p, kYellow, 1.2);
        for (QPointF end : {QPointF(8.5, 18), QPointF(4.5, 13), QPointF(17.5, 11)})
            p.drawLine(QPointF(13, 3.5), end);
        pen(p, kBlue, 1.2);
        p.setBrush(kBlue);
        // Painted after the three lines to cover the point where they meet.
        p.drawEllipse(QRectF(11.8, 2.4, 2.4, 2.4));
    });
}

QIcon msLesions()
{
    return drawIcon(QStringLiteral("msLesions"), [](QPainter& p) {
        pen(p, kGrey, 1.6);
        p.setBrush(alpha(kGrey, 45));
        p.drawEllipse(QRectF(3.5, 2.5, 17, 19));
        pen(p, kGrey, 1.1);
        p.setBrush(Qt::NoBrush);
        // Angles are sixteenths of a degree, anticlockwise from three o'clock. From 90 a half turn
        // draws the ellipse's left half; from -90, in the next call, the right half.
        p.drawArc(QRectF(8.5, 8, 3, 8), 90 * 16, 180 * 16);
        p.drawArc(QRectF(12.5, 8, 3, 8), -90 * 16, 180 * 16);
        pen(p, kOrange, 1.0);
        p.setBrush(alpha(kOrange, 220));
        p.drawEllipse(QRectF(6.5, 7.5, 2.6, 3.6));
        p.drawEllipse(QRectF(15.2, 12.5, 2.8, 3.4));
        p.drawEllipse(QRectF(10.6, 16.6, 2.6, 2.2));
        p.drawEllipse(QRectF(15.5, 6, 2.2, 2.2));
    });
}

QIcon originalSlices()
{
    return drawIcon(QStringLiteral("originalSlices"), [](QPainter& p) {
        // Back to front, so nearer squares cover farther ones: i = 2 is shifted by (6, -6) at
        // alpha 60, i = 0 unshifted at alpha 160.
        for (int i = 2; i >= 0; --i) {
            const double d = 3 * i;
            pen(p, kGrey, 1.3);
            p.setBrush(alpha(kGrey, 160 - 50 * i));
            polygon(p, QPolygonF({{4 + d, 9 - d}, {15 + d, 9 - d}, {15 + d, 20 - d}, {4 + d, 20 - d}}));
        }
        pen(p, kYellow, 1.6);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(5.5, 15), QPointF(12, 15));
        p.drawPolyline(QPolygonF({{8, 12.5}, {5.5, 15}, {8, 17.5}}));
    });
}

QIcon phaseTable()
{
    return drawIcon(QStringLiteral("phaseTable"), [](QPainter& p) {
        pen(p, kBlue, 1.4);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(kBlue, 110));
        // Inset by 0.7, half the frame's pen width, to stay off its stroke; the lower edge, 4.7 +
        // 3.8 = 8.5, is the first row line.
        p.drawRect(QRectF(3.7, 4.7, 16.6, 3.8));
        pen(p, kBlue, 1.1);
        for (double y : {8.5, 12.5, 16.3})
            p.drawLine(QPointF(3, y), QPointF(21, y));
        for (double x : {9.0, 15.0})
            p.drawLine(QPointF(x, 4), QPointF(x, 20));
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        // The dots sit mid-cell, here between rows 12.5 and 16.3, so they must move with the grid
        // lines.
        p.drawEllipse(QPointF(6, 14.4), 1, 1);
        p.drawEllipse(QPointF(12, 10.6), 1, 1);
        p.drawEllipse(QPointF(18, 18.2), 1, 1);
    });
}

QIcon planeAxial()
{
    return planeIcon(2);
}

QIcon planeCoronal()
{
    return planeIcon(0);
}

QIcon planeSagittal()
{
    return planeIcon(1);
}

QIcon stitching()
{
    return drawIcon(QStringLiteral("stitching"), [](QPainter& p) {
        pen(p, kGrey, 1.5);
        p.setBrush(alpha(kGrey, 70));
        p.drawRoundedRect(QRectF(5, 2, 14, 11), 1.5, 1.5);
        pen(p, kBlue, 1.5);
        p.setBrush(alpha(kBlue, 80));
        p.drawRoundedRect(QRectF(5, 11, 14, 11), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(kYellow, 160));
        // Marks the overlap: the upper frame ends at 2 + 11 = 13 and the lower one starts at 11.
        p.drawRect(QRectF(5.8, 11, 12.4, 2));
        pen(p, QColor(235, 235, 235), 1.6);
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
    });
}

QIcon volume3d()
{
    return drawIcon(QStringLiteral("volume3d"), [](QPainter& p) {
        // Faces are filled without a pen; drawCube comes last and sets its own, so the edges cover
        // the seams.
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(kBlue, 120));
        polygon(p, QPolygonF({P[0], P[1], P[3], P[2]}));
        p.setBrush(alpha(kBlue, 70));
        polygon(p, QPolygonF({P[0], P[4], P[5], P[1]}));
        p.setBrush(alpha(kBlue, 40));
        polygon(p, QPolygonF({P[1], P[5], P[6], P[3]}));
        drawCube(p, P, kBlue);
    });
}

} // namespace menuicons
