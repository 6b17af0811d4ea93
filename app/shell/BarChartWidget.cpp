/*
 * Paints labelled counts as vertical bars over a grid of whole-number lines. setBars stores the
 * list and schedules a repaint; paintEvent takes the top of the scale from gridValues and works
 * out positions from the widget's current size, so no layout is kept between paints.
 */
#include "shell/BarChartWidget.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

BarChartWidget::BarChartWidget(QWidget* parent)
    : QWidget(parent)
{
}

void BarChartWidget::setBars(const QList<QPair<QString, int>>& bars)
{
    barList = bars;
    update();
}

QList<int> BarChartWidget::gridValues(int maxValue)
{
    const int top = std::max(1, maxValue);
    const int steps = std::min(4, top);
    // Rounded up so that the last line reaches the largest value: 10 gives four steps of (10 + 3)
    // / 4 = 3, hence 0, 3, 6, 9, 12. A largest value of 2 gets two steps: 0, 1, 2.
    const int step = (top + steps - 1) / steps;
    QList<int> values;
    for (int i = 0; i <= steps; ++i)
        values << i * step;
    return values;
}

void BarChartWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), QColor(24, 24, 28));
    if (barList.isEmpty()) {
        p.setPen(QColor(150, 150, 150));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Нет исследований за этот период"));
        return;
    }

    int largest = 1;
    for (const auto& bar : barList)
        largest = std::max(largest, bar.second);
    // Counts are whole: the scale runs to a whole step above the largest bar, so that no grid
    // line carries a fraction or repeats its neighbour's number.
    const QList<int> grid = gridValues(largest);
    const int maxValue = grid.last();
    const int steps = int(grid.size()) - 1;
    // The margins leave room for the grid numbers on the left and the bar labels below.
    const QRect plot = rect().adjusted(40, 16, -12, -36);
    // QRect::bottom() is top + height - 1, one pixel short of this edge.
    const int plotBottom = plot.top() + plot.height(); // bottom edge of the plot area

    for (int i = 0; i <= steps; ++i) {
        const int y = plotBottom - (i * plot.height()) / steps;
        p.setPen(QColor(70, 70, 76));
        p.drawLine(plot.left(), y, plot.left() + plot.width(), y);
        p.setPen(QColor(150, 150, 150));
        p.drawText(QRect(0, y - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(grid.at(i)));
    }

    const double slot = double(plot.width()) / double(barList.size());
    // Keeps label starts at least 40 pixels apart: a slot of 15 gives ceil(2.67) = 3, so each
    // third bar is labelled.
    const int labelStep = std::max(1, int(std::ceil(40.0 / slot)));
    for (int i = 0; i < barList.size(); ++i) {
        const int value = barList.at(i).second;
        const double h = double(plot.height()) * value / maxValue;
        const QRectF bar(plot.left() + i * slot + 0.15 * slot, plotBottom - h, 0.7 * slot, h);
        p.fillRect(bar, QColor(51, 170, 255));
        // In narrower slots the numbers of neighbouring bars would run into each other.
        if (value > 0 && slot > 22.0) {
            p.setPen(QColor(220, 220, 220));
            p.drawText(QRectF(bar.left() - 10, bar.top() - 16, bar.width() + 20, 14), Qt::AlignCenter,
                       QString::number(value));
        }
        if (i % labelStep == 0) {
            p.setPen(QColor(170, 170, 170));
            p.drawText(QRectF(plot.left() + i * slot - 20, plotBottom + 4, slot + 40, 28),
                       Qt::AlignHCenter | Qt::AlignTop, barList.at(i).first);
        }
    }
}
