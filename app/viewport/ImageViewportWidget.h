#pragma once
// The 2D image panel: one series shown slice by slice with window/level, inversion, zoom, pan,
// rotation, flips, corner texts and side letters. The panel routes input and holds the view
// state; wording lives in CornerTexts, pixel/patient formulas in PanelGeometry.

#include "db/InstanceRow.h"
#include "render/SliceRenderer.h"
#include "services/WindowLevelPanel.h"
#include "viewport/SeriesOverlayInfo.h"
#include "viewport/PanelViewState.h"
#include "viewport/Measurement.h"
#include "viewport/PointerTool.h"
#include "render/RawPixelSampler.h"

#include <QElapsedTimer>
#include "viewport/ViewerMarkers.h"

#include <QColor>
#include <QHash>
#include <QLineF>
#include <QPolygonF>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QSet>
#include <QTransform>
#include <QVector3D>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QMimeData;
class QWheelEvent;
class QScrollBar;
class QToolButton;
class QGraphicsEllipseItem;
class QTimer;
class CurtainOverlay;
class FusionOverlay;
class Magnifier;
class MeasurementController;
class ReconstructionBuilder;
class ReconstructionControls;
struct ImageSlicePlane;

namespace render {
struct FusionVolume;
struct MprVolume;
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
    const QList<db::InstanceRow>& loadedInstances() const { return instances; }
    // The slice shown now: the plane's slice while a reconstruction is shown, else the source's.
    int currentSliceIndex() const;
    // The corner texts of the shown series, for windows that export or print it.
    const db::SeriesOverlayInfo& seriesOverlayInfo() const { return overlayInfo; }

    void showSlice(int index);

    void setInverted(bool on);
    bool isInverted() const { return inverted; }
    void applyManualWindow();
    QImage applyInvertIfNeeded(const QImage& image) const;
    double currentWindowCentre() const { return shown.windowCentre; }
    double currentWindowWidth() const { return shown.windowWidth; }
    bool isManualWindow() const { return shown.manualWindow; }

    void fitToView();
    void resetZoomToFit();
    void clearViewTransform();
    void rotateView(int degrees);
    void flipViewHorizontal();
    void flipViewVertical();
    void updateScrollBarVisibility();
    int rotation() const { return shown.rotationDegrees; }
    bool isUserViewChanged() const { return shown.userViewChanged; }

    void setActive(bool active);

    void selectAllInSeries();
    void deselectAllInSeries();
    QList<db::InstanceRow> selectedInstances() const;
    void setCurrentSliceSelected(bool on);

    QRectF visibleImageRectNorm() const;
    int imageWidth() const;
    int imageHeight() const;
    int reconstructionAxisSize() const;

    // Drops name a series by UID; when a filter is set, only UIDs it knows (the open study's
    // series) are taken, and anything else is ignored before the panel reacts at all.
    void setSeriesDropFilter(std::function<bool(const QString&)> knowsSeries);

    std::array<double, 3> scenePosToPhysical(const QPointF& pixel) const;
    std::optional<QVector3D> imagePixelToPhysical(const QPointF& pixel) const;
    std::optional<QPointF> physicalToImagePixel(const QVector3D& point, double toleranceMm) const;

    // WindowLevelPanel
    bool hasSeriesLoaded() const override { return !instances.isEmpty(); }
    bool shownWindow(double& centre, double& width) const override;

    // For tests and the export dialog: the corner labels in order TL, TR, BL, BR, the side
    // letters (null before their first need) and the view.
    QList<QLabel*> cornerLabels() const { return corners; }
    QLabel* leftSideLetter() const { return leftSideMarker; }
    QLabel* rightSideLetter() const { return rightSideMarker; }
    QGraphicsView* graphicsView() const { return view; }
    QLabel* placeholder() const { return placeholderLabel; }

    // ---- Reconstruction planes, fusion and curtain overlays, magnifier, viewer markers ----
    // One owner of what is shown: while a plane is shown, every slice request (showSlice,
    // setSliceByFraction, stepping, the scroll bar) moves the plane's slice; the source slice
    // index is kept for the way back.
    using LabelledPoint = viewermarkers::LabelledPoint;
    using MsLesionMarker = viewermarkers::MsLesionMarker;

