#pragma once
// Edits a centreline (control points in patient mm) on one orthogonal reformat of a volume:
// the stretch of the curve within ±3 mm of the shown slice, one draggable handle per point on
// that slab, the offset polyline and a cursor cross. Structural edits are undoable.

#include "render/FusionVolume.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class CurveGraphicsView;
class CurveHandleItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;
class QPainterPath;
class QPushButton;
class QSlider;

class CurveEditorWidget : public QWidget {
    Q_OBJECT
public:
    enum ViewMode { Axial = 0, Front = 1, Side = 2 };
    using Point = std::array<double, 3>;
    using Points = QList<Point>;

    explicit CurveEditorWidget(QWidget* parent = nullptr);
    ~CurveEditorWidget() override;

    void setViewMode(ViewMode mode);
    ViewMode viewMode() const { return m_mode; }
    void setModeSwitchVisible(bool visible);
    void setVolumeAndPoints(const render::FusionVolume* volume, const Points& points);
    // The same with a volume the editor's slice job holds a share of, so that it may outlive
    // its owner (a window whose members go before its child widgets).
    void setVolumeAndPoints(std::shared_ptr<const render::FusionVolume> volume, const Points& points);
    void assignVolume(const render::FusionVolume* volume, std::shared_ptr<const render::FusionVolume> share,
                      const Points& points);
    void setWindow(double centre, double width);
    const Points& points() const { return m_points; }
    void syncPointPositions(const Points& points);
    void setOffsetIndicator(const Points& points);
    void setDisplayCurve(const Points& points);
    void navigateToPhysicalPoint(const Point& p);

    void resetZoomToFit();
    void undo();
    void redo();
    void deletePoint(int index);
    // Ctrl+click on empty view space: inserts into the nearest segment or extends the curve.
    void handleDoubleClick(const QPointF& scenePos);
    void onWholeCurveMoved(int index, const QPointF& delta);
    void pushUndoSnapshot();
    double computePhysicalAspectScaleY() const;
    Point sceneToPhysical(const QPointF& scenePos, double depth) const;

    // Scene position and depth (voxel units along the view normal) of a patient point.
    bool physicalToScene(const Point& p, QPointF& scene, double& depth) const;

    int sliceIndex() const { return m_slice; }
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    bool isUserZoomed() const { return m_userZoom; }
    std::optional<Point> cursorPoint() const { return m_cursor; }
    double windowCenter() const { return m_center; }
    double windowWidth() const { return m_width; }
    bool hasWindowOverride() const { return m_override; }
    QSlider* sliceSlider() const { return m_slider; }
    QLabel* counterLabel() const { return m_counter; }
    QLabel* titleLabel() const { return m_title; }
    CurveGraphicsView* view() const { return m_view; }
    const QList<CurveHandleItem*>& handles() const { return m_handles; }
    QGraphicsPathItem* curveItem() const { return m_curveItem; }
    QGraphicsPathItem* offsetItem() const { return m_offsetItem; }
    QGraphicsPathItem* cursorItem() const { return m_cursorItem; }

    static QString modeName(ViewMode mode);

signals:
    void pointsChangedDraft();
    void pointsChangedFinal();
    void undoRedoAvailabilityChanged(bool canUndo, bool canRedo);
    void doubleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CurveGraphicsView;
    friend class CurveHandleItem;

    bool volumeValid() const { return m_volume && m_volume->isValid(); }
    int axisCount() const;
    double slabSpacing() const;
    void rebuildScene();
    // The shown slice is cut in a job; only the newest request's picture is shown.
    void cutPicture();
    void showPicture(const QImage& image);
    void repositionHandles();
    void updateCurveLine();
    void updateOffsetIndicatorLine();
    void updateCursorIndicatorPosition();
    QPainterPath slabClippedPath(const Points& points, bool markCrossings) const;
    void fullWindow(double& centre, double& width) const;
    // The shown number counts from the top of the patient (the slider runs the other way).
    bool countsFromTheTop() const;
    void centreSlider();
    void handleMoved(CurveHandleItem* handle, const QPointF& to);
    void handleReleased();
    void setUserZoom() { m_userZoom = true; }
    void windowDrag(double dx, double dy);

    ViewMode m_mode = Axial;
    int m_slice = -1;
    const render::FusionVolume* m_volume = nullptr;
    Points m_points;
    Points m_displayCurve;
    Points m_offsetPoints;
    std::optional<Point> m_cursor;
    QList<CurveHandleItem*> m_handles;
    QList<double> m_depths;
    bool m_override = false;
    double m_center = 0.0;
    double m_width = 1.0;
    bool m_userZoom = false;
    QList<Points> m_undo;
    QList<Points> m_redo;
    std::shared_ptr<const render::FusionVolume> m_volumeShare;
    QFuture<QImage> m_cut;
    bool m_cutPending = false;

    QGraphicsScene* m_scene = nullptr;
    QGraphicsPixmapItem* m_pixmap = nullptr;
    QGraphicsPathItem* m_outlineItem = nullptr;
    QGraphicsPathItem* m_curveItem = nullptr;
    QGraphicsPathItem* m_offsetItem = nullptr;
    QGraphicsPathItem* m_cursorItem = nullptr;
    QWidget* m_modeRow = nullptr;
    QPushButton* m_modeButtons[3] = {nullptr, nullptr, nullptr};
    QLabel* m_title = nullptr;
    CurveGraphicsView* m_view = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_counter = nullptr;
};
