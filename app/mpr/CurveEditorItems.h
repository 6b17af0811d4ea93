#pragma once
// The curve editor's view (mouse: Ctrl+click inserts, middle drag windows, right drag zooms at
// the margins and pans inside, the wheel pages slices) and the handle of one control point.

#include <QColor>
#include <QGraphicsEllipseItem>
#include <QGraphicsView>
#include <QPoint>

class CurveEditorWidget;

class CurveGraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    CurveGraphicsView(QGraphicsScene* scene, CurveEditorWidget* editor, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The editor's own resize comes before its layout sizes the view: refit when the view has its size.
    void resizeEvent(QResizeEvent* event) override;

private:
    CurveEditorWidget* m_editor;
    bool m_wlDrag = false;
    bool m_zoomDrag = false;
    bool m_panDrag = false;
    QPoint m_last;
};

class CurveHandleItem : public QGraphicsEllipseItem {
public:
    CurveHandleItem(int index, CurveEditorWidget* editor, const QColor& fill);
    ~CurveHandleItem() override;

    int index() const { return m_index; }
    QColor fillColour() const { return m_fill; }
    // Moves the item without turning the move into a point edit.
    void placeQuietly(const QPointF& pos);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    int m_index;
    CurveEditorWidget* m_editor;
    QPointF m_lastPos;
    bool m_suppress = false;
    QColor m_fill;
};