    void showReconstruction(int plane);
    void showOriginalSeries();
    void updateReconstructionSlice();
    void syncReconstructionControls();
    void onSlabModeChanged(int index);
    void onSlabThicknessChanged(double value);
    // 0 the series' own slices, 1 sagittal, 2 coronal, 3 axial.
    int reconstructionPlaneShown() const { return reconstructionPlane; }
    // Tools that work on the source pixels (measurements, path and seed picking) ask this first.
    bool showsReconstruction() const { return reconstructionPlane != 0; }
    // True, with a notice in the panel, when a plane is shown and such a tool must not act.
    bool refuseToolOnReconstruction();
    bool isReconstructionBusy() const;
    int slabModeShown() const { return slabMode; }
    double slabThickness() const { return slabThicknessMm; }
    // Number of slices of what is shown, and a step through them.
    int shownSliceCount() const;
    void stepShownSlice(int delta);
    // Moves what is shown to the slice through a patient point; false when none passes near it.
    bool showSliceThrough(const QVector3D& point);
    // Where the shown picture lies in patient space (source slice or plane slice).
    std::optional<ImageSlicePlane> shownSlicePlane() const;
    ReconstructionControls* reconstructionControls() const { return reconControls; }
    QLabel* noticeLabel() const { return notice; }

    void setFusionOverlay(std::shared_ptr<render::FusionVolume> volume, double windowCentre, double windowWidth,
                          const QString& caption);
    void setFusionOpacity(double opacity);
    void clearFusionOverlay();
    double fusionOpacity() const;
    bool hasFusionOverlay() const;
    QString fusionCaption() const;

    void setCurtainOverlay(std::shared_ptr<render::FusionVolume> volume, const QString& caption);
    void clearCurtainOverlay();
    void rebuildCurtainImage();
    void updateCurtainOverlay();
    bool isCurtainActive() const;
    bool curtainApplies() const;
    CurtainOverlay* curtainOverlay() const { return curtain.get(); }

    // The lens follows the pointer while the magnifier tool's button is held.
    void startMagnifier(const QPoint& viewportPos);
    void updateMagnifier(const QPoint& viewportPos);
    void stopMagnifier();
    void turnMagnifier(int wheelDelta);
    Magnifier* magnifier() const { return lens.get(); }

    void setVertebraLabels(const QList<ImageViewportWidget::LabelledPoint>& labels);
    void setMsLesionMarkers(const QList<ImageViewportWidget::MsLesionMarker>& lesionMarkers);
    void setSchemeOverlay(const QList<QLineF>& lines, const QList<ImageViewportWidget::LabelledPoint>& labels,
                          const QList<QPointF>& points);
    void setAutoDetectedContours(const QList<QPolygonF>& polygons, const QList<QColor>& colours);
    void clearAutoDetectedContours();
    const QList<ImageViewportWidget::MsLesionMarker>& msLesionMarkers() const;
    ViewerMarkers* viewerMarkers() const { return markers.get(); }

public slots:
    void setReferenceLines(const QList<QLineF>& lines);
    void setCursor3DMarker(const std::optional<QPointF>& point);

signals:
    void reconstructionSliceChanged();
    // ---- end of reconstruction and overlays ----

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
    void updateOverlay();
    void repositionOverlay();
    void updateLateralityMarkers();
    void redrawCurrent();
    void fitImageOnly();
    // Resets the view to a uniform scale that fits the image once its rows are stretched by the
    // shown row's pixel height over width, and returns that ratio (1 for plane pictures, which
    // are square already); the caller applies the stretch as the view's last call, so that it
    // is the first step on image pixels and a displayed pixel is physically square.
    double fitWithPixelAspect();
    void showLoadedWidgets();
    void setScrollRange();
    void setScrollValue(int value);
    void remapAfterSort(const QList<QPair<QString, int>>& keysBefore);
    bool acceptsDrop(const QMimeData* mime) const;
    bool handleWheel(QWheelEvent* event);
    bool handleViewportMouse(QEvent* event);
    void dropAllMeasurements();

    // Shown series
    QList<db::InstanceRow> instances;
    db::SeriesOverlayInfo overlayInfo;
    QSet<QString> selectedFilePaths;
    TagsDisplayMode tagsDisplayMode = TagsShown;
    QHash<QString, ViewState> viewStates;

