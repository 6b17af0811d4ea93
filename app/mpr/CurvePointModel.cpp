/*
 * Keeps whole copies of the point list on two stacks. Undo and redo push the present list onto one
 * stack and take the newest copy from the other, whereas a snapshot clears the redo stack.
 * Deleting and inserting take their own snapshot; changes through setPoint or replace record
 * nothing, so a caller must do so first.
 */
#include "mpr/CurvePointModel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxUndo = 50;
constexpr double kInsertReachMm = 10.0;

double dist(const CurvePointModel::Point& a, const CurvePointModel::Point& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

} // namespace

void CurvePointModel::reset(const Points& points)
{
    m_points = points;
    m_undo.clear();
    m_redo.clear();
}

void CurvePointModel::snapshot()
{
    m_undo.append(m_points);
    if (m_undo.size() > kMaxUndo)
        m_undo.removeFirst();
    m_redo.clear();
}

bool CurvePointModel::undo()
{
    if (m_undo.isEmpty())
        return false;
    m_redo.append(m_points);
    m_points = m_undo.takeLast();
    return true;
}

bool CurvePointModel::redo()
{
    if (m_redo.isEmpty())
        return false;
    m_undo.append(m_points);
    m_points = m_redo.takeLast();
    return true;
}

bool CurvePointModel::remove(int index)
{
    if (index < 0 || index >= m_points.size() || m_points.size() <= 2)
        return false;
    // Taken only after the checks, so a refused deletion leaves no undo step and keeps the redo
    // stack.
    snapshot();
    m_points.removeAt(index);
    return true;
}

bool CurvePointModel::insert(const Point& p)
{
    if (m_points.size() < 2)
        return false;
    int best = -1;
    double bestD = 0.0;
    bool inside = false;
    for (int i = 0; i + 1 < m_points.size(); ++i) {
        const Point& a = m_points[i];
        const Point& b = m_points[i + 1];
        const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        const double t = len2 > 1e-12
            ? ((p[0] - a[0]) * ab[0] + (p[1] - a[1]) * ab[1] + (p[2] - a[2]) * ab[2]) / len2
            : 0.0;
        const double tc = std::clamp(t, 0.0, 1.0);
        const double d = dist(p, {a[0] + tc * ab[0], a[1] + tc * ab[1], a[2] + tc * ab[2]});
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
            // Tests the unclamped t: from x = 0 to x = 10, a point at x = 12 gives t = 1.2,
            // clamped to 1 for the distance, but is not beside the segment and so goes to an end
            // of the curve.
            inside = t > 0.0 && t < 1.0;
        }
    }
    snapshot();
    if (best >= 0 && inside && bestD <= kInsertReachMm)
        m_points.insert(best + 1, p);
    else if (dist(p, m_points.first()) < dist(p, m_points.last()))
        m_points.prepend(p);
    else
        m_points.append(p);
    return true;
}
