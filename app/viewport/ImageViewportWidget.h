#pragma once
// The 2D image panel: one series shown slice by slice with window/level, inversion, zoom, pan,
// rotation, flips, corner texts and side letters. The panel routes input and holds the view
// state; wording lives in CornerTexts, pixel/patient formulas in PanelGeometry.

#include "db/InstanceRow.h"
#include "render/SliceRenderer.h"
#include "services/WindowLevelPanel.h"
#include "viewport/SeriesOverlayInfo.h"
#include "viewport/Measurement.h"
#include "render/RawPixelSampler.h"

#include <QElapsedTimer>

#include <QHash>
#include <QList>
#include <QLineF>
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

namespace render {
struct MprVolume;
}

class ImageViewportWidget : public QWidget, public WindowLevelPanel {
    Q_OBJECT
public:
    enum TagsDisplayMode : int { TagsShown = 0, TagsHidden = 1 };

    // What a panel remembers of a series it showed, to bring it back when the series returns.
    struct ViewState {
        int sliceIndex = 0;
        QTransform transform;
        int horizontalScroll = 0;
        int verticalScroll = 0;
        bool userViewChanged = false;
        bool manualWindow = false;
        double windowCentre = 0.0;
        double windowWidth = 0.0;
        int rotationDegrees = 0;
        bool flipHorizontal = false;
        bool flipVertical = false;
    };

    explicit ImageViewportWidget(QWidget* parent = nullptr);
    ~ImageViewportWidget() override;

    void loadSeries(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info);
    void appendInstances(const QList<db::InstanceRow>& rows);
    void clear();
    std::optional<db::InstanceRow> currentInstance() const;
    const QList<db::InstanceRow>& loadedInstances() const { return instances; }
    int currentSliceIndex() const { return currentIndex; }

    void showSlice(int index);

    void setInverted(bool on);
    bool isInverted() const { return inverted; }
    void applyManualWindow();
    QImage applyInvertIfNeeded(const QImage& image) const;
    double currentWindowCentre() const { return windowCentre; }
    double currentWindowWidth() const { return windowWidth; }
    bool isManualWindow() const { return manualWindow; }

    void fitToView();
    void resetZoomToFit();
    void clearViewTransform();
    void rotateView(int degrees);
    void flipViewHorizontal();
    void flipViewVertical();
    void updateScrollBarVisibility();
    int rotation() const { return rotationDegrees; }
    bool isUserViewChanged() const { return userViewChanged; }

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
    void showLoadedWidgets();
    void setScrollRange();
    void setScrollValue(int value);
    void remapAfterSort(const QList<QPair<QString, int>>& keysBefore);
    bool acceptsDrop(const QMimeData* mime) const;
    bool handleWheel(QWheelEvent* event);
    bool handleViewportMouse(QEvent* event);

    // Shown series
    QList<db::InstanceRow> instances;
    db::SeriesOverlayInfo overlayInfo;
    int currentIndex = 0;
    QSet<QString> selectedFilePaths;
    TagsDisplayMode tagsDisplayMode = TagsShown;
    QHash<QString, ViewState> viewStates;
    double calibrationMmPerPixel = 0.0;

    // Window and view
    double windowCentre = 0.0;
    double windowWidth = 0.0;
    bool manualWindow = false;
    bool inverted = false;
    int rotationDegrees = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool userViewChanged = false;

    // Reconstruction (none built by this panel yet: plane 0, no volume)
    int reconstructionPlane = 0;
    int reconstructionSlice = 0;
    std::shared_ptr<render::MprVolume> reconstructionVolume;

    // Input
    bool windowDragActive = false;
    bool panDragActive = false;
    int pressedButton = 0;
    QPoint lastMousePos;
    QPoint pressMousePos;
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

    int measurementCount() const { return int(measurements.size()); }
    std::optional<ExportableMeasurement> measurementAt(int index, int* sliceIndex = nullptr) const;
    QList<ExportableMeasurement> measurementsForSlice(int sliceIndex) const;
    bool retagMeasurement(int index, const QString& tag, const QColor& colour);
    void setPendingContourTag(const QString& tag, const QColor& colour, bool sticky);
    void removeMeasurement(int index);
    void selectMeasurement(int index);
    void setMeasurementSelected(int index, bool selected);
    int selectedMeasurementIndex() const { return selectedMeasurement; }

