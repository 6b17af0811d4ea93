#pragma once
// The 2D image panel: one series shown slice by slice with window/level, inversion, zoom, pan,
// rotation, flips, corner texts and side letters. The panel routes input and holds the series and
// view state (PanelParts) that its collaborators share: the measurement engine, the
// reconstruction planes (ReconstructionPresenter), the overlays (OverlayStack), the picks
// (PickingController) and the quick-tool buttons (QuickToolButtons). Wording lives in
// CornerTexts, pixel/patient formulas in PanelGeometry.

#include "db/InstanceRow.h"
#include "render/SliceRenderer.h"
#include "services/WindowLevelPanel.h"
#include "viewport/Measurement.h"
#include "viewport/PanelParts.h"
#include "viewport/PanelViewState.h"
#include "viewport/PointerTool.h"
#include "viewport/SeriesOverlayInfo.h"
#include "viewport/ViewerMarkers.h"

#include <QColor>
#include <QHash>
#include <QLineF>
#include <QList>
#include <QPoint>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QVector3D>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsView;
class QLabel;
class QMimeData;
class QToolButton;
class QWheelEvent;
class CurtainOverlay;
class MeasurementController;
class OverlayStack;
class PanelCaptions;
class PanelViewTransform;
class PickingController;
class QuickToolButtons;
class ReconstructionControls;
class ReconstructionPresenter;
class ViewerMarkers;
struct ImageSlicePlane;

namespace render {
struct FusionVolume;
}

class ImageViewportWidget : public QWidget, public WindowLevelPanel {
    Q_OBJECT
public:
    enum TagsDisplayMode : int { TagsShown = 0, TagsHidden = 1 };

    // What a panel remembers of a series it showed, to bring it back when the series returns.
    using ViewState = PanelViewState;

    explicit ImageViewportWidget(QWidget* parent = nullptr);
    ~ImageViewportWidget() override;

    void loadSeries(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info);
    void appendInstances(const QList<db::InstanceRow>& rows);
    void clear();
    std::optional<db::InstanceRow> currentInstance() const;
    const QList<db::InstanceRow>& loadedInstances() const { return parts.instances; }
    // The slice shown now: the plane's slice while a reconstruction is shown, else the source's.
    int currentSliceIndex() const;
    // The corner texts of the shown series, for windows that export or print it.
    const db::SeriesOverlayInfo& seriesOverlayInfo() const { return parts.overlayInfo; }

    void showSlice(int index);

    void setInverted(bool on);
    bool isInverted() const { return parts.inverted; }
    double currentWindowCentre() const { return parts.shown.windowCentre; }
    double currentWindowWidth() const { return parts.shown.windowWidth; }
    bool isManualWindow() const { return parts.shown.manualWindow; }

    void fitToView();
    void resetZoomToFit();
    void clearViewTransform();
    void rotateView(int degrees);
    void flipViewHorizontal();
    void flipViewVertical();
    int rotation() const { return parts.shown.rotationDegrees; }
    bool isUserViewChanged() const { return parts.shown.userViewChanged; }

    void setActive(bool active);

    void selectAllInSeries();
    void deselectAllInSeries();
    QList<db::InstanceRow> selectedInstances() const;
    void setCurrentSliceSelected(bool on);

    QRectF visibleImageRectNorm() const;
    int imageWidth() const;
    int imageHeight() const;

    // Drops name a series by UID; when a filter is set, only UIDs it knows (the open study's
    // series) are taken, and anything else is ignored before the panel reacts at all.
    void setSeriesDropFilter(std::function<bool(const QString&)> knowsSeries);

    std::array<double, 3> scenePosToPhysical(const QPointF& pixel) const;
    std::optional<QVector3D> imagePixelToPhysical(const QPointF& pixel) const;
    std::optional<QPointF> physicalToImagePixel(const QVector3D& point, double toleranceMm) const;

