#include "calculators/ClickableZoomLabel.h"

#include "calculators/CalculatorDiagrams.h"

#include <QMouseEvent>

ClickableZoomLabel::ClickableZoomLabel(const QString& resourcePath, int normal, int enlargedW, QWidget* parent)
    : QLabel(parent)
    , fullSize(calculators::diagramPicture(resourcePath))
    , normalWidth(normal)
    , enlargedWidth(enlargedW)
{
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Клик — увеличить/уменьшить схему"));
    showAtWidth(normalWidth);
}

void ClickableZoomLabel::showAtWidth(int width)
{
    if (fullSize.isNull())
        return;
    setPixmap(fullSize.scaledToWidth(width, Qt::SmoothTransformation));
}

void ClickableZoomLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        enlarged = !enlarged;
        showAtWidth(enlarged ? enlargedWidth : normalWidth);
    }
    QLabel::mousePressEvent(event);
}
