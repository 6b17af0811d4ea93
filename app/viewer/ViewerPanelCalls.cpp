// Each body names the panel call it stands for; empty until that panel operation is in place.
#include "viewer/ViewerPanelCalls.h"

#include "viewport/ImageViewportWidget.h"

namespace panelcalls {

void setMeasurementMode(ImageViewportWidget*, int)
{
    // panel->setMeasurementMode(MeasurementMode(mode));
}

int measurementMode(const ImageViewportWidget*)
{
    // return int(panel->measurementMode());
    return -1;
}

void clearMeasurements(ImageViewportWidget*, bool)
{
    // panel->clearMeasurements(onlyCurrentSlice);
}

void setWheelStepsSeries(ImageViewportWidget*, bool)
{
    // panel->wheelStepsSeries = on;  (through the panel's setter of its wheel mode)
}

double calibrationMmPerPixel(const ImageViewportWidget*)
{
    // return panel->calibrationMmPerPixel;  (the panel's reader of its ruler calibration)
    return 0.0;
}

void clearCalibration(ImageViewportWidget*)
{
    // panel->clearCalibration();
}

void showQuickToolsConfig(QWidget*)
{
    // quicktools::showConfigDialog(parent);
}

void showReconstruction(ImageViewportWidget*, int)
{
    // panel->showReconstruction(ReconstructionPlane(plane));
}

void showOriginalSeries(ImageViewportWidget*)
{
    // panel->showOriginalSeries();
}

bool showsReconstruction(const ImageViewportWidget*)
{
    // return panel->reconstructionPlane != 0;  (the panel's reader of its shown plane)
    return false;
}

std::optional<ImageSlicePlane> reconstructionSlicePlane(const ImageViewportWidget*)
{
    // return the panel's one plane rule for a shown reconstruction plane (empty on source slices).
    return std::nullopt;
}

bool hasFusionVolume(const ImageViewportWidget*)
{
    // return panel->fusionVolume && width, height and depth of panel->fusionVolume are all > 0;
    return false;
}

void clearFusionOverlay(ImageViewportWidget*)
{
    // panel->clearFusionOverlay();
}

bool hasCurtainVolume(const ImageViewportWidget*)
{
    // return panel->curtainVolume && width, height and depth of panel->curtainVolume are all > 0;
    return false;
}

void clearCurtainOverlay(ImageViewportWidget*)
{
    // panel->clearCurtainOverlay();
}

void setReferenceLines(ImageViewportWidget*, const QList<QLineF>&)
{
    // panel->setReferenceLines(lines);
}

void setCursor3DMarker(ImageViewportWidget*, std::optional<QPointF>)
{
    // panel->setCursor3DMarker(imagePixel);
}

void connectPanelSignals(ImageViewportWidget*, QObject*, const PanelHandlers&)
{
    // connect cursor3DClicked, cursor3DReleased, reconstructionSliceChanged, quickToolRequested,
    // msLesionMarkerClicked and airwayAutoTraceSeedClicked of the panel to the handlers, with context.
}

} // namespace panelcalls
