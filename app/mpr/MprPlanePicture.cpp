#include "mpr/MprPlanePicture.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int kGrabPixels = 14;
}

MprPlanePicture::MprPlanePicture(QWidget* owner)
{
    m_scene = new QGraphicsScene(owner);
    m_pixmap = m_scene->addPixmap(QPixmap());
    m_pixmap->setTransformationMode(Qt::SmoothTransformation);
    for (QGraphicsLineItem** line : {&m_line1, &m_line2}) {
        *line = m_scene->addLine(QLineF(), QPen(QColor(0, 220, 0), 0));
        (*line)->setZValue(500);
        (*line)->hide();
    }

    m_view = new QGraphicsView(m_scene, owner);
    m_view->setDragMode(QGraphicsView::NoDrag);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setBackgroundBrush(QColor(20, 20, 20));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    m_view->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->viewport()->setMouseTracking(true);
}

bool MprPlanePicture::hasPicture() const
{
    return !m_pixmap->pixmap().isNull();
}

void MprPlanePicture::keepScrollBarsOff()
{
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void MprPlanePicture::setImage(const QImage& image)
{
    // Converted once here: a grey-scale pixmap would be converted again at every scaled paint.
    // The converted copy is handed over rather than copied again.
    QImage shown = image.format() == QImage::Format_Grayscale8 ? image.convertToFormat(QImage::Format_RGB32) : image;
    shown.setDevicePixelRatio(image.devicePixelRatio());
    m_pixmap->setPixmap(QPixmap::fromImage(std::move(shown)));
    m_scene->setSceneRect(m_pixmap->boundingRect().adjusted(-3000, -3000, 3000, 3000));
    if (m_manualZoom)
        keepScrollBarsOff();
    else
        fitToView();
}

void MprPlanePicture::fitToView()
{
    if (m_pixmap->pixmap().isNull())
        return;
    m_view->resetTransform();
    // A source slice of non-square pixels is drawn with its rows stretched to physical size;
    // plane pictures are square already (their two scales differ only by rounding).
    const double aspect = m_spacingY / m_spacing;
    const QRectF picture = m_pixmap->sceneBoundingRect();
    const QRectF room = QRectF(m_view->viewport()->rect()).adjusted(2, 2, -2, -2);
    if (std::abs(aspect - 1.0) > 0.01 && !picture.isEmpty() && !room.isEmpty()) {
        const double k = std::min(room.width() / picture.width(), room.height() / (picture.height() * aspect));
        m_view->setTransform(QTransform::fromScale(k, k * aspect));
        m_view->centerOn(picture.center());
    } else {
        // The item's shape counts device pixels: a picture cut finer than its units would be
        // fitted as if it were that many units wide.
        m_view->fitInView(picture, Qt::KeepAspectRatio);
    }
    m_manualZoom = false;
    keepScrollBarsOff();
    zoomChanged();
}

void MprPlanePicture::zoomBy(double factor)
{
    m_view->scale(factor, factor);
    m_manualZoom = true;
    zoomChanged();
}

void MprPlanePicture::zoomChanged()
{
    if (m_zoomListener)
        m_zoomListener();
}

double MprPlanePicture::screenPixelsPerUnit() const
{
    const QTransform t = m_view->transform();
    return std::hypot(t.m11(), t.m12()) * m_view->devicePixelRatioF();
}

double MprPlanePicture::screenPixelsPerUnit(const QSizeF& units) const
{
    if (m_manualZoom || units.isEmpty())
        return screenPixelsPerUnit();
    // As fitToView lays it: two pixels of margin, rows stretched to their own millimetres.
    const QRectF room = QRectF(m_view->viewport()->rect()).adjusted(2, 2, -2, -2);
    if (room.isEmpty())
        return screenPixelsPerUnit();
    const double ratio = m_spacingY / m_spacing;
    const double aspect = std::abs(ratio - 1.0) > 0.01 ? ratio : 1.0;
    return std::min(room.width() / units.width(), room.height() / (units.height() * aspect))
        * m_view->devicePixelRatioF();
}

void MprPlanePicture::revealCrosshair()
{
    if (!m_crossCentreSet)
        return;
    const QRectF room = QRectF(m_view->viewport()->rect()).adjusted(8, 8, -8, -8);
    if (!room.contains(m_view->viewportTransform().map(m_crossCentre)))
        m_view->centerOn(m_crossCentre);
}

void MprPlanePicture::setPixelSpacing(double horizontalMm, double verticalMm)
{
    const double before = m_spacingY / m_spacing;
    m_spacing = (horizontalMm > 0.0 && std::isfinite(horizontalMm)) ? horizontalMm : 1.0;
    m_spacingY = (verticalMm > 0.0 && std::isfinite(verticalMm)) ? verticalMm : m_spacing;
    // The picture's drawn shape follows its pixels' shape.
    const double after = m_spacingY / m_spacing;
    if (!m_manualZoom && after != before && (std::abs(after - 1.0) > 0.01 || std::abs(before - 1.0) > 0.01))
        fitToView();
}

void MprPlanePicture::setFastPaint(bool fast)
{
    if (fast == m_fastPaint)
        return;
    m_fastPaint = fast;
    m_pixmap->setTransformationMode(fast ? Qt::FastTransformation : Qt::SmoothTransformation);
    m_view->setRenderHint(QPainter::SmoothPixmapTransform, !fast);
    m_view->setRenderHint(QPainter::Antialiasing, !fast);
    m_view->viewport()->update();
}

void MprPlanePicture::setCrosshairLine(int which, std::optional<QPointF> position, std::optional<double> angle,
                                       const QColor& color, bool dashed, bool capture)
{
    QGraphicsLineItem* line = crosshairLine(which);
    const QRectF r = m_pixmap->boundingRect();
    if (r.isEmpty() || !angle) {
        line->hide();
        if (!dashed)
            m_crossCentreSet = false;
        return;
    }
    const QPointF c = position ? QPointF(r.left() + r.width() * position->x(), r.top() + r.height() * position->y())
                               : r.center();
    if (!dashed) {
        m_crossCentre = c;
        m_crossCentreSet = true;
    }
    const double length = std::hypot(r.width(), r.height());
    const QPointF d(length * std::cos(*angle), length * std::sin(*angle));
    line->setLine(QLineF(c - d, c + d));
    QPen pen(capture ? QColor(255, 210, 0) : color, capture ? 2 : 0);
    pen.setCosmetic(true);
    pen.setStyle(dashed && !capture ? Qt::DashLine : Qt::SolidLine);
    line->setPen(pen);
    line->show();
}

QPointF MprPlanePicture::crosshairPivot() const
{
    const QPointF centre = m_crossCentreSet ? m_crossCentre : m_pixmap->boundingRect().center();
    return m_view->viewportTransform().map(centre);
}

bool MprPlanePicture::grabsCrosshairLine(const QPoint& pos) const
{
    // The perpendicular distance on screen to each line as it is drawn, through the crossing.
    for (const QGraphicsLineItem* line : {m_line1, m_line2}) {
        if (!line->isVisible())
            continue;
        const QPointF a = m_view->viewportTransform().map(line->line().p1());
        const QPointF b = m_view->viewportTransform().map(line->line().p2());
        const QPointF d = b - a;
        const double length = std::hypot(d.x(), d.y());
        if (length <= 0.0)
            continue;
        const QPointF q = QPointF(pos) - a;
        if (std::abs(d.x() * q.y() - d.y() * q.x()) / length <= kGrabPixels)
            return true;
    }
    return false;
}

std::optional<QPointF> MprPlanePicture::fractionOf(const QPointF& scenePos) const
{
    const QRectF r = m_pixmap->boundingRect();
    if (r.width() <= 0 || r.height() <= 0)
        return std::nullopt;
    return QPointF(std::clamp((scenePos.x() - r.left()) / r.width(), 0.0, 1.0),
                   std::clamp((scenePos.y() - r.top()) / r.height(), 0.0, 1.0));
}
