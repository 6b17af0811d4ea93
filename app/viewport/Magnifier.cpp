#include "viewport/Magnifier.h"

#include <QGraphicsView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

Magnifier::Magnifier(QGraphicsView* v)
    : view(v)
{
}

QPixmap Magnifier::render(const QPoint& pos) const
{
    const double s = kSize / zoom;
    const QRect source(int(pos.x() - s / 2), int(pos.y() - s / 2), int(s), int(s));
    // The view sets its own clip while it renders: it draws into a square first, which the
    // circle then cuts out.
    QPixmap square(kSize, kSize);
    square.fill(Qt::black);
    {
        QPainter squarePainter(&square);
        squarePainter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        view->render(&squarePainter, QRectF(0, 0, kSize, kSize), source, Qt::IgnoreAspectRatio);
    }
    QPixmap out(kSize, kSize);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(1, 1, 238, 238));
    painter.setClipPath(circle);
    painter.drawPixmap(0, 0, square);
    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 210, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(1, 1, 238, 238));
    painter.drawText(QRect(0, 216, kSize, 18), Qt::AlignCenter,
                     QStringLiteral("×%1").arg(QString::number(zoom, 'f', 1)));
    return out;
}

void Magnifier::showAt(const QPoint& pos)
{
    active = true;
    lastPos = pos;
    if (!lensLabel) {
        lensLabel = new QLabel(view);
        lensLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        lensLabel->setAttribute(Qt::WA_TranslucentBackground);
        lensLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    // The lens is hidden while the view renders, so it never shows itself enlarged.
    lensLabel->hide();
    lensLabel->setPixmap(render(pos));
    lensLabel->resize(kSize, kSize);
    const QPoint at = view->viewport()->mapTo(view, pos);
    lensLabel->move(at.x() - kSize / 2, at.y() - kSize / 2);
    lensLabel->show();
    lensLabel->raise();
}

void Magnifier::hide()
{
    active = false;
    if (lensLabel)
        lensLabel->hide();
}

void Magnifier::turn(int delta)
{
    zoom = std::clamp(delta > 0 ? zoom * 1.25 : zoom * 0.8, 1.5, 8.0);
    if (active)
        showAt(lastPos);
}
