#pragma once
// The viewer's calls into panel operations that are built alongside the viewer (tools,
// measurements, reconstruction planes and markers). Every such call goes through this one file,
// so that the viewer compiles against the panel as it stands and the calls are wired in one place.

#include "render/ImageSlicePlane.h"

#include <QLineF>
#include <QList>
#include <QPointF>

#include <array>
#include <functional>
#include <optional>

class ImageViewportWidget;
class QWidget;

namespace panelcalls {

// Tools
void setMeasurementMode(ImageViewportWidget* panel, int mode);
// The panel's tool; -1 while the panel cannot tell.
int measurementMode(const ImageViewportWidget* panel);
void clearMeasurements(ImageViewportWidget* panel, bool onlyCurrentSlice);
void setWheelStepsSeries(ImageViewportWidget* panel, bool on);
double calibrationMmPerPixel(const ImageViewportWidget* panel);
void clearCalibration(ImageViewportWidget* panel);
void showQuickToolsConfig(QWidget* parent);

// Reconstruction planes: 1 sagittal, 2 coronal, 3 axial.
void showReconstruction(ImageViewportWidget* panel, int plane);
void showOriginalSeries(ImageViewportWidget* panel);
bool showsReconstruction(const ImageViewportWidget* panel);
// The plane of the picture on screen when it is a reconstruction; empty on the series' own slices.
std::optional<ImageSlicePlane> reconstructionSlicePlane(const ImageViewportWidget* panel);

// Overlays
bool hasFusionVolume(const ImageViewportWidget* panel);
void clearFusionOverlay(ImageViewportWidget* panel);
bool hasCurtainVolume(const ImageViewportWidget* panel);
void clearCurtainOverlay(ImageViewportWidget* panel);

// Markers
void setReferenceLines(ImageViewportWidget* panel, const QList<QLineF>& lines);
void setCursor3DMarker(ImageViewportWidget* panel, std::optional<QPointF> imagePixel);

// Panel signals the viewer listens to, beyond those every panel has.
struct PanelHandlers {
    std::function<void(QPointF)> cursor3DClicked;
    std::function<void()> cursor3DReleased;
    std::function<void()> reconstructionSliceChanged;
    std::function<void(int mode)> quickToolRequested;
    std::function<void(int id)> msLesionMarkerClicked;
    std::function<void(std::array<double, 3>)> airwaySeedClicked;
};
void connectPanelSignals(ImageViewportWidget* panel, QObject* context, const PanelHandlers& handlers);

} // namespace panelcalls
