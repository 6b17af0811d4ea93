#pragma once
// The 2D image panel: one series shown slice by slice with window/level, inversion, zoom, pan,
// rotation, flips, corner texts and side letters. The panel takes the series in, draws the shown
// slice and holds the series and view state (PanelParts) that its collaborators share. Callers
// reach each concern through its collaborator: the measurement engine (measurementController),
// the reconstruction planes (reconstruction), the overlays and viewer marks (overlays), the picks
// and their signals (picking), zoom/rotation/flips (viewTransform), pointer and wheel input
// (pointerInput) and the print selection (printSelection). Wording lives in CornerTexts,
// pixel/patient formulas in PanelGeometry.

#include "db/InstanceRow.h"
#include "dicom/ReadingObjects.h"
#include "render/SliceRenderer.h"
#include "services/WindowLevelPanel.h"
#include "viewport/Measurement.h"
#include "viewport/MeasurementController.h"
#include "viewport/OverlayStack.h"
#include "viewport/PanelParts.h"
#include "viewport/PanelPointerInput.h"
#include "viewport/PanelViewTransform.h"
#include "viewport/PickingController.h"
#include "viewport/PrintSelection.h"
#include "viewport/ReconstructionPresenter.h"
#include "viewport/SegmentationOverlayItem.h"
#include "viewport/PanelViewState.h"
#include "viewport/PointerTool.h"
#include "viewport/SeriesOverlayInfo.h"
#include "viewport/StateGraphicsLayer.h"
#include "viewport/ViewerMarkers.h"

#include <QColor>
#include <QHash>
#include <QLineF>
#include <QList>
#include <QPoint>
#include <QPolygonF>
#include <QRectF>
#include <QVector3D>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsPathItem;
class QGraphicsView;
class QLabel;
class QToolButton;
class PanelCaptions;
class PetSuvReadout;
class QuickToolButtons;
class EditTool;
struct ImageSlicePlane;

class ImageViewportWidget : public QWidget, public WindowLevelPanel {
    Q_OBJECT
public:
    enum TagsDisplayMode : int { TagsShown = 0, TagsHidden = 1 };

    // What a panel remembers of a series it showed, to bring it back when the series returns.
    using ViewState = PanelViewState;
    using Measurement = PanelMeasurement;
    using ExportableMeasurement = PanelExportableMeasurement;
    using LabelledPoint = viewermarkers::LabelledPoint;
    using MsLesionMarker = viewermarkers::MsLesionMarker;

    explicit ImageViewportWidget(QWidget* parent = nullptr);
    ~ImageViewportWidget() override;

    // ---- The series in and the slice shown ----
    void loadSeries(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info);
    void appendInstances(const QList<db::InstanceRow>& rows);
    void clear();
    std::optional<db::InstanceRow> currentInstance() const;
    const QList<db::InstanceRow>& loadedInstances() const { return parts.instances; }
    // The corner texts of the shown series, for windows that export or print it.
    const db::SeriesOverlayInfo& seriesOverlayInfo() const { return parts.overlayInfo; }

    // One owner of what is shown: while a reconstruction plane is shown, every slice request
    // (showSlice, setSliceByFraction, stepping, the scroll bar) moves the plane's slice; the
    // source slice index is kept for the way back.
    void showSlice(int index);
    // The slice shown now: the plane's slice while a reconstruction is shown, else the source's.
    int currentSliceIndex() const;
    // Number of slices of what is shown, and a step through them.
    int shownSliceCount() const;
    void stepShownSlice(int delta);
    // Moves what is shown to the slice through a patient point; false when none passes near it.
    bool showSliceThrough(const QVector3D& point);
    // Where the shown picture lies in patient space (source slice or plane slice).
    std::optional<ImageSlicePlane> shownSlicePlane() const;

    void setInverted(bool on);
    bool isInverted() const { return parts.inverted; }
    double currentWindowCentre() const { return parts.shown.windowCentre; }
    double currentWindowWidth() const { return parts.shown.windowWidth; }
    bool isManualWindow() const { return parts.shown.manualWindow; }

    void setActive(bool active);

    int imageWidth() const;
    int imageHeight() const;
    std::optional<QVector3D> imagePixelToPhysical(const QPointF& pixel) const;
    std::optional<QPointF> physicalToImagePixel(const QVector3D& point, double toleranceMm) const;

    QList<QToolButton*> quickToolButtonList() const;

    // ---- The display as a presentation state (ImageViewportDisplay.cpp) ----
    // The display of the shown series (no images, no annotations): window when manual,
    // inversion, rotation, horizontal flip (a vertical flip is a half turn with a horizontal
    // flip), the image rectangle in view (pixels; beyond the image where the view shows beyond
    // it), and the view's screen pixels per image column when the user zoomed, else 0 (fit).
    dicom::reading::PresentationState displayState() const;
    // Applies such a state to the shown series, as far as it goes for a state from another
    // program: window, inversion, rotation, flip, and zoom and pan that show its displayed area
    // (fit when it has none).
    void applyDisplayState(const dicom::reading::PresentationState& state);
    // A state's shutters (rectangular, circular, polygonal: what stays open is inside each)
    // drawn as an opaque mask of the shutter's grey over the image. Cleared by loadSeries() and
    // clear().
    void setShutter(const dicom::reading::Shutter& shutter);
    QGraphicsPathItem* shutterItem() const;
    // A state's own graphics and texts, drawn as the state has them (StateGraphicsLayer.h), on
    // the slices whose images they name (sliceImages: one per loaded slice). Cleared with the
    // shutter.
    void setStateAnnotations(const QList<dicom::reading::GraphicObject>& graphics,
                             const QList<dicom::reading::TextObject>& texts,
                             const QList<dicom::reading::ImageRef>& sliceImages);
    // The shutter, graphics and texts of the state shown.
    const StateGraphicsLayer& stateGraphics() const { return *stateLayer; }

