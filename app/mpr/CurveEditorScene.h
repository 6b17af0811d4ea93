#pragma once
// What the curve editor draws: the cut slice, the curve with its dark outline, the offset
// polyline, the cursor cross and one handle per control point on the shown slab.

#include "mpr/CurveSliceGeometry.h"

#include <QList>
#include <QPointF>

#include <optional>

class CurveEditorWidget;
class CurveHandleItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QImage;
class QObject;
class QPainterPath;

class CurveEditorScene {
public:
    // The scene is a child of `owner`.
    explicit CurveEditorScene(QObject* owner);

    QGraphicsScene* scene() const { return m_scene; }
    QGraphicsPixmapItem* pixmapItem() const { return m_pixmap; }
    void showPicture(const QImage& image);

    // One handle per point, placed on the scene; only those within ±3 mm of `slice` are shown.
    void placeHandles(const CurveSliceGeometry& geometry, const CurveSliceGeometry::Points& points, int slice,
                      CurveEditorWidget* editor);
    const QList<CurveHandleItem*>& handles() const { return m_handles; }
    // Each handle's depth along the view's normal, as placed.
    const QList<double>& depths() const { return m_depths; }

    void drawCurve(const QPainterPath& path);
    void drawOffset(const QPainterPath& path);
    // A cross at a scene point; none hides it.
    void drawCursor(std::optional<QPointF> at);

    QGraphicsPathItem* curveItem() const { return m_curveItem; }
    QGraphicsPathItem* offsetItem() const { return m_offsetItem; }
    QGraphicsPathItem* cursorItem() const { return m_cursorItem; }

private:
    QGraphicsScene* m_scene = nullptr;
    QGraphicsPixmapItem* m_pixmap = nullptr;
    QGraphicsPathItem* m_outlineItem = nullptr;
    QGraphicsPathItem* m_curveItem = nullptr;
    QGraphicsPathItem* m_offsetItem = nullptr;
    QGraphicsPathItem* m_cursorItem = nullptr;
    QList<CurveHandleItem*> m_handles;
    QList<double> m_depths;
};