    double pixelSpacingAveragePerPixel() const;
    double calibrationFactor() const { return calibrationMmPerPixel; }
    void clearCalibration();
    static double distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b);

    void setWheelStepsSeries(bool on) { wheelStepsSeries = on; }
    QList<QToolButton*> quickToolButtonList() const { return quickToolButtons; }
    void rebuildQuickToolButtons();
    void updateQuickToolButtons();

public slots:
    void setMeasurementMode(MeasurementMode mode);
    MeasurementMode measurementMode() const { return toolMode; }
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
    // The one question measuring asks the panel: the row whose pixels and spacing the tools
    // measure on, or null when the picture on screen is not a source slice the tools may use.
    const db::InstanceRow* measuringRow() const;

    // Gestures (ImageViewportInput.cpp)
    bool handlePress(QMouseEvent* event);
    bool handleMove(QMouseEvent* event);
    bool handleRelease(QMouseEvent* event);
    bool handleDoubleClick(QMouseEvent* event);
    void stepBy(int step);
    void resetGestureState();
    bool findHandleAt(const QPointF& scenePos);
    bool findLabelAt(const QPointF& scenePos);
    int findMeasurementAt(const QPointF& scenePos) const;

    // Records (ImageViewportMeasurements.cpp)
    void beginMeasurement(const QPointF& p);
    void updateMeasurement(const QPointF& p);
    void finishMeasurement(const QPointF& p);
    void addPolygonVertex(const QPointF& p);
    void updatePolygonPreview(const QPointF& c);
    void finishPolygon();
    void addTextLabelAt(const QPointF& p);
    int appendMeasurement(const Measurement& m);
    void finishRecordAndSelect(int index);
    void setActiveMeasurement(int index);
    void updateMeasurementGeometry(Measurement& m);
    void finalizeRoiStats(Measurement& m);
    QString regionStatsText(const std::function<render::RoiStats(const render::RawPixelSampler&)>& stats);
    void ensureRawSamplerLoaded();
    void applyRulerCalibration(double lengthPixels);
    void relayoutAllMeasurements();
    void measurementsFollowSlice(int index);
    void dropAllMeasurements();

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
    bool isCurtainActive() const;
    std::optional<QLineF> curtainDividerInView() const;
    double curtainImageWidth() const;
    void chooseCurtainSide(const QPointF& scenePos);
    void moveCurtainSplit(double fraction);
    bool curtainWindowDrag(int dx, int dy);
    bool magnifierHeld() const;
    void pressMagnifier(const QPoint& viewPos);
    void moveMagnifier(const QPoint& viewPos);
    void releaseMagnifier();
    void wheelMagnifier(int delta);
    std::optional<int> lesionMarkerAt(const QPointF& scenePos) const;
    bool stepReconstruction(int step);

    MeasurementMode toolMode = MeasureDistance;
    QList<Measurement> measurements;
    int selectedMeasurement = -1;
    int activeMeasurement = -1;
    int secondLinePending = 0;
    bool polygonDrawing = false;
    QString pendingContourTag;
    QColor pendingContourColor;
    bool pendingContourTagSticky = false;
    bool calibrationPending = false;
    bool msLesionPending = false;

    bool zoomDragActive = false;
    bool scrollDragActive = false;
    double scrollAccumulator = 0.0;
    QElapsedTimer scrollTimer;
    bool pressPending = false;
    QPoint pendingPressViewPos;
    QPointF pendingPressScenePos;
    bool handleDragActive = false;
    int dragHandleIndex = -1;
    bool labelDragActive = false;
    int labelDragIndex = -1;
    QPointF labelDragStartOffset;
    QPointF labelDragStartScenePos;
    bool cursor3DDragActive = false;
    bool curtainDragActive = false;
    Qt::CursorShape savedCursorShape = Qt::ArrowCursor;
    bool wheelStepsSeries = false;

    render::RawPixelSampler rawSampler;
    bool rawSamplerLoaded = false;

    bool curvedMprPathActive = false;
    QList<std::array<double, 3>> curvedMprPathPoints;
    QList<int> curvedMprPathSlices;
    QList<QGraphicsItem*> curvedMprPathMarkers;
    QList<std::array<double, 3>> vesselSeedPoints;
    QList<QGraphicsItem*> vesselSeedMarkers;

    QList<QToolButton*> quickToolButtons;
    // ---- end of measurements block ----
};

