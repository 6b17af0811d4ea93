#include "viewport/CurtainOverlay.h"

#include "render/FusionRenderer.h"
#include "viewport/MeasurementItems.h"
#include "viewport/ViewerMarkers.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

const QColor kActive(255, 210, 0);
const QColor kIdle(170, 170, 170);

QString windowText(double width, double centre)
{
    return QStringLiteral("W %1 / L %2").arg(QString::number(width, 'f', 0), QString::number(centre, 'f', 0));
}

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0) : 0.0;
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

} // namespace

CurtainOverlay::CurtainOverlay(QGraphicsScene* s)
    : scene(s)
{
}

void CurtainOverlay::set(std::shared_ptr<render::FusionVolume> v, const QString& caption, double panelCentre,
                         double panelWidth)
{
    volume = std::move(v);
    captionText = caption;
    splitFraction = 0.5;
    centre = panelCentre;
    width = std::max(panelWidth, 1.0);
    sideActive = false;
    cachedSlice = -1;
    rawImage = QImage();
}

void CurtainOverlay::clear()
{
    volume.reset();
    captionText.clear();
    image = QImage();
    rawImage = QImage();
    cachedSlice = -1;
    sideActive = false;
    dragActive = false;
    hideItems();
}

void CurtainOverlay::rebuild(const Shown& shown)
{
    if (!isValid() || !shown.row || shown.planeShown || shown.pixmapSize.isEmpty()) {
        image = QImage();
        return;
    }
    const bool reusable = !rawImage.isNull() && cachedSlice == shown.sliceIndex && cachedCentre == centre
        && cachedWidth == width && rawImage.size() == shown.pixmapSize;
    if (!reusable) {
        rawImage = render::FusionRenderer::renderResampledSlice(*shown.row, shown.pixmapSize.width(),
                                                                shown.pixmapSize.height(), *volume, centre, width,
                                                                &coverageFraction);
        cachedSlice = shown.sliceIndex;
        cachedCentre = centre;
        cachedWidth = width;
    }
    if (rawImage.isNull()) {
        image = QImage();
        return;
    }
    if (!shown.inverted) {
        image = rawImage;
        return;
    }
    image = rawImage.convertToFormat(QImage::Format_RGB32);
    image.invertPixels(QImage::InvertRgb);
}

void CurtainOverlay::hideItems()
{
    measureitems::hideLabelsFromX(scene, std::nan(""));
    if (pixmap)
        pixmap->hide();
    if (divider)
        divider->hide();
    if (leftCaption)
        leftCaption->hide();
    if (rightCaption)
        rightCaption->hide();
}

void CurtainOverlay::createItems()
{
    if (pixmap)
        return;
    pixmap = new QGraphicsPixmapItem;
    pixmap->setTransformationMode(Qt::SmoothTransformation);
    pixmap->setZValue(0.5);
    scene->addItem(pixmap);
    QPen pen(kActive, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    divider = scene->addLine(QLineF(), pen);
    divider->setZValue(450);
    const auto makeCaption = [this]() {
        auto* item = new QGraphicsSimpleTextItem;
        QFont font;
        font.setPointSize(11);
        font.setBold(true);
        item->setFont(font);
        item->setBrush(kActive);
        item->setFlag(QGraphicsItem::ItemIgnoresTransformations);
        item->setZValue(460);
        viewermarkers::applyLabelShadow(item);
        scene->addItem(item);
        return item;
    };
    leftCaption = makeCaption();
    rightCaption = makeCaption();
}

void CurtainOverlay::update(const Shown& shown)
{
    if (!isValid() || image.isNull() || shown.planeShown) {
        hideItems();
        return;
    }
    createItems();
    const int W = image.width();
    const int H = image.height();
    const int x = std::clamp(int(std::lround(W * splitFraction)), 0, W);
    if (x < W) {
        pixmap->setPixmap(QPixmap::fromImage(image.copy(x, 0, W - x, H)));
        pixmap->setPos(x, 0);
        pixmap->show();
    } else {
        pixmap->hide();
    }
    divider->setLine(x, 0, x, H);
    divider->show();
    measureitems::hideLabelsFromX(scene, double(x));

    const QString current = shown.seriesDescription.isEmpty() ? QStringLiteral("Текущая серия") : shown.seriesDescription;
    QString curtain = captionText;
    if (coverageFraction < 0.05)
        curtain += QStringLiteral(" (нет данных на этом уровне)");
    leftCaption->setText(QStringLiteral("%1◀ %2\n%3")
                             .arg(sideActive ? QString() : QStringLiteral("● "), current,
                                  windowText(shown.windowWidth, shown.windowCentre)));
    rightCaption->setText(QStringLiteral("%1 ▶%2\n%3")
                              .arg(curtain, sideActive ? QStringLiteral(" ●") : QString(), windowText(width, centre)));
    leftCaption->setBrush(sideActive ? kIdle : kActive);
    rightCaption->setBrush(sideActive ? kActive : kIdle);
    // The captions ignore the view's transformations: their offsets are screen pixels, which the
    // item's own transform carries.
    // Kept below the panel's 2D/Срез/мм controls, which sit over the image's top edge.
    const double top = std::max(0.0, shown.captionTop);
    leftCaption->setPos(x, top);
    leftCaption->setTransform(QTransform::fromTranslate(-leftCaption->boundingRect().width() - 8, 6));
    rightCaption->setPos(x, top);
    rightCaption->setTransform(QTransform::fromTranslate(8, 6));
    leftCaption->show();
    rightCaption->show();
}

bool CurtainOverlay::nearDivider(const QGraphicsView* view, const QPoint& viewportPos) const
{
    if (!divider || !divider->isVisible())
        return false;
    const QLineF line = divider->line();
    const QPointF a = view->mapFromScene(line.p1());
    const QPointF b = view->mapFromScene(line.p2());
    return distanceToSegment(QPointF(viewportPos), a, b) <= 8.0;
}

void CurtainOverlay::dragTo(double sceneX)
{
    const int W = image.width();
    if (W > 0)
        splitFraction = std::clamp(sceneX / W, 0.0, 1.0);
}

bool CurtainOverlay::chooseSide(double sceneX)
{
    const bool right = sceneX > image.width() * splitFraction;
    if (right == sideActive)
        return false;
    sideActive = right;
    return true;
}

void CurtainOverlay::setWindow(double c, double w)
{
    centre = c;
    width = std::max(w, 1.0);
}

void CurtainOverlay::addToWindow(double dWidth, double dCentre)
{
    width = std::max(width + dWidth, 1.0);
    centre += dCentre;
}