    // WindowLevelPanel
    bool hasSeriesLoaded() const override { return !parts.instances.isEmpty(); }
    bool shownWindow(double& centre, double& width) const override;

    // ---- The panel's collaborators, each owning one concern ----
    MeasurementController* measurementController() const { return measure.get(); }
    ReconstructionPresenter* reconstruction() const { return planes; }
    OverlayStack* overlays() const { return overlayStack.get(); }
    PickingController* picking() const { return picks; }
    PanelViewTransform* viewTransform() const { return transform.get(); }
    PanelPointerInput* pointerInput() const { return input.get(); }
    PrintSelection* printSelection() const { return selection.get(); }
    // The segmentation drawn over the picture; the viewer hands it its layer.
    SegmentationOverlayItem* segmentationOverlay() const { return segmentationPart.get(); }

    // For tests and the export dialog: the corner labels in order TL, TR, BL, BR, the side
    // letters (null before their first need) and the view.
    QList<QLabel*> cornerLabels() const { return parts.corners; }
    QLabel* leftSideLetter() const { return parts.leftSideMarker; }
    QLabel* rightSideLetter() const { return parts.rightSideMarker; }
    QGraphicsView* graphicsView() const { return parts.view; }
    QLabel* placeholder() const { return placeholderLabel; }

    // Windows whose task is drawing outlines: a press on a label or inside an outline starts a new
    // outline (grips and outline edges still edit), and outline labels lie clear of the other
    // outlines and of the regions marked in them.
    void setOutlineDrawingFirst(bool on);

public slots:
    void setSliceByFraction(double fraction);
    void setWindowPreset(const render::WindowLevel& window) override;
    // A window the layout chose (a hanging protocol's), not the user: nothing for the reading to save.
    void setLayoutWindow(const render::WindowLevel& window);
    // The same for a horizontal flip (a mammogram's chest wall towards the middle): the view
    // turns, the slice is not rendered again.
    void setLayoutFlip(bool flipped);
    void resetWindowToDefault() override;
    void setTagsDisplayMode(ImageViewportWidget::TagsDisplayMode mode);
    // The tool the pointer works with (read it from the engine); the quick-tool buttons and the
    // view's drag follow it.
    void setMeasurementMode(MeasurementMode mode);

signals:
    void sliceChanged(int index, int total);
    void reconstructionSliceChanged();
    void activated();
    void seriesDropped(const QString& seriesInstanceUID);
    void seriesMenuRequested(const QPoint& globalPos);
    void seriesStepRequested(int direction);
    void msLesionDrawn(const QPointF& imagePixelA, const QPointF& imagePixelB);
    void quickToolRequested(MeasurementMode mode);
    // At the very start of loadSeries()/clear(), while the old series' records and view are still
    // there (seriesUid: the old series, empty when none); and once a series is loaded and shown.
    void seriesAboutToChange(const QString& seriesUid);
    void seriesLoaded(const QString& seriesUid);
    // The user changed the display (window, preset, inversion, rotation, flip, zoom or pan).
    void displayChangedByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The panel's answers to the measurement engine and its view drags (ImageViewportToolSeam.h).
    class ToolSeam;
    friend class ToolSeam;

    void buildWidgets();
    void buildCollaborators();
    void redrawCurrent();
    void showLoadedWidgets();
    void fitAfterResize();
    void loadRows(const QList<db::InstanceRow>& rows, const db::SeriesOverlayInfo& info);
    void userChangedDisplay();
    void clearShutter();
    void keepOutlineLabelsClear();
    void keepLabelsInside();
    // Where the picture on screen lies, for the segmentation drawn over it (ImageViewportPlanes.cpp).
    SegmentationOverlayItem::Shown segmentationShown() const;

    // The series, what is drawn of it and the widgets it is drawn into, shared with the
    // collaborators below.
    PanelParts parts;
    QHash<QString, ViewState> viewStates;
    QLabel* placeholderLabel = nullptr;
    QWidget* frameOverlay = nullptr;
    std::unique_ptr<StateGraphicsLayer> stateLayer;
    // Set while a saved display is applied or a series is being changed: nothing the user did.
    bool quietDisplay = false;

    std::unique_ptr<ToolSeam> seam;
    std::unique_ptr<MeasurementController> measure;
    EditTool* editing = nullptr;
    bool outlineDrawingFirst = false;
    bool layingLabels = false;
    std::unique_ptr<PanelViewTransform> transform;
    std::unique_ptr<PanelCaptions> captions;
    PetSuvReadout* petSuv = nullptr; // a PET series' uptake values in the corner and in regions
    ReconstructionPresenter* planes = nullptr;
    std::unique_ptr<OverlayStack> overlayStack;
    PickingController* picks = nullptr;
    QuickToolButtons* quickTools = nullptr;
    std::unique_ptr<PanelPointerInput> input;
    std::unique_ptr<PrintSelection> selection;
    std::unique_ptr<SegmentationOverlayItem> segmentationPart;
};
