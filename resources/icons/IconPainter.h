#pragma once
// Drawing kit of the toolbar icons: one line style for all of them, drawn in a 24 x 24 grid.

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <functional>
#include <vector>

namespace iconpaint {

// Mid-tone colours read well on both the dark and the light toolbar.
inline const QColor kLine(70, 155, 230);
inline const QColor kAccent(240, 160, 40);
inline const QColor kFill(70, 155, 230, 60);

struct Icon {
    QString name;
    std::function<void(QPainter&)> draw;
};

void addFirstHalf(std::vector<Icon>& icons);
void addSecondHalf(std::vector<Icon>& icons);

// Helpers; every one sets the pen and brush it needs.
void stroke(QPainter& p, const QColor& colour = kLine, double width = 1.6);
void line(QPainter& p, double x1, double y1, double x2, double y2);
void arrowHead(QPainter& p, QPointF tip, double degrees, double size = 3.2);
void arrow(QPainter& p, QPointF from, QPointF to, double headSize = 3.2);
void roundRect(QPainter& p, const QRectF& r, double radius, const QBrush& fill = Qt::NoBrush);
void gear(QPainter& p, QPointF centre, double inner, double outer);
void slices(QPainter& p, double x, double y, int count, double step);

} // namespace iconpaint
