#pragma once
// How much of a lumen wall a virtual-endoscopy flight has shown: the wall cells (2.5 mm) that
// can be seen from the path and those that have been in the camera's view. Volume space as in
// EndoscopyFlight.h.

#include <QList>
#include <QVector3D>

#include <cstdint>
#include <vector>

namespace render {
struct MprVolume;
}

namespace analysis {

// From origin along a unit direction in 0.5 mm steps up to maxDistanceMm: the first sample of
// at least -500 HU is the wall. False when the march leaves the volume first.
bool marchToWall(const render::MprVolume& volume, const QVector3D& origin, const QVector3D& direction,
                 float maxDistanceMm, QVector3D* hit);

// Unit vectors spread evenly over the sphere (a Fibonacci lattice); 260 for the coverage probes.
QList<QVector3D> fibonacciSphereDirections(int count = 260);

struct WallCoverageGrid {
    enum Flag : uint8_t { Visible = 1, Seen = 2 };
    static constexpr double kCellMm = 2.5;

    int width = 0, height = 0, depth = 0;
    QVector3D halfExtent; // of the volume, mm
    std::vector<uint8_t> flags;
    quint64 visibleCount = 0;
    quint64 visibleSeenCount = 0;

    // Cells over the volume's extent, all flags and counters cleared.
    void reset(const render::MprVolume& volume);
    bool isEmpty() const { return flags.empty(); }
    // Index of the cell holding a volume-space point; -1 outside the grid.
    int cellOf(const QVector3D& point) const;
    QVector3D cellCentre(int index) const;
    // Cells visible from the path (indices may repeat; out-of-range ones are ignored).
    void addVisible(const std::vector<int>& cells);
    // Cells around points that were in view: the 3 x 3 x 3 block around each point's cell.
    void markSeen(const QList<QVector3D>& points);
    // Visible, not seen cells with at least two face neighbours in the same state, ascending.
    std::vector<int> unseenCells() const;
    // Percentage of visible cells seen; negative while nothing is visible.
    double seenPercent() const;
};

// The grid cells of the wall points that the 260-ray probes from each origin hit within
// maxDistanceMm. Runs on up to 16 threads of its own and joins them; a pure function of its
// arguments, safe on a pool thread while the volume is not written.
std::vector<int> computeVisibleWallCells(const render::MprVolume& volume, const QList<QVector3D>& origins,
                                         const QList<QVector3D>& directions, const WallCoverageGrid& grid,
                                         float maxDistanceMm = 70.0f);

} // namespace analysis
