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
    return int(panel->measurementController()->mode());
}

void clearMeasurements(ImageViewportWidget* panel, bool onlyCurrentSlice)
{
    panel->measurementController()->clear(onlyCurrentSlice);
}

void setWheelStepsSeries(ImageViewportWidget* panel, bool on)
{
    panel->pointerInput()->setWheelStepsSeries(on);
}

double calibrationMmPerPixel(const ImageViewportWidget* panel)
{
    return panel->measurementController()->calibration().factor();
}

void clearCalibration(ImageViewportWidget* panel)
{
    panel->measurementController()->calibration().clear();
}

void showQuickToolsConfig(QWidget* parent)
{
    // Saving notifies every panel itself; whether the user saved does not matter here.
    quicktools::showConfigDialog(parent);
}

void showReconstruction(ImageViewportWidget* panel, int plane)
{
    panel->reconstruction()->showPlane(plane);
}

void showOriginalSeries(ImageViewportWidget* panel)
{
    panel->reconstruction()->showOriginalSeries();
}

bool showsReconstruction(const ImageViewportWidget* panel)
{
    return panel->reconstruction()->isPlaneShown();
}

std::optional<ImageSlicePlane> reconstructionSlicePlane(const ImageViewportWidget* panel)
{
    if (!panel->reconstruction()->isPlaneShown())
        return std::nullopt;
    return panel->shownSlicePlane();
}

bool hasFusionVolume(const ImageViewportWidget* panel)
{
    return panel->overlays()->hasFusion();
}

void clearFusionOverlay(ImageViewportWidget* panel)
{
    panel->overlays()->clearFusion();
}

bool hasCurtainVolume(const ImageViewportWidget* panel)
{
    return panel->overlays()->curtain() && panel->overlays()->curtain()->isValid();
}

void clearCurtainOverlay(ImageViewportWidget* panel)
{
    panel->overlays()->clearCurtain();
}

void setReferenceLines(ImageViewportWidget* panel, const QList<QLineF>& lines)
{
    panel->overlays()->markers()->setReferenceLines(lines);
}

void setCursor3DMarker(ImageViewportWidget* panel, std::optional<QPointF> imagePixel)
{
    panel->overlays()->markers()->setCursor3DMarker(imagePixel);
}

void connectPanelSignals(ImageViewportWidget* panel, QObject* context, const PanelHandlers& handlers)
{
    if (handlers.cursor3DClicked)
        QObject::connect(panel->picking(), &PickingController::cursor3DClicked, context,
                         [f = handlers.cursor3DClicked](const QPointF& p) { f(p); });
    if (handlers.cursor3DReleased)
        QObject::connect(panel->picking(), &PickingController::cursor3DReleased, context,
                         [f = handlers.cursor3DReleased] { f(); });
    if (handlers.reconstructionSliceChanged)
        QObject::connect(panel, &ImageViewportWidget::reconstructionSliceChanged, context,
                         [f = handlers.reconstructionSliceChanged] { f(); });
    if (handlers.quickToolRequested)
        QObject::connect(panel, &ImageViewportWidget::quickToolRequested, context,
                         [f = handlers.quickToolRequested](MeasurementMode mode) { f(int(mode)); });
    if (handlers.msLesionMarkerClicked)
        QObject::connect(panel->picking(), &PickingController::msLesionMarkerClicked, context,
                         [f = handlers.msLesionMarkerClicked](int id) { f(id); });
    if (handlers.airwaySeedClicked)
        QObject::connect(panel->picking(), &PickingController::airwayAutoTraceSeedClicked, context,
                         [f = handlers.airwaySeedClicked](const std::array<double, 3>& p) { f(p); });
}

} // namespace panelcalls
