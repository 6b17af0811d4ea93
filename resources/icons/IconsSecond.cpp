// Icons of measurements, files and the study browser, drawn in the shared line style.
#include "IconPainter.h"

#include <QtMath>

namespace iconpaint {

void addSecondHalf(std::vector<Icon>& icons)
{
    icons.push_back({"wheel_series", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(3, 3, 10, 18), 5, kFill);
        line(p, 8, 3, 8, 10);
        stroke(p, kAccent, 2.2);
        line(p, 8, 6, 8, 8.5);
        stroke(p, kAccent, 1.6);
        arrow(p, {18.5, 11}, {18.5, 3.5}, 2.5);
        arrow(p, {18.5, 13}, {18.5, 20.5}, 2.5);
    }});
    icons.push_back({"stack", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(8, 3, 12, 12), 1.2);
        roundRect(p, QRectF(6, 5.5, 12, 12), 1.2, Qt::white);
        roundRect(p, QRectF(4, 8, 12, 12), 1.2, kFill);
    }});
    icons.push_back({"compare", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(2.5, 5, 19, 14), 1.5);
        line(p, 12, 5, 12, 19);
        p.setPen(Qt::NoPen);
        p.setBrush(kFill);
        p.drawRect(QRectF(3.5, 6, 8, 12));
        stroke(p, kAccent, 1.5);
        arrow(p, {9.5, 12}, {5, 12}, 2.2);
        arrow(p, {14.5, 12}, {19, 12}, 2.2);
    }});
    icons.push_back({"draw", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{15.5, 3.5}, {20.5, 8.5}, {9, 20}, {3.5, 20.5}, {4, 15}}));
        line(p, 13, 6, 18, 11);
        stroke(p, kAccent, 1.6);
        line(p, 3.5, 20.5, 6, 18);
    }});
    icons.push_back({"search", [](QPainter& p) {
        stroke(p);
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        stroke(p, kLine, 2.6);
        line(p, 15, 15, 20.5, 20.5);
    }});
    icons.push_back({"cube3d", [](QPainter& p) {
        stroke(p, kLine, 1.5);
        p.drawPolygon(QPolygonF({{3, 8}, {16, 8}, {16, 21}, {3, 21}}));
        p.drawPolyline(QPolygonF({{3, 8}, {8, 3}, {21, 3}, {16, 8}}));
        p.drawPolyline(QPolygonF({{21, 3}, {21, 16}, {16, 21}}));
        QPen hidden(kLine, 1.0, Qt::CustomDashLine, Qt::RoundCap);
        hidden.setDashPattern({1.5, 2});
        p.setPen(hidden);
        p.drawPolyline(QPolygonF({{3, 21}, {8, 16}, {21, 16}}));
        line(p, 8, 3, 8, 16);
    }});
    icons.push_back({"dicom_tags", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{3, 5}, {13, 5}, {20.5, 12}, {13, 19}, {3, 19}}));
        stroke(p, kAccent, 1.6);
        p.drawEllipse(QPointF(13, 12), 1.6, 1.6);
        line(p, 6, 9.5, 9.5, 9.5);
        line(p, 6, 14.5, 9.5, 14.5);
    }});
    icons.push_back({"rotate", [](QPainter& p) {
        stroke(p);
        const QRectF ring(4, 4, 16, 16);
        QPainterPath arc;
        arc.arcMoveTo(ring, 90);
        arc.arcTo(ring, 90, 270);
        p.drawPath(arc);
        // The arc runs counter-clockwise and ends at three o'clock, heading up.
        arrowHead(p, arc.pointAtPercent(1.0), -90, 3.4);
        stroke(p, kAccent, 1.6);
        p.drawPoint(QPointF(12, 12));
    }});
    icons.push_back({"save", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{3, 3}, {17.5, 3}, {21, 6.5}, {21, 21}, {3, 21}}));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(7, 3, 9, 5.5));
        roundRect(p, QRectF(6.5, 13, 11, 8), 0.8, Qt::white);
        stroke(p, kAccent, 1.4);
        line(p, 9, 16, 15, 16);
    }});
    icons.push_back({"roi", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawEllipse(QRectF(3, 5, 18, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 12), 1.8, 1.8);
    }});
    icons.push_back({"arrow", [](QPainter& p) {
        stroke(p, kLine, 1.9);
        line(p, 4, 20, 18, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPolygon(QPolygonF({{20.5, 3.5}, {18.5, 12}, {12, 5.5}}));
    }});
    icons.push_back({"eraser", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{13.5, 3.5}, {21, 11}, {12, 20}, {8, 20}, {4.5, 16.5}}));
        p.setBrush(QColor(240, 160, 40, 120));
        p.setPen(QPen(kAccent, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolygon(QPolygonF({{9, 12}, {16.5, 19.5}, {12, 20}, {8, 20}, {4.5, 16.5}}));
        stroke(p);
        line(p, 12, 20.5, 21, 20.5);
    }});
    icons.push_back({"open_new", [](QPainter& p) {
        stroke(p);
        p.drawPolyline(QPolygonF({{11, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 13}}));
        stroke(p, kAccent, 1.8);
        arrow(p, {10.5, 13.5}, {20, 4}, 4);
    }});
    icons.push_back({"dicom", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(4, 3, 16, 6.5), 1.2, kFill);
        roundRect(p, QRectF(4, 11, 16, 6.5), 1.2, kFill);
        line(p, 12, 17.5, 12, 20.5);
        line(p, 5, 20.5, 19, 20.5);
        stroke(p, kAccent, 2.0);
        p.drawPoint(QPointF(7, 6.25));
        p.drawPoint(QPointF(7, 14.25));
        stroke(p, kLine, 1.3);
        line(p, 11, 6.25, 17, 6.25);
        line(p, 11, 14.25, 17, 14.25);
    }});
    icons.push_back({"filter", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{3, 4}, {21, 4}, {14, 12.5}, {14, 19}, {10, 21}, {10, 12.5}}));
    }});
    icons.push_back({"calculator", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(5, 2.5, 14, 19), 2);
        roundRect(p, QRectF(7.5, 5, 9, 4), 0.8, kFill);
        p.setPen(Qt::NoPen);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                p.setBrush(r == 2 && c == 2 ? kAccent : kLine);
                p.drawEllipse(QPointF(8.5 + c * 3.5, 12 + r * 3.2), 1.1, 1.1);
            }
        }
    }});
    icons.push_back({"settings", [](QPainter& p) {
        stroke(p, kLine, 1.6);
        gear(p, {12, 12}, 6.5, 9.3);
    }});
    icons.push_back({"help", [](QPainter& p) {
        stroke(p);
        p.drawEllipse(QPointF(12, 12), 9, 9);
        stroke(p, kAccent, 2.0);
        QPainterPath q(QPointF(9, 9.5));
        q.cubicTo(9, 6, 15, 6, 15, 9.5);
        q.cubicTo(15, 12, 12, 12, 12, 14.2);
        p.drawPath(q);
        p.drawPoint(QPointF(12, 17.3));
    }});
    icons.push_back({"measure", [](QPainter& p) {
        p.save();
        p.translate(12, 12);
        p.rotate(-40);
        stroke(p);
        roundRect(p, QRectF(-10, -3.5, 20, 7), 1, kFill);
        stroke(p, kLine, 1.2);
        for (int i = 0; i < 7; ++i) {
            const double x = -7.5 + i * 2.5;
            line(p, x, -3.5, x, i % 2 ? -1.5 : 0);
        }
        p.restore();
    }});
    icons.push_back({"invert", [](QPainter& p) {
        stroke(p);
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath half;
        half.moveTo(12, 3.5);
        half.arcTo(QRectF(3.5, 3.5, 17, 17), 90, -180);
        half.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kLine);
        p.drawPath(half);
    }});
    icons.push_back({"delete", [](QPainter& p) {
        stroke(p);
        line(p, 4, 6, 20, 6);
        p.drawPolyline(QPolygonF({{9.5, 6}, {9.5, 3.5}, {14.5, 3.5}, {14.5, 6}}));
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{6, 6}, {18, 6}, {17, 21}, {7, 21}}));
        stroke(p, kAccent, 1.4);
        line(p, 10, 10, 10, 17.5);
        line(p, 14, 10, 14, 17.5);
    }});
    icons.push_back({"text", [](QPainter& p) {
        stroke(p, kLine, 2.0);
        line(p, 5, 5, 19, 5);
        line(p, 12, 5, 12, 19.5);
        stroke(p, kLine, 1.4);
        line(p, 5, 5, 5, 7);
        line(p, 19, 5, 19, 7);
        line(p, 9.5, 19.5, 14.5, 19.5);
        stroke(p, kAccent, 1.6);
        line(p, 17, 12, 17, 20);
    }});
    icons.push_back({"curved_mpr", [](QPainter& p) {
        stroke(p, kLine, 1.3);
        roundRect(p, QRectF(3, 3, 18, 18), 2, kFill);
        stroke(p, kAccent, 2.0);
        QPainterPath vessel(QPointF(5, 18));
        vessel.cubicTo(8, 8, 11, 20, 14, 11);
        vessel.cubicTo(15.5, 6.5, 17.5, 6, 19, 6);
        p.drawPath(vessel);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(5, 18), 1.6, 1.6);
        p.drawEllipse(QPointF(19, 6), 1.6, 1.6);
    }});
    icons.push_back({"burndisk", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12, 12), 2.4, 2.4);
        stroke(p, kAccent, 1.5);
        p.drawArc(QRectF(6, 6, 12, 12), 100 * 16, 70 * 16);
    }});
    icons.push_back({"angle", [](QPainter& p) {
        stroke(p, kLine, 1.8);
        p.drawPolyline(QPolygonF({{20.5, 19}, {3.5, 19}, {15, 4.5}}));
        stroke(p, kAccent, 1.7);
        // Arc between the two rays, centred on the vertex.
        const double rayDeg = qRadiansToDegrees(std::atan2(19 - 4.5, 15 - 3.5));
        p.drawArc(QRectF(3.5 - 8, 19 - 8, 16, 16), 0, int(rayDeg * 16));
    }});
    icons.push_back({"freehand_roi", [](QPainter& p) {
        stroke(p);
        QPainterPath outline(QPointF(6, 8));
        outline.cubicTo(9, 2, 14, 5, 16, 4);
        outline.cubicTo(21, 3, 22, 10, 18, 12);
        outline.cubicTo(15, 14, 20, 18, 15, 20);
        outline.cubicTo(10, 22, 3, 19, 4, 14);
        outline.cubicTo(4.5, 11.5, 4.5, 10, 6, 8);
        p.setBrush(kFill);
        p.drawPath(outline);
        stroke(p, kAccent, 1.6);
        p.drawEllipse(QPointF(12, 12), 1, 1);
    }});
    icons.push_back({"ellipsearea", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawEllipse(QRectF(3, 5, 18, 14));
        QPen axis(kAccent, 1.3, Qt::CustomDashLine, Qt::RoundCap);
        axis.setDashPattern({1.5, 1.8});
        p.setPen(axis);
        line(p, 3, 12, 21, 12);
        line(p, 12, 5, 12, 19);
    }});
    icons.push_back({"polygon", [](QPainter& p) {
        stroke(p);
        const QPolygonF shape({{5, 8}, {13, 3.5}, {20, 9}, {17, 19.5}, {7, 19}});
        p.setBrush(kFill);
        p.drawPolygon(shape);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        for (const QPointF& v : shape)
            p.drawEllipse(v, 1.6, 1.6);
    }});
    icons.push_back({"compareseries", [](QPainter& p) {
        stroke(p, kLine, 1.4);
        for (double x : {2.5, 13.0}) {
            roundRect(p, QRectF(x + 3, 4, 6.5, 11), 0.8);
            roundRect(p, QRectF(x + 1.5, 6, 6.5, 11), 0.8, Qt::white);
            roundRect(p, QRectF(x, 8, 6.5, 11), 0.8, kFill);
        }
        stroke(p, kAccent, 1.5);
        line(p, 12, 19.5, 12, 21.5);
        line(p, 3, 21.5, 21, 21.5);
    }});
}

} // namespace iconpaint
