// Icons of the viewer's tools and views, drawn in the shared line style.
#include "IconPainter.h"

#include <QtMath>

namespace iconpaint {

void addFirstHalf(std::vector<Icon>& icons)
{
    icons.push_back({"archive", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(3, 4, 18, 5), 1.2, kFill);
        roundRect(p, QRectF(4.5, 9, 15, 11), 1.2);
        line(p, 9.5, 13, 14.5, 13);
    }});
    icons.push_back({"sync", [](QPainter& p) {
        stroke(p);
        const QRectF ring(4.5, 4.5, 15, 15);
        QPainterPath upper, lower;
        upper.arcMoveTo(ring, 20);
        upper.arcTo(ring, 20, 150);
        lower.arcMoveTo(ring, 200);
        lower.arcTo(ring, 200, 150);
        p.drawPath(upper);
        p.drawPath(lower);
        arrowHead(p, lower.pointAtPercent(1.0), -10, 3.2);
        arrowHead(p, upper.pointAtPercent(1.0), 170, 3.2);
    }});
    icons.push_back({"cine", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(3, 5, 18, 14), 2);
        for (double x : {6.0, 18.0})
            for (double y : {7.5, 12.0, 16.5})
                p.drawPoint(QPointF(x, y));
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPolygon(QPolygonF({{10, 8.5}, {10, 15.5}, {15.5, 12}}));
    }});
    icons.push_back({"print", [](QPainter& p) {
        stroke(p);
        p.drawPolyline(QPolygonF({{7, 9}, {7, 3.5}, {17, 3.5}, {17, 9}}));
        roundRect(p, QRectF(3, 9, 18, 8), 1.5, kFill);
        roundRect(p, QRectF(7, 14, 10, 7), 0.8, Qt::white);
        line(p, 9, 17, 15, 17);
        stroke(p, kAccent, 1.6);
        p.drawPoint(QPointF(18, 11.5));
    }});
    icons.push_back({"fusion", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawEllipse(QPointF(9, 12), 6, 6);
        stroke(p, kAccent);
        p.setBrush(QColor(240, 160, 40, 60));
        p.drawEllipse(QPointF(15, 12), 6, 6);
    }});
    icons.push_back({"compare_studies", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(2.5, 4, 8, 11), 1, kFill);
        roundRect(p, QRectF(13.5, 4, 8, 11), 1);
        line(p, 4.5, 7.5, 8.5, 7.5);
        line(p, 15.5, 7.5, 19.5, 7.5);
        stroke(p, kAccent);
        arrow(p, {8, 19.5}, {16.5, 19.5}, 2.5);
        arrowHead(p, {7.5, 19.5}, 180, 2.5);
    }});
    icons.push_back({"scroll_series_drag", [](QPainter& p) {
        stroke(p);
        slices(p, 2.5, 8, 3, 2.5);
        stroke(p, kAccent);
        arrow(p, {19.5, 12}, {19.5, 3.5}, 2.6);
        arrow(p, {19.5, 12}, {19.5, 20.5}, 2.6);
    }});
    icons.push_back({"anonymize", [](QPainter& p) {
        stroke(p);
        p.drawEllipse(QPointF(12, 8), 4.2, 4.2);
        QPainterPath shoulders(QPointF(4, 21));
        shoulders.cubicTo(4.5, 15.5, 8, 14, 12, 14);
        shoulders.cubicTo(16, 14, 19.5, 15.5, 20, 21);
        p.drawPath(shoulders);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(6, 6, 12, 3), 1.2, 1.2);
    }});
    icons.push_back({"marker", [](QPainter& p) {
        stroke(p);
        QPainterPath pin(QPointF(12, 21));
        pin.cubicTo(8, 16, 5.5, 12.5, 5.5, 9.5);
        pin.cubicTo(5.5, 5.5, 8.5, 3, 12, 3);
        pin.cubicTo(15.5, 3, 18.5, 5.5, 18.5, 9.5);
        pin.cubicTo(18.5, 12.5, 16, 16, 12, 21);
        p.setBrush(kFill);
        p.drawPath(pin);
        stroke(p, kAccent, 1.8);
        p.drawEllipse(QPointF(12, 9.5), 2.2, 2.2);
    }});
    icons.push_back({"open_folder", [](QPainter& p) {
        stroke(p);
        p.drawPolyline(QPolygonF({{3, 18}, {3, 5}, {9, 5}, {11, 7.5}, {19, 7.5}, {19, 10}}));
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{3, 19}, {6.5, 10.5}, {22, 10.5}, {18.5, 19}}));
    }});
    icons.push_back({"smoothcontour", [](QPainter& p) {
        stroke(p);
        QPainterPath blob(QPointF(5, 12));
        blob.cubicTo(4, 6, 11, 3, 15, 5);
        blob.cubicTo(20, 7, 21, 13, 18, 17);
        blob.cubicTo(15, 21, 6, 19, 5, 12);
        p.setBrush(kFill);
        p.drawPath(blob);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        for (QPointF d : {QPointF(5, 12), QPointF(15, 5), QPointF(18, 17)})
            p.drawEllipse(d, 1.5, 1.5);
    }});
    icons.push_back({"flip", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{10, 5}, {10, 19}, {3, 19}}));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({{14, 5}, {14, 19}, {21, 19}}));
        QPen dashed(kAccent, 1.4, Qt::DashLine, Qt::RoundCap);
        dashed.setDashPattern({1.5, 2});
        p.setPen(dashed);
        line(p, 12, 2, 12, 22);
    }});
    icons.push_back({"select_all_toggle", [](QPainter& p) {
        QPen dashed(kLine, 1.5, Qt::CustomDashLine, Qt::RoundCap);
        dashed.setDashPattern({2, 1.8});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
        stroke(p, kAccent, 2.0);
        p.drawPolyline(QPolygonF({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}));
    }});
    icons.push_back({"mip", [](QPainter& p) {
        stroke(p);
        slices(p, 3, 9, 3, 2.5);
        stroke(p, kAccent, 1.8);
        arrow(p, {18.5, 21}, {18.5, 3.5}, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(7, 15), 1.6, 1.6);
    }});
    icons.push_back({"minip", [](QPainter& p) {
        stroke(p);
        slices(p, 3, 9, 3, 2.5);
        stroke(p, kAccent, 1.8);
        arrow(p, {18.5, 3}, {18.5, 20.5}, 3);
        p.setBrush(Qt::NoBrush);
        stroke(p, kAccent, 1.3);
        p.drawEllipse(QPointF(7, 15), 1.6, 1.6);
    }});
    icons.push_back({"mpr", [](QPainter& p) {
        stroke(p, kLine, 1.4);
        // Three orthogonal planes through one point, seen from the front-right.
        p.setBrush(QColor(70, 155, 230, 45));
        p.drawPolygon(QPolygonF({{3, 14.5}, {16, 14.5}, {21, 9.5}, {8, 9.5}}));
        p.setBrush(QColor(70, 155, 230, 80));
        p.drawPolygon(QPolygonF({{5.5, 5.5}, {18.5, 5.5}, {18.5, 18.5}, {5.5, 18.5}}));
        stroke(p, kAccent, 1.4);
        p.setBrush(QColor(240, 160, 40, 50));
        p.drawPolygon(QPolygonF({{9.5, 8}, {14.5, 3}, {14.5, 16}, {9.5, 21}}));
    }});
    icons.push_back({"vr3d", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 155, 230, 130));
        p.drawPolygon(QPolygonF({{3, 8}, {16, 8}, {16, 21}, {3, 21}}));
        p.setBrush(QColor(70, 155, 230, 80));
        p.drawPolygon(QPolygonF({{3, 8}, {8, 3}, {21, 3}, {16, 8}}));
        p.setBrush(QColor(70, 155, 230, 45));
        p.drawPolygon(QPolygonF({{16, 8}, {21, 3}, {21, 16}, {16, 21}}));
        stroke(p, kLine, 1.4);
        p.drawPolygon(QPolygonF({{3, 8}, {16, 8}, {16, 21}, {3, 21}}));
        p.drawPolyline(QPolygonF({{3, 8}, {8, 3}, {21, 3}, {16, 8}}));
        p.drawPolyline(QPolygonF({{21, 3}, {21, 16}, {16, 21}}));
        stroke(p, kAccent, 1.4);
        p.drawEllipse(QPointF(9.5, 14.5), 3, 3);
    }});
    icons.push_back({"database", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawEllipse(QRectF(4.5, 3, 15, 5));
        p.setBrush(Qt::NoBrush);
        line(p, 4.5, 5.5, 4.5, 18.5);
        line(p, 19.5, 5.5, 19.5, 18.5);
        p.drawArc(QRectF(4.5, 9.5, 15, 5), 180 * 16, 180 * 16);
        p.drawArc(QRectF(4.5, 16, 15, 5), 180 * 16, 180 * 16);
    }});
    icons.push_back({"windowlevel", [](QPainter& p) {
        stroke(p);
        p.drawEllipse(QPointF(12, 12), 5, 5);
        QPainterPath half;
        half.moveTo(12, 7);
        half.arcTo(QRectF(7, 7, 10, 10), 90, 180);
        half.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kLine);
        p.drawPath(half);
        stroke(p, kAccent, 1.6);
        for (int k = 0; k < 8; ++k) {
            const double a = qDegreesToRadians(k * 45.0);
            p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                       QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
    }});
    icons.push_back({"crosslines", [](QPainter& p) {
        stroke(p);
        line(p, 12, 2.5, 12, 8.5);
        line(p, 12, 15.5, 12, 21.5);
        line(p, 2.5, 12, 8.5, 12);
        line(p, 15.5, 12, 21.5, 12);
        stroke(p, kAccent, 1.6);
        p.drawEllipse(QPointF(12, 12), 2.2, 2.2);
    }});
    icons.push_back({"zoom", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        stroke(p, kLine, 2.6);
        line(p, 15, 15, 20.5, 20.5);
        stroke(p, kAccent, 1.6);
        line(p, 7, 10, 13, 10);
        line(p, 10, 7, 10, 13);
    }});
    icons.push_back({"pan", [](QPainter& p) {
        stroke(p);
        arrow(p, {12, 12}, {12, 2.5}, 3);
        arrow(p, {12, 12}, {12, 21.5}, 3);
        arrow(p, {12, 12}, {2.5, 12}, 3);
        arrow(p, {12, 12}, {21.5, 12}, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 12), 2, 2);
    }});
    icons.push_back({"report", [](QPainter& p) {
        stroke(p);
        p.setBrush(kFill);
        p.drawPolygon(QPolygonF({{5, 2.5}, {14.5, 2.5}, {19, 7}, {19, 21.5}, {5, 21.5}}));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{14.5, 2.5}, {14.5, 7}, {19, 7}}));
        stroke(p, kAccent, 1.4);
        for (double y : {11.0, 14.5, 18.0})
            line(p, 8, y, y == 18.0 ? 12.5 : 16, y);
    }});
    icons.push_back({"import", [](QPainter& p) {
        stroke(p);
        p.drawPolyline(QPolygonF({{3, 14}, {3, 20.5}, {21, 20.5}, {21, 14}}));
        stroke(p, kAccent, 1.8);
        arrow(p, {12, 2.5}, {12, 15.5}, 4);
    }});
    icons.push_back({"export", [](QPainter& p) {
        stroke(p);
        p.drawPolyline(QPolygonF({{3, 14}, {3, 20.5}, {21, 20.5}, {21, 14}}));
        stroke(p, kAccent, 1.8);
        arrow(p, {12, 16}, {12, 3}, 4);
    }});
    icons.push_back({"syncscroll", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(2.5, 4, 7, 16), 1, kFill);
        roundRect(p, QRectF(14.5, 4, 7, 16), 1, kFill);
        stroke(p, kAccent, 1.6);
        arrow(p, {6, 15}, {6, 7.5}, 2.4);
        arrow(p, {18, 15}, {18, 7.5}, 2.4);
        QPen link(kAccent, 1.3, Qt::CustomDashLine, Qt::RoundCap);
        link.setDashPattern({1.2, 1.8});
        p.setPen(link);
        line(p, 9.5, 12, 14.5, 12);
    }});
    icons.push_back({"about", [](QPainter& p) {
        stroke(p);
        p.drawEllipse(QPointF(12, 12), 9, 9);
        stroke(p, kAccent, 2.2);
        line(p, 12, 11, 12, 16.5);
        p.drawPoint(QPointF(12, 7.5));
    }});
    icons.push_back({"layout", [](QPainter& p) {
        stroke(p);
        roundRect(p, QRectF(3, 3, 18, 18), 2);
        line(p, 12, 3, 12, 21);
        line(p, 3, 12, 21, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(kFill);
        p.drawRect(QRectF(4, 4, 7, 7));
    }});
    icons.push_back({"classifications", [](QPainter& p) {
        // Graded list: a tier marker and a line per grade.
        const QColor tiers[3] = {QColor(80, 190, 120), kAccent, QColor(230, 80, 80)};
        for (int i = 0; i < 3; ++i) {
            const double y = 5 + i * 6.5;
            p.setPen(Qt::NoPen);
            p.setBrush(tiers[i]);
            p.drawRoundedRect(QRectF(3, y - 2, 4, 4), 1, 1);
            stroke(p);
            line(p, 10, y, 21 - i * 3, y);
        }
    }});
}

} // namespace iconpaint
