#pragma once
// The centreline being edited: its control points in patient mm and the history of structural
// edits (inserts, deletions, drags), so they can be undone and redone.

#include <QList>

#include <array>

class CurvePointModel {
public:
    using Point = std::array<double, 3>;
    using Points = QList<Point>;

    const Points& points() const { return m_points; }
    // A new curve: the history starts again.
    void reset(const Points& points);
    // The same curve moved elsewhere (another editor's edit): the history stays.
    void replace(const Points& points) { m_points = points; }
    void setPoint(int index, const Point& p) { m_points[index] = p; }

    // Remembers the points as they are, before an edit; a new edit drops what could be redone.
    void snapshot();
    bool undo();
    bool redo();
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }

    // Deletes a point, keeping at least two; false when nothing changed.
    bool remove(int index);
    // Adds a point: into the nearest segment when it lies within 10 mm beside it, else before the
    // nearer end. Needs a curve of two points or more.
    bool insert(const Point& p);

private:
    Points m_points;
    QList<Points> m_undo;
    QList<Points> m_redo;
};
