#pragma once
// The 2D image panel: one series shown slice by slice with window/level, inversion, zoom, pan,
// rotation, flips, corner texts and side letters. The panel routes input and holds the view
// state; wording lives in CornerTexts, pixel/patient formulas in PanelGeometry.

#include "db/InstanceRow.h"
#include "render/SliceRenderer.h"
#include "services/WindowLevelPanel.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QHash>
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
    // The corner texts of the shown series, for windows that export or print it.
    const db::SeriesOverlayInfo& seriesOverlayInfo() const { return overlayInfo; }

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
};
