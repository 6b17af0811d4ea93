/*
 * Measures how much of a lumen wall has been shown by casting rays through a volume and keeping
 * two flags for each coarse grid cell. A grid must first be sized with reset;
 * computeVisibleWallCells then turns ray hits into cell indices through cellOf, and addVisible
 * records them. markSeen flags cells around viewed points, and unseenCells and seenPercent report
 * from the same flags and counters. Both counters are kept in step with the flags as bits are set,
 * so the percentage needs no scan of the grid.
 */
#include "analysis/WallCoverage.h"

#include "analysis/EndoscopyFlight.h"
#include "render/MprVolume.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace analysis {

bool marchToWall(const render::MprVolume& v, const QVector3D& origin, const QVector3D& direction, float maxDistanceMm,
                 QVector3D* hit)
{
    // Also false when the distance runs out without a wall; hit is written only on success.
    if (!v.isValid() || v.voxelBytes() == 0)
        return false;
    // Truncates to whole half-millimetre steps: 70 mm gives 140 samples, 0.7 mm gives one. The
    // origin itself is not sampled.
    const int steps = int(2.0f * std::max(maxDistanceMm, 0.0f));
    // The upper bound is exclusive, so each accepted position still has a next voxel on every axis
    // for the interpolation.
    const double limit[3] = {v.width - 1.0, v.height - 1.0, v.depth - 1.0};
    for (int i = 1; i <= steps; ++i) {
        const QVector3D p = origin + direction * (i * 0.5f);
        const QVector3D vox = modelToVoxel(v, p);
        const double c[3] = {vox.x(), vox.y(), vox.z()};
        for (int a = 0; a < 3; ++a)
            if (c[a] < 0.0 || c[a] >= limit[a])
                return false;
        if (v.sampleTrilinear(c[0], c[1], c[2]) >= -500.0f) {
            if (hit)
                *hit = p;
            return true;
        }
    }
    return false;
}

QList<QVector3D> fibonacciSphereDirections(int count)
{
    QList<QVector3D> out;
    const double golden = (3.0 - std::sqrt(5.0)) * 3.14159265358979;
    for (int i = 0; i < count; ++i) {
        // The half-step offset keeps points off the poles: a count of 4 gives y = 0.75, 0.25,
        // -0.25, -0.75.
        const double y = 1.0 - (i + 0.5) * 2.0 / count;
        const double r = std::sqrt(std::max(1.0 - y * y, 0.0));
        const double theta = i * golden;
        out.append(QVector3D(float(std::cos(theta) * r), float(y), float(std::sin(theta) * r)));
    }
    return out;
}

void WallCoverageGrid::reset(const render::MprVolume& v)
{
    flags.clear();
    visibleCount = visibleSeenCount = 0;
    width = height = depth = 0;
    // An invalid volume leaves the grid empty, so cellOf answers -1 and addVisible ignores every
    // index.
    if (!v.isValid())
        return;
    const double ex = v.width * v.spacingX, ey = v.height * v.spacingY, ez = v.depth * v.spacingZ;
    // Rounding up lets the last cell overhang the volume: 512 voxels of 0.7 mm span 358.4 mm and
    // need 144 cells.
    width = std::max(int(std::ceil(ex / kCellMm)), 1);
    height = std::max(int(std::ceil(ey / kCellMm)), 1);
    depth = std::max(int(std::ceil(ez / kCellMm)), 1);
    halfExtent = QVector3D(float(ex / 2), float(ey / 2), float(ez / 2));
    flags.assign(size_t(width) * size_t(height) * size_t(depth), 0);
}

int WallCoverageGrid::cellOf(const QVector3D& p) const
{
    if (flags.empty())
        return -1;
    // Points are measured from the volume's middle, so adding the half extent moves the origin to
    // the grid's corner. In a 100 mm extent, x = 0 falls in cell 20.
    const double c[3] = {(p.x() + halfExtent.x()) / kCellMm, (p.y() + halfExtent.y()) / kCellMm,
                         (p.z() + halfExtent.z()) / kCellMm};
    const int n[3] = {width, height, depth};
    int i[3];
    for (int a = 0; a < 3; ++a) {
        // Written as a negated comparison so that NaN is rejected too, before the conversion to
        // int.
        if (!(c[a] >= 0.0) || c[a] >= n[a])
            return -1;
        i[a] = int(c[a]);
    }
    return i[0] + width * (i[1] + height * i[2]);
}