    // What is drawn: slice, window, rotation and flips (zoom and pan stay in the view's
    // transform and scroll bars while it is on screen, see currentViewState).
    PanelViewState shown;
    bool inverted = false;

    // Reconstruction: plane 0 shows the series' own slices
    int reconstructionPlane = 0;
    int reconstructionSlice = 0;
    std::shared_ptr<const render::MprVolume> reconstructionVolume;

    // ---- Reconstruction planes, overlays, magnifier, markers ----
    void buildOverlayParts();
    void resetReconstruction();
    // The source view as it stands (slice, zoom and pan, window, rotation and flips).
    ViewState currentViewState() const;
    void restoreSourceViewFields();
    void enterPlane(int plane);
    void onVolumeBuilt(std::shared_ptr<const render::MprVolume> volume, const QString& error);
    void showPlaneCaption();
    void showNotice(const QString& text);
    void placeReconstructionControls();
    bool handleCurtainMouse(QEvent* event);
    QImage applyFusion(const QImage& image) const;
    int slabMode = 0;
    double slabThicknessMm = 0.0;
    int pendingPlane = 0;
    // The source view the panel had when it entered a plane, given back when it leaves.
    std::optional<ViewState> sourceViewBeforePlane;
    ReconstructionBuilder* volumeBuilder = nullptr;
    ReconstructionControls* reconControls = nullptr;
    QLabel* notice = nullptr;
    QTimer* noticeTimer = nullptr;
    std::unique_ptr<FusionOverlay> fusion;
    std::unique_ptr<CurtainOverlay> curtain;
    std::unique_ptr<Magnifier> lens;
    std::unique_ptr<ViewerMarkers> markers;
    // ---- end of reconstruction and overlays ----

    // Input
    std::function<bool(const QString&)> seriesDropFilter;

    // Widgets (owned by their Qt parents)
    QGraphicsScene* scene = nullptr;
    QGraphicsPixmapItem* imageItem = nullptr;
    QGraphicsView* view = nullptr;
    QLabel* placeholderLabel = nullptr;
    QWidget* frameOverlay = nullptr;
    QList<QLabel*> corners;
    QLabel* leftSideMarker = nullptr;
    QLabel* rightSideMarker = nullptr;
    QCheckBox* selectCheckBox = nullptr;
    QScrollBar* sliceScrollBar = nullptr;
    bool sliceScrollGuard = false;

    // ---- Measurements, tool input, calibration, path and seed picking, quick tools ----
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
    QList<QToolButton*> quickToolButtonList() const { return quickToolButtons; }
    void rebuildQuickToolButtons();
    void updateQuickToolButtons();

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

    // Picking (ImageViewportPicking.cpp)
    void addCurvedMprPoint(const QPointF& p);
    void finishCurvedMprPath();
    void addVesselAutoTrackSeedPoint(const QPointF& p);
    void pickAirwaySeed(const QPointF& p);
    void pathMarkersFollowSlice(int index);

    // Quick tools (ImageViewportQuickTools.cpp)
    void placeQuickToolButtons();
    void showQuickToolButtons(bool on);

    // Seams to the overlay, magnifier, marker and reconstruction concerns (ImageViewportSeams.cpp)
    std::optional<QLineF> curtainDividerInView() const;
    double curtainImageWidth() const;
    void chooseCurtainSide(const QPointF& scenePos);
    void moveCurtainSplit(double fraction);
    bool curtainWindowDrag(int dx, int dy);
    bool magnifierHeld() const;
    void wheelMagnifier(int delta);
    std::optional<int> lesionMarkerAt(const QPointF& scenePos) const;
    bool stepReconstruction(int step);

    std::unique_ptr<ToolSeam> seam;
    std::unique_ptr<MeasurementController> measure;

    bool curtainDragActive = false;
    Qt::CursorShape savedCursorShape = Qt::ArrowCursor;
    bool wheelStepsSeries = false;

    bool curvedMprPathActive = false;
    QList<std::array<double, 3>> curvedMprPathPoints;
    QList<int> curvedMprPathSlices;
    QList<QGraphicsItem*> curvedMprPathMarkers;
    QList<std::array<double, 3>> vesselSeedPoints;
    QList<QGraphicsItem*> vesselSeedMarkers;

    QList<QToolButton*> quickToolButtons;
    // ---- end of measurements block ----
};