    // WindowLevelPanel
    bool hasSeriesLoaded() const override { return !parts.instances.isEmpty(); }
    bool shownWindow(double& centre, double& width) const override;

    // For tests and the export dialog: the corner labels in order TL, TR, BL, BR, the side
    // letters (null before their first need) and the view.
    QList<QLabel*> cornerLabels() const { return parts.corners; }
    QLabel* leftSideLetter() const { return parts.leftSideMarker; }
    QLabel* rightSideLetter() const { return parts.rightSideMarker; }
    QGraphicsView* graphicsView() const { return parts.view; }
    QLabel* placeholder() const { return placeholderLabel; }

    // ---- Reconstruction planes (ReconstructionPresenter) ----
    // One owner of what is shown: while a plane is shown, every slice request (showSlice,
    // setSliceByFraction, stepping, the scroll bar) moves the plane's slice; the source slice
    // index is kept for the way back.
    ReconstructionPresenter* reconstruction() const { return planes; }
    void showReconstruction(int plane);
    void showOriginalSeries();
    // 0 the series' own slices, 1 sagittal, 2 coronal, 3 axial.
    int reconstructionPlaneShown() const;
    // Tools that work on the source pixels (measurements, path and seed picking) ask this first.
    bool showsReconstruction() const { return reconstructionPlaneShown() != 0; }
    // Number of slices of what is shown, and a step through them.
    int shownSliceCount() const;
    void stepShownSlice(int delta);
    // Moves what is shown to the slice through a patient point; false when none passes near it.
    bool showSliceThrough(const QVector3D& point);
    // Where the shown picture lies in patient space (source slice or plane slice).
    std::optional<ImageSlicePlane> shownSlicePlane() const;

    // ---- Fusion and curtain overlays, magnifier, viewer markers (OverlayStack) ----
    using LabelledPoint = viewermarkers::LabelledPoint;
    using MsLesionMarker = viewermarkers::MsLesionMarker;

    OverlayStack* overlays() const { return overlayStack.get(); }
    void setFusionOverlay(std::shared_ptr<render::FusionVolume> volume, double windowCentre, double windowWidth,
                          const QString& caption);
    void clearFusionOverlay();
    bool hasFusionOverlay() const;
    void setCurtainOverlay(std::shared_ptr<render::FusionVolume> volume, const QString& caption);
    void clearCurtainOverlay();
    CurtainOverlay* curtainOverlay() const;

