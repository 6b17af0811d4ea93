/*
 * Paints toolbar icons in code. Each icon function hands a lambda to draw(), which runs it at once
 * on a transparent 96 x 96 pixmap and wraps the result in a QIcon. The lambda starts with a 6 px
 * rounded ink pen and no brush; its changes to them end with that icon. QPixmap needs a running
 * QGuiApplication.
 */
#include "vrt3d/Vrt3DIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace vrt3dicons {

namespace {

const QColor kInk(207, 216, 227);
const QColor kAccent(90, 170, 255);

QIcon draw(const std::function<void(QPainter&)>& body)
{
    QPixmap pixmap(96, 96);
    // A new QPixmap holds undefined pixels, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kInk, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    body(p);
    // Painting ends before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

// At 0 degrees the head points right, its barbs trailing 14 px behind the tip. Positive angles
// turn it clockwise, so 180 points left. It draws with the caller's pen.
void arrowHead(QPainter& p, QPointF tip, double angleDeg)
{
    p.save();
    p.translate(tip);
    p.rotate(angleDeg);
    p.drawLine(QPointF(0, 0), QPointF(-14, -9));
    p.drawLine(QPointF(0, 0), QPointF(-14, 9));
    p.restore();
}

} // namespace

QIcon vrtPresets()
{
    return draw([](QPainter& p) {
        QLinearGradient g(12, 0, 84, 0);
        g.setColorAt(0, QColor(40, 40, 60));
        g.setColorAt(0.5, QColor(220, 120, 80));
        g.setColorAt(1, QColor(250, 240, 220));
        QPainterPath curve(QPointF(12, 80));
        curve.cubicTo(40, 80, 50, 20, 84, 16);
        curve.lineTo(84, 80);
        curve.closeSubpath();
        p.setBrush(g);
        p.drawPath(curve);
    });
}

QIcon freeRotate()
{
    return draw([](QPainter& p) {
        p.drawEllipse(QRectF(16, 16, 64, 64));
        p.setPen(QPen(kAccent, 6, Qt::SolidLine, Qt::RoundCap));
        // Qt arcs count sixteenths of a degree counter-clockwise from 3 o'clock: this upper half
        // ends at (16, 48), where the head sits.
        p.drawArc(QRectF(16, 36, 64, 24), 0, 180 * 16);
        arrowHead(p, QPointF(16, 48), 100);
    });
}

QIcon inPlaneRotate()
{
    return draw([](QPainter& p) {
        // The arc starts at 60 degrees, x = 48 + 30 cos 60 = 63 and y = 48 - 30 sin 60 = 22, which
        // is the arrow's tip; 30 is the clockwise tangent there.
        p.drawArc(QRectF(18, 18, 60, 60), 60 * 16, 300 * 16);
        arrowHead(p, QPointF(63, 22), 30);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(48, 48), 6, 6);
    });
}

QIcon resetView()
{
    return draw([](QPainter& p) {
        p.drawRect(QRectF(26, 26, 44, 44));
        p.setPen(QPen(kAccent, 6, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(10, 10, 76, 76), 100 * 16, 250 * 16);
        arrowHead(p, QPointF(42, 11), -10);
    });
}

QIcon orientation()
{
    return draw([](QPainter& p) {
        const QPolygonF front({QPointF(20, 36), QPointF(60, 36), QPointF(60, 76), QPointF(20, 76)});
        p.drawPolygon(front);
        p.drawPolyline(QPolygonF({QPointF(20, 36), QPointF(36, 20), QPointF(76, 20), QPointF(60, 36)}));
        p.drawPolyline(QPolygonF({QPointF(76, 20), QPointF(76, 60), QPointF(60, 76)}));
    });
}

QIcon cropDraw()
{
    return draw([](QPainter& p) {
        QPainterPath lasso(QPointF(20, 50));
        lasso.cubicTo(16, 14, 80, 10, 78, 44);
        lasso.cubicTo(76, 74, 30, 80, 20, 50);
        p.setPen(QPen(kAccent, 6, Qt::DashLine, Qt::RoundCap));
        p.drawPath(lasso);
        p.setPen(QPen(kInk, 6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(60, 60), QPointF(84, 84));
    });
}

QIcon cropUndo()
{
    return draw([](QPainter& p) {
        QPainterPath back(QPointF(24, 40));
        back.lineTo(60, 40);
        back.cubicTo(84, 40, 84, 78, 60, 78);
        back.lineTo(36, 78);
        p.drawPath(back);
        arrowHead(p, QPointF(22, 40), 180);
    });
}

QIcon cropClear()
{
    return draw([](QPainter& p) {
        p.drawRect(QRectF(20, 20, 56, 56));
        p.setPen(QPen(QColor(240, 110, 90), 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(32, 32), QPointF(64, 64));
        p.drawLine(QPointF(64, 32), QPointF(32, 64));
    });
}

QIcon cpuMode()
{
    return draw([](QPainter& p) {
        p.drawRoundedRect(QRectF(26, 26, 44, 44), 6, 6);
        for (int i = 0; i < 3; ++i) {
            // t is 36, 48 and 60, so each side's three pins centre on the chip's middle at 48.
            const double t = 36 + i * 12;
            p.drawLine(QPointF(t, 12), QPointF(t, 26));
            p.drawLine(QPointF(t, 70), QPointF(t, 84));
            p.drawLine(QPointF(12, t), QPointF(26, t));
            p.drawLine(QPointF(70, t), QPointF(84, t));
        }
    });
}

} // namespace vrt3dicons
