#include "viewport/OverlayStack.h"

#include "viewport/CurtainOverlay.h"
#include "viewport/FusionControls.h"
#include "viewport/FusionOverlay.h"
#include "viewport/Magnifier.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

OverlayStack::OverlayStack(PanelParts& panelParts, Hooks panelHooks)
    : parts(panelParts),
      hooks(std::move(panelHooks)),
      fusion(std::make_unique<FusionOverlay>()),
      curtainPart(std::make_unique<CurtainOverlay>(parts.scene)),
      lens(std::make_unique<Magnifier>(parts.view)),
      marks(std::make_unique<ViewerMarkers>(parts.scene))
{
    // The fused slice is built off the GUI thread; the panel draws again once it is ready.
    fusion->setLayerReadyHandler([this] { hooks.redraw(); });
    fusionBar = new FusionControls(parts.view, parts.view->viewport());
    QObject::connect(fusionBar, &FusionControls::colormapChosen, fusionBar,
                     [this](render::FusionColormap map) { setFusionColormap(map); });
    QObject::connect(fusionBar, &FusionControls::opacityChosen, fusionBar,
                     [this](double opacity) { setFusionOpacity(opacity); });
}

OverlayStack::~OverlayStack() = default;

QImage OverlayStack::applyFusion(const QImage& image) const
{
    const db::InstanceRow* row = parts.shownRow();
    if (!fusion->isValid() || !row)
        return image;
    return fusion->apply(image, *row);
}

void OverlayStack::setFusion(std::shared_ptr<render::FusionVolume> volume, double centre, double width,
                             const QString& caption)
{
    fusion->set(std::move(volume), centre, width, caption);
    if (fusion->isValid())
        fusionBar->showFor(fusion->colormap(), fusion->opacity());
    else
        fusionBar->hide();
    hooks.redraw();
}

void OverlayStack::setFusionOpacity(double opacity)
{
    fusion->setOpacity(opacity);
    if (fusionBar->isVisible())
        fusionBar->showFor(fusion->colormap(), fusion->opacity());
    if (fusion->isHeld())
        hooks.redraw();
}

void OverlayStack::setFusionColormap(render::FusionColormap map)
{
    fusion->setColormap(map);
    if (fusionBar->isVisible())
        fusionBar->showFor(fusion->colormap(), fusion->opacity());
    if (fusion->isHeld())
        hooks.redraw();
}

void OverlayStack::clearFusion()
{
    fusion->clear();
    fusionBar->hide();
    hooks.redraw();
}

render::FusionColormap OverlayStack::fusionColormap() const
{
    return fusion->colormap();
}

double OverlayStack::fusionOpacity() const
{
    return fusion->opacity();
}

bool OverlayStack::hasFusion() const
{
    return fusion->isValid();
}

QString OverlayStack::fusionCaption() const
{
    return fusion->caption();
}

double OverlayStack::fusionWindowCentre() const
{
    return fusion->windowCentre();
}

double OverlayStack::fusionWindowWidth() const
{
    return fusion->windowWidth();
}

bool OverlayStack::fusionBuilding() const
{
    return fusion->isValid() && fusion->isBuilding();
}

void OverlayStack::setCurtain(std::shared_ptr<render::FusionVolume> volume, const QString& caption)
{
    curtainPart->set(std::move(volume), caption, parts.shown.windowCentre, parts.shown.windowWidth);
    refreshCurtain();
}

void OverlayStack::clearCurtain()
{
    curtainPart->clear();
    QWidget* viewport = parts.view->viewport();
    if (viewport->cursor().shape() == Qt::SplitHCursor)
        viewport->setCursor(curtainPart->savedCursorShape);
    placeCurtain();
}

