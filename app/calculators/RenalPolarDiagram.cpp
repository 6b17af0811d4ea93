#include "calculators/RenalPolarDiagram.h"

#include <QPainter>
#include <QPainterPath>

namespace calculators {

QPixmap paintRenalPolarLines()
{
    const int w = 440, h = 440;
    QPixmap pm(w, h);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The kidney sits right of centre, leaving room on the left for the captions.
    p.translate(70, 0);

    // A bean-shaped kidney, hilum to the left (medial).
    QPainterPath kidney;
    kidney.moveTo(180, 40);
    kidney.cubicTo(290, 40, 300, 170, 296, 220);
    kidney.cubicTo(300, 280, 290, 400, 180, 400);
    kidney.cubicTo(100, 400, 80, 330, 110, 270);
    kidney.cubicTo(130, 240, 130, 200, 110, 170);
    kidney.cubicTo(80, 110, 100, 40, 180, 40);
    p.setPen(QPen(QColor(120, 50, 40), 4));
    p.setBrush(QColor(214, 130, 110));
    p.drawPath(kidney);

    // The renal sinus.
    p.setPen(QPen(QColor(150, 120, 60), 2));
    p.setBrush(QColor(245, 225, 160));
    p.drawEllipse(QRectF(118, 165, 90, 110));

    // Polar lines where the sinus lip begins, and the mid line between them.
    const double upper = 165, lower = 275, mid = (upper + lower) / 2;
    p.setPen(QPen(QColor(20, 60, 160), 3, Qt::DashLine));
    p.drawLine(QPointF(40, upper), QPointF(330, upper));
    p.drawLine(QPointF(40, lower), QPointF(330, lower));
    p.setPen(QPen(QColor(20, 120, 40), 2, Qt::DotLine));
    p.drawLine(QPointF(40, mid), QPointF(330, mid));

    // Tumours: wholly above the polar line (1), crossing it (2), between the lines (3).
    p.setPen(QPen(QColor(60, 20, 60), 2));
    p.setBrush(QColor(170, 110, 200));
    p.drawEllipse(QPointF(250, 95), 26, 26);
    p.drawEllipse(QPointF(280, lower), 28, 28);
    p.drawEllipse(QPointF(255, mid), 24, 24);

    QFont font = p.font();
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(237, 83, 26, 26), Qt::AlignCenter, QStringLiteral("1"));
    p.drawText(QRectF(267, lower - 13, 26, 26), Qt::AlignCenter, QStringLiteral("2"));
    p.drawText(QRectF(242, mid - 13, 26, 26), Qt::AlignCenter, QStringLiteral("3"));
    // Captions on a light backing so that they read over the kidney, large enough for the page's
    // half-size view.
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.resetTransform();
    const auto caption = [&](const QRectF& box, const QColor& colour, const QString& text) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawRect(QRectF(box.left() - 2, box.top(), p.fontMetrics().horizontalAdvance(text) + 4, box.height()));
        p.setPen(colour);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    caption(QRectF(4, upper - 30, 430, 26), QColor(20, 60, 160), QStringLiteral("верхняя полярная линия"));
    caption(QRectF(4, lower + 4, 430, 26), QColor(20, 60, 160), QStringLiteral("нижняя полярная линия"));
    caption(QRectF(4, mid - 28, 160, 26), QColor(20, 120, 40), QStringLiteral("срединная"));
    return pm;
}

} // namespace calculators
