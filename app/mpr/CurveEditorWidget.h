#pragma once
// Edits a centreline (control points in patient mm) on one orthogonal reformat of a volume:
// the stretch of the curve within ±3 mm of the shown slice, one draggable handle per point on
// that slab, the offset polyline and a cursor cross. Structural edits are undoable. The widget
// wires what owns the state: the points and their history (CurvePointModel), the slice cut
// (CurveSliceCut), the mapping of the reformat (CurveSliceGeometry) and the drawing
// (CurveEditorScene).

#include "mpr/CurveEditorScene.h"
#include "mpr/CurvePointModel.h"
#include "mpr/CurveSliceCut.h"
#include "mpr/CurveSliceGeometry.h"
#include "render/FusionVolume.h"

#include <QPointF>
#include <QWidget>

#include <memory>
#include <optional>

class CurveGraphicsView;
class CurveHandleItem;
class QLabel;
class QPushButton;
class QSlider;

class CurveEditorWidget : public QWidget {
    Q_OBJECT
public:
    using ViewMode = CurveSliceGeometry::ViewMode;
    static constexpr ViewMode Axial = CurveSliceGeometry::Axial;
    static constexpr ViewMode Front = CurveSliceGeometry::Front;
    static constexpr ViewMode Side = CurveSliceGeometry::Side;
    using Point = CurveSliceGeometry::Point;
    using Points = CurveSliceGeometry::Points;

    explicit CurveEditorWidget(QWidget* parent = nullptr);
    ~CurveEditorWidget() override;

    void setViewMode(ViewMode mode);
    ViewMode viewMode() const { return m_mode; }
    void setModeSwitchVisible(bool visible);
    void setVolumeAndPoints(const render::FusionVolume* volume, const Points& points);
    // The same with a volume the editor's slice job holds a share of, so that it may outlive
    // its owner (a window whose members go before its child widgets).
    void setVolumeAndPoints(std::shared_ptr<const render::FusionVolume> volume, const Points& points);
    void setWindow(double centre, double width);
    const Points& points() const { return m_curve.points(); }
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

    // The points, their history, the mapping of the shown reformat and what is drawn.
    const CurvePointModel& curve() const { return m_curve; }
    CurveSliceGeometry geometry() const { return {m_cut.volume(), m_mode}; }
    const CurveEditorScene& drawing() const { return m_drawing; }

    int sliceIndex() const { return m_slice; }
    bool isUserZoomed() const { return m_userZoom; }
    std::optional<Point> cursorPoint() const { return m_cursor; }
    double windowCenter() const { return m_center; }
    double windowWidth() const { return m_width; }
    bool hasWindowOverride() const { return m_override; }
    QSlider* sliceSlider() const { return m_slider; }
    QLabel* counterLabel() const { return m_counter; }
    QLabel* titleLabel() const { return m_title; }
    CurveGraphicsView* view() const { return m_view; }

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

    bool volumeValid() const { return geometry().valid(); }
    void assignVolume(const render::FusionVolume* volume, std::shared_ptr<const render::FusionVolume> share,
                      const Points& points);
    void rebuildScene();
    void showPicture(const QImage& image);
    void repositionHandles();
    void updateCurveLine();
    void updateOffsetIndicatorLine();
    void updateCursorIndicatorPosition();
    void centreSlider();
    void handleMoved(CurveHandleItem* handle, const QPointF& to);
    void handleReleased();
    void setUserZoom() { m_userZoom = true; }
    void windowDrag(double dx, double dy);
    void announceUndoRedo();

    ViewMode m_mode = Axial;
    int m_slice = -1;
    CurvePointModel m_curve;
    Points m_displayCurve;
    Points m_offsetPoints;
    std::optional<Point> m_cursor;
    bool m_override = false;
    double m_center = 0.0;
    double m_width = 1.0;
    bool m_userZoom = false;

    CurveEditorScene m_drawing;
    QWidget* m_modeRow = nullptr;
    QPushButton* m_modeButtons[3] = {nullptr, nullptr, nullptr};
    QLabel* m_title = nullptr;
    CurveGraphicsView* m_view = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_counter = nullptr;
    // Last: it waits for a running cut before anything the cut's result would touch goes.
    CurveSliceCut m_cut;
};
