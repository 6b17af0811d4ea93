/*
 * Works out, without touching a widget, what the slice of one panel means for the others.
 * referenceLines() crosses the planes of the grid's loaded panels pair by pair and picks a status
 * text when nothing can be drawn. followScroll() decides how a target series follows a scrolled
 * source slice and leaves the choice of index to nearestSliceAlongNormal(); sliceFraction() gives
 * the relative position for series whose coordinates cannot be compared. The functions share no
 * state, so they can be called in any order.
 */
#include "viewer/ViewerSync.h"

#include <cmath>

namespace viewersync {

QString twoPanelsNeededMessage()
{
    return QStringLiteral("Референсные линии: нужно минимум 2 панели с загруженными сериями.");
}

QString noGeometryMessage()
{
    return QStringLiteral(
        "Референсные линии: ни у одной серии нет координат ImagePositionPatient/Orientation — скорее всего, эти "
        "исследования импортированы ДО того, как их начали сохранять. Переимпортируйте исследование (папку с "
        "исходными файлами) заново.");
}

QString parallelPlanesMessage()
{
    return QStringLiteral(
        "Референсные линии: координаты есть, но видимые плоскости практически параллельны (например, две аксиальные "
        "серии) — пересечения физически нет, это ожидаемо.");
}

QString cursorWithoutGeometryMessage()
{
    return QStringLiteral(
        "3D-курсор: у этой серии нет пространственных координат — переимпортируйте исследование заново, чтобы они "
        "появились.");
}

ReferenceLines referenceLines(const std::array<PanelSnapshot, viewerpanels::kCount>& panels, int rows, int cols,
                              int active)
{
    ReferenceLines result;
    // Panel indexes keep a stride of three whatever the grid: a 2 x 2 layout gives cells 0, 1, 3
    // and 4, not 0 to 3.
    QList<int> cells;
    for (int r = 0; r < rows && r < viewerpanels::kGridSide; ++r)
        for (int c = 0; c < cols && c < viewerpanels::kGridSide; ++c)
            cells << r * viewerpanels::kGridSide + c;

    int loaded = 0;
    int withGeometry = 0;
    int drawn = 0;
    for (int i : cells) {
        const PanelSnapshot& self = panels[size_t(i)];
        if (!self.loaded)
            continue;
        ++loaded;
        // The active panel has already been counted as loaded but gets no lines itself; it still
        // serves as `other` below, so its plane cuts the remaining panels.
        if (i == active || !self.plane.valid)
            continue;
        ++withGeometry;
        for (int j : cells) {
            const PanelSnapshot& other = panels[size_t(j)];
            if (j == i || !other.loaded || !other.plane.valid)
                continue;
            const auto line = intersectSlicePlanes(self.plane, other.plane);
            if (!line)
                continue;
            // The intersection of two planes is an endless line; only the segment that clipping to
            // this panel's picture yields is kept.
            if (const auto segment = clipLineToSlicePlane(self.plane, *line)) {
                result.lines[size_t(i)] << *segment;
                ++drawn;
            }
        }
    }
    if (loaded < 2)
        result.status = twoPanelsNeededMessage();
    else if (withGeometry == 0)
        result.status = noGeometryMessage();
    else if (drawn == 0)
        result.status = parallelPlanesMessage();
    return result;
}

namespace {

QVector3D sliceNormal(const db::InstanceRow& r)
{
    const QVector3D rowDir(float(r.orientationRowX), float(r.orientationRowY), float(r.orientationRowZ));
    const QVector3D colDir(float(r.orientationColX), float(r.orientationColY), float(r.orientationColZ));
    return QVector3D::crossProduct(rowDir, colDir).normalized();
}

// Slices within about 8 degrees of each other count as cut the same way.
constexpr float kParallelCosine = 0.99f;

} // namespace

ScrollFollow followScroll(const db::InstanceRow& source, const QList<db::InstanceRow>& target)
{
    if (target.isEmpty())
        return {ScrollFollow::Stay, -1};
    const db::InstanceRow& first = target.first();
    const bool commonFrame = !source.frameOfReferenceUid.isEmpty()
        && source.frameOfReferenceUid == first.frameOfReferenceUid && source.hasSpatialInfo && first.hasSpatialInfo;
    // Positions in different frames of reference have no common origin, so an empty or differing
    // UID falls back to the relative position.
    if (!commonFrame)
        return {ScrollFollow::ByFraction, -1};
    const QVector3D a = sliceNormal(source);
    const QVector3D b = sliceNormal(first);
    // A zero-length normal comes from unusable orientation vectors. The absolute value lets two
    // stacks with opposite normals count as parallel: a dot product of -1 passes the 0.99 test.
    if (a.lengthSquared() < 1e-6f || b.lengthSquared() < 1e-6f || std::abs(QVector3D::dotProduct(a, b)) < kParallelCosine)
        return {ScrollFollow::Stay, -1};
    const QVector3D at(float(source.imagePositionX), float(source.imagePositionY), float(source.imagePositionZ));
    const int j = nearestSliceAlongNormal(target, at);
    return j < 0 ? ScrollFollow{ScrollFollow::Stay, -1} : ScrollFollow{ScrollFollow::ByPosition, j};
}

int nearestSliceAlongNormal(const QList<db::InstanceRow>& rows, const QVector3D& p)
{
    if (rows.isEmpty() || !rows.first().hasSpatialInfo)
        return -1;
    const db::InstanceRow& first = rows.first();
    const QVector3D rowDir(float(first.orientationRowX), float(first.orientationRowY), float(first.orientationRowZ));
    const QVector3D colDir(float(first.orientationColX), float(first.orientationColY), float(first.orientationColZ));
    QVector3D n = QVector3D::crossProduct(rowDir, colDir);
    n.normalize();
    if (n.lengthSquared() < 1e-6f)
        return -1;
    const double target = double(QVector3D::dotProduct(n, p));
    int best = 0;
    // Negative means no row has been measured yet. With slices at 0, 5, 10 and 15 along the normal
    // and a target of 12, the distances 12, 7, 2 and 3 give index 2.
    double bestDistance = -1.0;
    for (int j = 0; j < rows.size(); ++j) {
        const db::InstanceRow& r = rows.at(j);
        const double along = double(n.x()) * r.imagePositionX + double(n.y()) * r.imagePositionY
            + double(n.z()) * r.imagePositionZ;
        const double distance = std::abs(along - target);
        if (bestDistance < 0.0 || distance < bestDistance) {
            bestDistance = distance;
            best = j;
        }
    }
    return best;
}

// Index 5 of 11 slices gives 5 / 10 = 0.5 and the last index gives 1; the check on total avoids
// dividing by zero for a single slice.
double sliceFraction(int index, int total)
{
    return total < 2 ? 0.0 : double(index) / double(total - 1);
}

} // namespace viewersync
