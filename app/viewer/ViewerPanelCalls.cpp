// The viewer's calls into the panel's tools, planes, overlays and markers, in one place.
#include "viewer/ViewerPanelCalls.h"

#include "viewport/CurtainOverlay.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/QuickTools.h"

namespace panelcalls {

void setMeasurementMode(ImageViewportWidget* panel, int mode)
{
    panel->setMeasurementMode(MeasurementMode(mode));
}

int measurementMode(const ImageViewportWidget* panel)
{
    return int(panel->measurementMode());
}

void clearMeasurements(ImageViewportWidget* panel, bool onlyCurrentSlice)
{
    panel->clearMeasurements(onlyCurrentSlice);
}

void setWheelStepsSeries(ImageViewportWidget* panel, bool on)
{
    panel->setWheelStepsSeries(on);
}

double calibrationMmPerPixel(const ImageViewportWidget* panel)
{
    return panel->calibrationFactor();
}

void clearCalibration(ImageViewportWidget* panel)
{
    panel->clearCalibration();
}

void showQuickToolsConfig(QWidget* parent)
{
    // Saving notifies every panel itself; whether the user saved does not matter here.
    quicktools::showConfigDialog(parent);
}

void showReconstruction(ImageViewportWidget* panel, int plane)
{
    panel->showReconstruction(plane);
}

void showOriginalSeries(ImageViewportWidget* panel)
{
    panel->showOriginalSeries();
}

bool showsReconstruction(const ImageViewportWidget* panel)
{
    return panel->showsReconstruction();
}

std::optional<ImageSlicePlane> reconstructionSlicePlane(const ImageViewportWidget* panel)
{
    if (!panel->showsReconstruction())
        return std::nullopt;
    return panel->shownSlicePlane();
}

bool hasFusionVolume(const ImageViewportWidget* panel)
{
    return panel->hasFusionOverlay();
}

void clearFusionOverlay(ImageViewportWidget* panel)
{
    panel->clearFusionOverlay();
}

bool hasCurtainVolume(const ImageViewportWidget* panel)
{
    return panel->curtainOverlay() && panel->curtainOverlay()->isValid();
}

void clearCurtainOverlay(ImageViewportWidget* panel)
{
    panel->clearCurtainOverlay();
}

void setReferenceLines(ImageViewportWidget* panel, const QList<QLineF>& lines)
{
    panel->setReferenceLines(lines);
}

void setCursor3DMarker(ImageViewportWidget* panel, std::optional<QPointF> imagePixel)
{
    panel->setCursor3DMarker(imagePixel);
}

void connectPanelSignals(ImageViewportWidget* panel, QObject* context, const PanelHandlers& handlers)
{
    if (handlers.cursor3DClicked)
        QObject::connect(panel, &ImageViewportWidget::cursor3DClicked, context,
                         [f = handlers.cursor3DClicked](const QPointF& p) { f(p); });
    if (handlers.cursor3DReleased)
        QObject::connect(panel, &ImageViewportWidget::cursor3DReleased, context,
                         [f = handlers.cursor3DReleased] { f(); });
    if (handlers.reconstructionSliceChanged)
        QObject::connect(panel, &ImageViewportWidget::reconstructionSliceChanged, context,
                         [f = handlers.reconstructionSliceChanged] { f(); });
    if (handlers.quickToolRequested)
        QObject::connect(panel, &ImageViewportWidget::quickToolRequested, context,
                         [f = handlers.quickToolRequested](MeasurementMode mode) { f(int(mode)); });
    if (handlers.msLesionMarkerClicked)
        QObject::connect(panel, &ImageViewportWidget::msLesionMarkerClicked, context,
                         [f = handlers.msLesionMarkerClicked](int id) { f(id); });
    if (handlers.airwaySeedClicked)
        QObject::connect(panel, &ImageViewportWidget::airwayAutoTraceSeedClicked, context,
                         [f = handlers.airwaySeedClicked](const std::array<double, 3>& p) { f(p); });
}

} // namespace panelcalls
