/*
 * Declares the editor and its two helpers, a view and a handle item, which catch mouse events and
 * call back into the editor's public methods. The list of stops is the one source of truth; the
 * scene items are made from it and thrown away on a rebuild, so code outside should not hold on to
 * a handle.
 */
#pragma once
// The transfer-function editor: the colour and opacity curve of a preset over the density axis,
// edited by dragging nodes, Ctrl+click to add or delete, double click for a node's colour. Every
// change leaves by value through the two signals; the editor touches no view and no settings.

#include "render/TransferFunctionPreset.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsView>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QGraphicsPathItem;
class QGraphicsScene;
class TransferFunctionEditorWidget;

// Exists to catch a Ctrl+click that hits no handle, which a plain view would not turn into an
// edit.
class TransferFunctionGraphicsView : public QGraphicsView
{
public:
    TransferFunctionGraphicsView(QGraphicsScene* scene, TransferFunctionEditorWidget* editor);
    ~TransferFunctionGraphicsView() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    TransferFunctionEditorWidget* m_editor;
};

// One node of the curve. It knows its stop by index alone, which stays right because the handles
// are made anew whenever stops are added or deleted.
class TransferFunctionHandleItem : public QGraphicsEllipseItem
{
public:
    TransferFunctionHandleItem(int index, TransferFunctionEditorWidget* editor);
    ~TransferFunctionHandleItem() override;
    int index() const { return m_index; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    int m_index;
    TransferFunctionEditorWidget* m_editor;
};

class TransferFunctionEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TransferFunctionEditorWidget(QWidget* parent = nullptr);
    ~TransferFunctionEditorWidget() override;

    // Replaces the stops and sends a draft for each handle it places, so connect afterwards if
    // those are unwanted.
    void setPreset(const render::TransferFunctionPreset& preset, double huMin, double huMax);
    render::TransferFunctionPreset currentPreset() const;

    QRectF plotRect() const;
    QPointF stopToScenePos(const render::TransferFunctionStop& stop) const;
    // Leaves the stored stop alone; onHandleMoved is what writes the result back.
    render::TransferFunctionStop scenePosToStop(int index, const QPointF& pos) const;
    QPointF onHandleMovedProposal(int index, const QPointF& proposed);
    void onHandleMoved(int index, const QPointF& pos);
    void onHandleReleased();
    void addPointAt(const QPointF& scenePos);
    void deletePoint(int index);
    void editPointColor(int index);
    void rebuildScene();
    void updateCurveVisual();

    TransferFunctionGraphicsView* view() const { return m_view; }
    const QList<TransferFunctionHandleItem*>& handles() const { return m_handles; }
    int stopCount() const { return int(m_stops.size()); }
    double huMin() const { return m_huMin; }
    double huMax() const { return m_huMax; }

signals:
    void presetChangedDraft(render::TransferFunctionPreset preset);
    void presetChangedFinal(render::TransferFunctionPreset preset);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSizeF sceneSize() const;

    TransferFunctionGraphicsView* m_view = nullptr;
    QGraphicsScene* m_scene = nullptr;
    // Owned by the scene, like the handles below, and null while the scene is being cleared.
    QGraphicsPathItem* m_curveItem = nullptr;
    QList<TransferFunctionHandleItem*> m_handles;
    // Sorted by value, with the first and last at huMin and huMax once setPreset has run.
    QList<render::TransferFunctionStop> m_stops;
    bool m_maskOutsideBody = false;
    double m_huMin = -1000.0;
    double m_huMax = 3000.0;
};
