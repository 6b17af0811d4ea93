/*
 * Owns the graphics items of the curve picture and updates them in place. The picture, curve,
 * outline, offset line and cursor are created once and later just get new content, while the
 * handles are deleted and made anew on each placement. The caller supplies finished paths and
 * scene positions; only the handles are mapped here, through the slice geometry.
 */
#include "mpr/CurveEditorScene.h"

#include "mpr/CurveEditorItems.h"

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace {

QPen pathPen(const QColor& colour, double width, bool cosmetic)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // A cosmetic pen keeps its width in screen pixels at any zoom; a non-cosmetic one, as used for
    // the cursor, scales with the picture.
    pen.setCosmetic(cosmetic);
    return pen;
}

QGraphicsPathItem* addPath(QGraphicsScene* scene, const QPen& pen, double z)
{
    auto* item = scene->addPath(QPainterPath(), pen);
    item->setZValue(z);
    return item;
}

} // namespace

CurveEditorScene::CurveEditorScene(QObject* owner)
{
    m_scene = new QGraphicsScene(owner);
    m_pixmap = m_scene->addPixmap(QPixmap());
    m_pixmap->setTransformationMode(Qt::SmoothTransformation);
    m_pixmap->setZValue(0);
    // The outline lies just under the curve and is wider, so it shows as a dark rim. Handles sit
    // at 10, between the curve and the offset line at 20.
    m_outlineItem = addPath(m_scene, pathPen(QColor(0, 0, 0, 170), 5, true), 1);
    m_curveItem = addPath(m_scene, pathPen(QColor(255, 170, 0), 2, true), 2);
    QPen dash = pathPen(QColor(255, 0, 220), 2, true);
    dash.setStyle(Qt::DashLine);
    dash.setDashPattern({6, 4});
    m_offsetItem = addPath(m_scene, dash, 20);
    m_cursorItem = addPath(m_scene, pathPen(QColor(60, 255, 60), 2.5, false), 25);
}

void CurveEditorScene::showPicture(const QImage& image)
{
    m_pixmap->setPixmap(QPixmap::fromImage(image));
    m_scene->setSceneRect(m_pixmap->boundingRect());
}

// Deletes the previous handles, so it must not run from inside a handle's own event handler.
void CurveEditorScene::placeHandles(const CurveSliceGeometry& geometry, const CurveSliceGeometry::Points& points,
                                    int slice, CurveEditorWidget* editor)
{
    for (CurveHandleItem* h : std::as_const(m_handles)) {
        m_scene->removeItem(h);
        delete h;
    }
    m_handles.clear();
    m_depths.clear();
    if (!geometry.valid())
        return;
    const double spacing = geometry.slabSpacing();
    for (int i = 0; i < points.size(); ++i) {
        QPointF s;
        double depth = 0.0;
        if (!geometry.physicalToScene(points[i], s, depth)) {
            // A point that cannot be mapped still gets a depth entry, so that m_depths stays
            // indexed like the points.
            m_depths.append(0.0);
            continue;
        }
        const QColor fill = i == 0 ? QColor(60, 220, 100)
                            : i == points.size() - 1 ? QColor(255, 80, 80)
                                                     : QColor(255, 200, 0);
        auto* h = new CurveHandleItem(i, editor, fill);
        // Placed quietly, or setting the position would reach the editor as a drag of this point.
        h->placeQuietly(s);
        m_depths.append(depth);
        // Depths are in slices, hence the factor to millimetres. Hidden handles still exist and
        // keep their place.
        h->setVisible(std::abs(depth - slice) * spacing <= CurveSliceGeometry::kSlabHalfMm);
        m_scene->addItem(h);
        m_handles.append(h);
    }
}

void CurveEditorScene::drawCurve(const QPainterPath& path)
{
    m_curveItem->setPath(path);
    m_outlineItem->setPath(path);
}

void CurveEditorScene::drawOffset(const QPainterPath& path)
{
    m_offsetItem->setPath(path);
}

// An empty path hides the cross while the item stays in the scene.
void CurveEditorScene::drawCursor(std::optional<QPointF> at)
{
    QPainterPath path;
    if (at) {
        const QPointF s = *at;
        path.moveTo(s - QPointF(10, 0));
        path.lineTo(s + QPointF(10, 0));
        path.moveTo(s - QPointF(0, 10));
        path.lineTo(s + QPointF(0, 10));
    }
    m_cursorItem->setPath(path);
}
