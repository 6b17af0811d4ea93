/*
 * Finds the toolbar's overflow button by Qt's internal object name and gives it a painted double
 * arrow. Colour and height are taken from the bar at the time of the call, so a later palette or
 * icon size change needs another call.
 */
#include "widgets/toolbaroverflow.h"

#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace toolbaroverflow {

void showArrow(QToolBar* bar)
{
    auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    if (!extension)
        return;
    const int width = std::max(extension->sizeHint().width(), 10);
    const int height = std::max(bar->iconSize().height(), 16);
    QPixmap arrow(width, height);
    arrow.fill(Qt::transparent);
    {
        QPainter painter(&arrow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(bar->palette().color(QPalette::ButtonText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double mid = height / 2.0;
        // At width 10 and height 16 the arrows start at x = 1.5 and 5, each 4 wide and reaching
        // from y = 4 to 12.
        for (const double x : {1.5, width / 2.0}) {
            const QPointF chevron[3] = {{x, mid - 4.0}, {x + 4.0, mid}, {x, mid + 4.0}};
            painter.drawPolyline(chevron, 3);
        }
    }
    extension->setIcon(QIcon(arrow));
    extension->setIconSize(arrow.size());
    extension->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    extension->setToolTip(QStringLiteral("Ещё"));
}

} // namespace toolbaroverflow
