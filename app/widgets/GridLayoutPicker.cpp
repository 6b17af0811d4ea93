/*
 * Draws a popup of three by three cells with a caption strip below and reports the chosen size.
 * Mouse moves turn the pointer position into a zero-based hover row and column, which painting and
 * pressing then read; both are -1 while nothing is hovered.
 */
#include "widgets/GridLayoutPicker.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kMargin = 10;
constexpr int kPitch = 34;
constexpr int kCell = 30;
constexpr int kStrip = 22;
constexpr int kCaptionPadding = 3;

} // namespace

GridLayoutPicker::GridLayoutPicker(QWidget* parent)
    : QWidget(parent, Qt::Popup)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // The last cell starts at 10 + 2 * 34 = 78 and ends at 108; a margin of 10 gives 118, and the
    // caption strip adds 22 to the height.
    setFixedSize(118, 140);
}

void GridLayoutPicker::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (p.y() >= 110) {
        hoverRow = hoverColumn = -1;
    } else {
        // Margins and the strip beside the cells count as the nearest cell.
        hoverColumn = std::clamp((p.x() - kMargin) / kPitch, 0, 2);
        hoverRow = std::clamp((p.y() - kMargin) / kPitch, 0, 2);
    }
    update();
}

void GridLayoutPicker::leaveEvent(QEvent*)
{
    hoverRow = hoverColumn = -1;
    update();
}

void GridLayoutPicker::mousePressEvent(QMouseEvent*)
{
    // The press relies on the hover left by the last move: hover (1, 2) is sent as 2 rows by 3
    // columns. Outside the cells the popup just closes.
    if (hoverRow >= 0 && hoverColumn >= 0)
        emit layoutChosen(hoverRow + 1, hoverColumn + 1);
    close();
}

void GridLayoutPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(45, 45, 48));
    p.setPen(QColor(70, 70, 74));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const bool lit = hoverRow >= 0 && r <= hoverRow && c <= hoverColumn;
            p.setPen(QColor(30, 30, 32));
            p.setBrush(lit ? QColor(51, 119, 187) : QColor(65, 65, 69));
            p.drawRoundedRect(QRect(kMargin + kPitch * c, kMargin + kPitch * r, kCell, kCell), 3, 3);
        }
    }
    p.setPen(QColor(210, 210, 210));
    const QString text = hoverRow >= 0 ? QStringLiteral("%1 × %2").arg(hoverRow + 1).arg(hoverColumn + 1)
                                       : QStringLiteral("Выберите раскладку");
    // The popup keeps its size; the caption's font gives way so that it is read whole.
    QFont font = p.font();
    const int room = width() - 2 * kCaptionPadding;
    // Shrinks in half-point steps until the caption fits or the size reaches 5 points.
    for (qreal size = font.pointSizeF(); size > 5.0 && QFontMetrics(font).horizontalAdvance(text) > room;) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    p.setFont(font);
    p.drawText(QRect(0, height() - kStrip, width(), kStrip), Qt::AlignCenter, text);
}