    void setVertebraLabels(const QList<ImageViewportWidget::LabelledPoint>& labels);
    void setMsLesionMarkers(const QList<ImageViewportWidget::MsLesionMarker>& lesionMarkers);
    void setSchemeOverlay(const QList<QLineF>& lines, const QList<ImageViewportWidget::LabelledPoint>& labels,
                          const QList<QPointF>& points);
    void setAutoDetectedContours(const QList<QPolygonF>& polygons, const QList<QColor>& colours);
    void clearAutoDetectedContours();
    const QList<ImageViewportWidget::MsLesionMarker>& msLesionMarkers() const;
    ViewerMarkers* viewerMarkers() const;

public slots:
    void setReferenceLines(const QList<QLineF>& lines);
    void setCursor3DMarker(const std::optional<QPointF>& point);

signals:
    void reconstructionSliceChanged();

public slots:
    void setSliceByFraction(double fraction);
    void setWindowPreset(const render::WindowLevel& window) override;
    void resetWindowToDefault() override;
    void setTagsDisplayMode(ImageViewportWidget::TagsDisplayMode mode);

signals:
    void sliceChanged(int index, int total);
    void activated();
    void seriesDropped(const QString& seriesInstanceUID);
    void seriesMenuRequested(const QPoint& globalPos);
    void seriesStepRequested(int direction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildWidgets();
    void buildCollaborators();
    void redrawCurrent();
    void applyManualWindow();
    void showLoadedWidgets();
    void setScrollRange();
    void remapAfterSort(const QList<QPair<QString, int>>& keysBefore);
    // The source view as it stands (slice, zoom and pan, window, rotation and flips).
    ViewState currentViewState() const;
    bool acceptsDrop(const QMimeData* mime) const;
    bool handleWheel(QWheelEvent* event);
    bool handleViewportMouse(QEvent* event);

    // The series, what is drawn of it and the widgets it is drawn into, shared with the
    // collaborators below.
    PanelParts parts;
    QSet<QString> selectedFilePaths;
    QHash<QString, ViewState> viewStates;
    std::function<bool(const QString&)> seriesDropFilter;
    QLabel* placeholderLabel = nullptr;
    QWidget* frameOverlay = nullptr;

    std::unique_ptr<PanelViewTransform> viewTransform;
    std::unique_ptr<PanelCaptions> captions;
    ReconstructionPresenter* planes = nullptr;
    std::unique_ptr<OverlayStack> overlayStack;
    PickingController* picking = nullptr;
    QuickToolButtons* quickTools = nullptr;

    // ---- Measurements, tool input, calibration, picks, quick tools ----
public:
    using Measurement = PanelMeasurement;
    using ExportableMeasurement = PanelExportableMeasurement;

    // The records, selection, calibration and tool routing live in the measurement engine; the
    // panel forwards to it and answers its questions about the view.
    MeasurementController* measurementController() const { return measure.get(); }

    int measurementCount() const;
    std::optional<ExportableMeasurement> measurementAt(int index, int* sliceIndex = nullptr) const;
    QList<ExportableMeasurement> measurementsForSlice(int sliceIndex) const;
    bool retagMeasurement(int index, const QString& tag, const QColor& colour);
    void setPendingContourTag(const QString& tag, const QColor& colour, bool sticky);
    void removeMeasurement(int index);
    void selectMeasurement(int index);
    void setMeasurementSelected(int index, bool selected);
    int selectedMeasurementIndex() const;

    double pixelSpacingAveragePerPixel() const;
    double calibrationFactor() const;
    void clearCalibration();
    static double distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b);

    void setWheelStepsSeries(bool on) { wheelStepsSeries = on; }
    QList<QToolButton*> quickToolButtonList() const;

public slots:
    void setMeasurementMode(MeasurementMode mode);
    MeasurementMode measurementMode() const;
    void clearMeasurements(bool onlyCurrentSlice = false);

signals:
    void curvedMprPathFinished(const QList<std::array<double, 3>>& physicalPoints);
    void vesselAutoTrackSeedPicked(const QList<std::array<double, 3>>& physicalPoints);
    void airwayAutoTraceSeedClicked(const std::array<double, 3>& physicalPoint);
    void cursor3DClicked(const QPointF& imagePixelPos);
    void cursor3DReleased();
    void vertebraLabelClicked(const QPointF& imagePixelPos);
    void msLesionDrawn(const QPointF& imagePixelA, const QPointF& imagePixelB);
    void msLesionMarkerClicked(int id);
    void schemePointClicked(const QPointF& imagePixelPos);
    void quickToolRequested(MeasurementMode mode);

private:
    // The panel's answers to the measurement engine and its view drags (ImageViewportTools.cpp).
    class ToolSeam;
    friend class ToolSeam;
    void buildMeasurementEngine();
    PointerEvent pointerEvent(const QMouseEvent* event) const;

    // The one question measuring asks the panel: the row whose pixels and spacing the tools
    // measure on, or null when the picture on screen is not a source slice the tools may use.
    const db::InstanceRow* measuringRow() const;

    // Gestures (ImageViewportInput.cpp)
    bool handlePress(QMouseEvent* event);
    bool handleMove(QMouseEvent* event);
    bool handleRelease(QMouseEvent* event);
    void stepBy(int step);

    std::unique_ptr<ToolSeam> seam;
    std::unique_ptr<MeasurementController> measure;
    bool wheelStepsSeries = false;
    // ---- end of measurements block ----
};