// Inverse of cellOf, with x varying fastest. The index must come from this non-empty grid, since a
// zero width would divide by zero.
QVector3D WallCoverageGrid::cellCentre(int index) const
{
    const int x = index % width, y = (index / width) % height, z = index / (width * height);
    return QVector3D(float((x + 0.5) * kCellMm), float((y + 0.5) * kCellMm), float((z + 0.5) * kCellMm)) - halfExtent;
}

void WallCoverageGrid::addVisible(const std::vector<int>& cells)
{
    for (int c : cells) {
        // Skipping cells already flagged keeps repeated ray hits from being counted twice.
        if (c < 0 || size_t(c) >= flags.size() || (flags[size_t(c)] & Visible))
            continue;
        flags[size_t(c)] |= Visible;
        ++visibleCount;
        // A cell may have been seen before it became visible; counting it here makes the totals
        // independent of the order of addVisible and markSeen.
        if (flags[size_t(c)] & Seen)
            ++visibleSeenCount;
    }
}

void WallCoverageGrid::markSeen(const QList<QVector3D>& points)
{
    for (const QVector3D& p : points) {
        const int c = cellOf(p);
        if (c < 0)
            continue;
        const int cx = c % width, cy = (c / width) % height, cz = c / (width * height);
        // Clamping per axis keeps the block from wrapping into the neighbouring row or slice at
        // the border.
        for (int z = std::max(cz - 1, 0); z <= std::min(cz + 1, depth - 1); ++z)
            for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, height - 1); ++y)
                for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, width - 1); ++x) {
                    uint8_t& f = flags[size_t(x) + size_t(width) * (size_t(y) + size_t(height) * size_t(z))];
                    if (f & Seen)
                        continue;
                    // Set even on cells not yet visible, so that a later addVisible can count
                    // them.
                    f |= Seen;
                    if (f & Visible)
                        ++visibleSeenCount;
                }
    }
}

std::vector<int> WallCoverageGrid::unseenCells() const
{
    std::vector<int> out;
    const auto unseen = [this](int x, int y, int z) {
        if (x < 0 || y < 0 || z < 0 || x >= width || y >= height || z >= depth)
            return false;
        return (flags[size_t(x) + size_t(width) * (size_t(y) + size_t(height) * size_t(z))] & 3) == Visible;
    };
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!unseen(x, y, z))
                    continue;
                const int neighbours = unseen(x - 1, y, z) + unseen(x + 1, y, z) + unseen(x, y - 1, z)
                                       + unseen(x, y + 1, z) + unseen(x, y, z - 1) + unseen(x, y, z + 1);
                // Drops isolated cells and ends of thin runs: of three unseen cells in a row, only
                // the middle one is reported.
                if (neighbours >= 2)
                    out.push_back(x + width * (y + height * z));
            }
    return out;
}

double WallCoverageGrid::seenPercent() const
{
    return visibleCount > 0 ? double(visibleSeenCount) * 100.0 / double(visibleCount) : -1.0;
}

std::vector<int> computeVisibleWallCells(const render::MprVolume& volume, const QList<QVector3D>& origins,
                                         const QList<QVector3D>& directions, const WallCoverageGrid& grid,
                                         float maxDistanceMm)
{
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when unknown, which becomes one thread.
    const int threads = std::clamp(int(hw < 2 ? 1 : hw), 1, 16);
    std::vector<std::vector<int>> lists(static_cast<size_t>(threads));
    const auto work = [&](int k) {
        // Origins are interleaved: with 8 threads, worker 0 takes 0, 8, 16 and so on. Each worker
        // appends only to its own list, so no lock is needed.
        for (int o = k; o < origins.size(); o += threads)
            for (const QVector3D& d : directions) {
                QVector3D hit;
                if (!marchToWall(volume, origins[o], d, maxDistanceMm, &hit))
                    continue;
                const int c = grid.cellOf(hit);
                if (c >= 0)
                    lists[size_t(k)].push_back(c);
            }
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k)
        pool.emplace_back(work, k);
    // The calling thread does the first share itself. All others must be joined before the merge,
    // as they hold references to this function's locals.
    work(0);
    for (std::thread& t : pool)
        t.join();
    std::vector<int> out;
    // Duplicates stay in, and the order depends on the thread count; addVisible tolerates both.
    for (const auto& l : lists)
        out.insert(out.end(), l.begin(), l.end());
    return out;
}

} // namespace analysis