namespace {

CurtainOverlay::Shown curtainView(const PanelParts& parts, bool planeShown)
{
    CurtainOverlay::Shown shown;
    shown.row = parts.instances.isEmpty() ? nullptr : &parts.instances.at(parts.shown.sliceIndex);
    shown.sliceIndex = parts.shown.sliceIndex;
    shown.pixmapSize = parts.imageItem->pixmap().isNull() ? QSize() : parts.imageItem->pixmap().size();
    shown.planeShown = planeShown;
    shown.inverted = parts.inverted;
    shown.seriesDescription = parts.overlayInfo.seriesDescription;
    shown.windowCentre = parts.shown.windowCentre;
    shown.windowWidth = parts.shown.windowWidth;
    return shown;
}

} // namespace

void OverlayStack::refreshCurtain()
{
    curtainPart->rebuild(curtainView(parts, hooks.planeShown()));
    placeCurtain();
}

void OverlayStack::placeCurtain()
{
    CurtainOverlay::Shown now = curtainView(parts, hooks.planeShown());
    QGraphicsView* view = parts.view;
    now.captionTop = view->mapToScene(view->viewport()->mapFrom(view, QPoint(0, hooks.controlsBottom() + 2))).y();
    curtainPart->update(now);
}

bool OverlayStack::isCurtainActive() const
{
    return curtainPart->isActive(hooks.planeShown());
}

bool OverlayStack::curtainApplies() const
{
    return curtainPart->applies(hooks.planeShown());
}

void OverlayStack::setCurtainWindow(double centre, double width)
{
    curtainPart->setWindow(centre, width);
    refreshCurtain();
}

bool OverlayStack::curtainWindowDrag(int dx, int dy)
{
    if (!curtainApplies())
        return false;
    curtainPart->addToWindow(2.0 * dx, 2.0 * dy);
    refreshCurtain();
    return true;
}

bool OverlayStack::handleCurtainMouse(QEvent* event)
{
    // The divider can be dragged whatever tool is active; any other press picks the side whose
    // window the window tools change, then goes on to the tool.
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    QGraphicsView* view = parts.view;
    CurtainOverlay& curtain = *curtainPart;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (!isCurtainActive())
            return false;
        if (mouse->button() == Qt::LeftButton && curtain.nearDivider(view, pos)) {
            curtain.dragActive = true;
            curtain.savedCursorShape = view->viewport()->cursor().shape();
            view->viewport()->setCursor(Qt::SplitHCursor);
            return true;
        }
        if (curtain.chooseSide(view->mapToScene(pos).x()))
            placeCurtain();
        return false;
    }
    case QEvent::MouseMove:
        if (!curtain.dragActive)
            return false;
        curtain.dragTo(view->mapToScene(pos).x());
        placeCurtain();
        return true;
    case QEvent::MouseButtonRelease:
        if (!curtain.dragActive || mouse->button() != Qt::LeftButton)
            return false;
        curtain.dragActive = false;
        view->viewport()->setCursor(curtain.savedCursorShape);
        return true;
    default:
        return false;
    }
}

void OverlayStack::showMagnifier(const QPoint& viewportPos)
{
    if (parts.instances.isEmpty())
        return;
    lens->showAt(viewportPos);
}

void OverlayStack::stopMagnifier()
{
    lens->hide();
}

void OverlayStack::turnMagnifier(int wheelDelta)
{
    lens->turn(wheelDelta);
}

bool OverlayStack::magnifierHeld() const
{
    return lens->isActive();
}

// Within 9 screen pixels, or 0.35 of the marker's radius when that is larger.
std::optional<int> OverlayStack::lesionMarkerAt(const QPointF& scenePos) const
{
    const QTransform t = parts.view->transform();
    const double scale = std::max(std::hypot(t.m11(), t.m12()), 1e-6);
    for (const viewermarkers::MsLesionMarker& marker : marks->msLesionMarkers()) {
        const double reach = std::max(9.0 / scale, 0.35 * marker.radius);
        if (std::hypot(marker.center.x() - scenePos.x(), marker.center.y() - scenePos.y()) <= reach)
            return marker.lesionId;
    }
    return std::nullopt;
}
