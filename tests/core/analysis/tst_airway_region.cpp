/*
 * Checks growAirRegion and buildLumenGraph against slow, literal implementations kept in the test
 * itself. For region growth, buildScene paints a seeded volume with clicks and a start mask;
 * serialGrowth and the library then grow from the same click on separate copies of that mask, and
 * error, voxels and mask must agree. For the graph, one random region goes to plainGraph and to
 * buildLumenGraph; numbering, links and cell layout must match exactly, radii and weights within a
 * small tolerance. The outcomes listed in the data rows depend on the fixed seeds and on the order
 * in which a scene draws its random numbers.
 */
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/AirwayLumenGraph.h"
#include "render/render.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <limits>
#include <random>

using namespace testsupport;

namespace {

// These texts are compared whole with the error growAirRegion returns, so a change of wording
// there has to be repeated here.
const QString kNoAir = QStringLiteral(
    "Кликните внутри воздушного просвета (толстая кишка или бронх) — в этой точке нет воздуха.");
const QString kLeak = QStringLiteral("Воздух в этой точке соединён с воздухом вокруг тела. "
                                     "Кликните внутри просвета кишки или бронха.");
const QString kTooLarge = QStringLiteral("Слишком большая воздушная область — похоже, клик попал "
                                         "в лёгкое, а не в просвет бронха или кишки.");
const QString kLung = QStringLiteral("Похоже, клик попал в лёгочную ткань, а не в просвет бронха. "
                                     "Кликните внутри трахеи или бронха.");
const QString kTooSmall = QStringLiteral("Воздушный просвет в этой точке слишком мал, чтобы построить путь.");

// A result can carry voxels and an error together: a region below the minimum volume is reported
// as failed but still listed.
struct Grown {
    bool ok = false;
    QString error;
    std::vector<uint64_t> voxels;
};

// Region growth as its definition reads: one queue per threshold worked through front to back,
// face neighbours in the order x-1, x+1, y-1, y+1, z-1, z+1.
Grown serialGrowth(const analysis::LumenVolume& lv, uint64_t seed, std::vector<uint8_t>& mask)
{
    // Mask values during growth: 0 not looked at, 1 taken into the region, 2 looked at and refused
    // at the current threshold. Any other value, such as the 3 of the start mask, is never
    // entered.
    const int W = lv.width, H = lv.height, D = lv.depth;
    const size_t plane = size_t(W) * size_t(H);
    // Volume of a voxel in mL, from spacings in mm: 5 mm voxels give 125 / 1000 = 0.125 mL, so the
    // 4000 mL cap is 32 000 voxels and the 20 mL allowance 160.
    const double v = lv.spacing[0] * lv.spacing[1] * lv.spacing[2] / 1000.0;
    const uint64_t maxVoxels = uint64_t(4000.0 / v), extra = uint64_t(20.0 / v);
    const auto mean = [&](uint64_t i) {
        return analysis::neighbourhoodMean(lv, int(i % W), int(i / W % H), int(i / plane));
    };
    const float m0 = mean(seed);
    // Remembers why the very first stage failed, since the region is then empty and its size alone
    // cannot tell a leak from an oversized area.
    enum { None, Leak, TooLarge } emptyFailure = None;
    bool lung = false;
    std::vector<uint64_t> region, boundary;
    for (const float t : {-950.f, -900.f, -850.f, -800.f, -750.f, -700.f, -650.f}) {
        // Thresholds above which the seed's own mean lies are passed over. If the seed never gets
        // below -650, no stage runs and the result is the "no air" error.
        if (region.empty() && m0 >= t)
            continue;
        const size_t before = region.size();
        // The first stage may use the whole cap; a later one may reach three times the region so
        // far plus 20 mL. With 5 mm voxels and 1000 voxels so far that is 3 * 1000 + 160 = 3160.
        const uint64_t limit = before == 0 ? maxVoxels : std::min(uint64_t(3.0 * double(before)) + extra, maxVoxels);
        std::vector<uint64_t> stageBoundary;
        if (before == 0) {
            mask[seed] = 1;
            region.push_back(seed);
        }
        // Voxels refused at a darker threshold get a second chance. They join the region ahead of
        // any new neighbour, in boundary order, which fixes the order in which this stage's queue
        // is worked.
        for (const uint64_t b : boundary)
            if (mask[b] == 2 && mean(b) < t) {
                mask[b] = 1;
                region.push_back(b);
            }
        int failed = None;
        // Starting at the old size is enough: each voxel from an earlier stage already has all its
        // neighbours marked, and the refused ones were retried just above.
        for (size_t q = before; q < region.size() && failed == None; ++q) {
            const uint64_t i = region[q];
            const int x = int(i % W), y = int(i / W % H), z = int(i / plane);
            // Only the x and y faces count as a leak; at the first and last slice the missing
            // neighbour is simply left out. Stopping here also keeps i - 1, i + 1, i - W and i + W
            // inside the same slice.
            if (x == 0 || x == W - 1 || y == 0 || y == H - 1) {
                failed = Leak;
                break;
            }
            std::vector<uint64_t> around{i - 1, i + 1, i - W, i + W};
            if (z > 0)
                around.push_back(i - plane);
            if (z < D - 1)
                around.push_back(i + plane);
            for (const uint64_t n : around) {
                if (mask[n] != 0)
                    continue;
                const bool air = mean(n) < t;
                // Marking on discovery rather than when the voxel's turn comes keeps it from
                // entering the queue twice.
                mask[n] = air ? 1 : 2;
                (air ? region : stageBoundary).push_back(n);
            }
            // Tested after all neighbours of a voxel are in, while the border is tested before
            // them. When a stage would meet both, the voxel that comes first in the queue decides
            // which failure is reported.
            if (region.size() > limit)
                failed = TooLarge;
        }
        // A failed stage is undone completely. The old boundary has to be reset last: some of its
        // voxels were promoted to 1, the first loop cleared them to 0, and they must end as 2
        // again.
        if (failed != None) {
            for (size_t q = before; q < region.size(); ++q)
                mask[region[q]] = 0;
            for (const uint64_t b : stageBoundary)
                mask[b] = 0;
            for (const uint64_t b : boundary)
                mask[b] = 2;
            region.resize(before);
            // A failure after a successful stage keeps the smaller region. It matters only if that
            // region turns out too small, and then only an exceeded limit points to lung; a leak
            // does not.
            if (before == 0)
                emptyFailure = failed == Leak ? Leak : TooLarge;
            else
                lung = failed == TooLarge;
            // No later threshold is tried, because it would admit at least the same voxels and
            // fail again under the same limit.
            break;
        }
        // Still refused voxels come first, in their old order, followed by those refused in this
        // stage. The next stage queues them in this order, so it is part of the definition.
        std::vector<uint64_t> next;
        for (const uint64_t b : boundary)
            if (mask[b] == 2)
                next.push_back(b);
        next.insert(next.end(), stageBoundary.begin(), stageBoundary.end());
        boundary = next;
    }
    Grown g;
    // Growth order is dropped here: the region is compared as a list of ascending indices.
    std::sort(region.begin(), region.end());
    g.voxels = region;
    // At 2 mm, 37 voxels make 0.296 mL and are too small, 38 make 0.304 mL and pass. A region that
    // is too small stays in the mask as well as in the list.
    if (region.empty())
        g.error = emptyFailure == Leak ? kLeak : emptyFailure == TooLarge ? kTooLarge : kNoAir;
    else if (double(region.size()) * v < 0.3)
        g.error = lung ? kLung : kTooSmall;
    g.ok = g.error.isEmpty();
    return g;
}

// Stands for two failures of the graph build: a region index outside the volume, and no occupied
// cell near the click.
const QString kNoLumen = QStringLiteral("Не удалось найти просвет рядом с точкой клика.");

// The lumen graph as its definition reads: the box, the cell size, plain counts, the start cell,
// breadth-first numbering with every neighbour looked up in the grid, and the squared distance to
// the nearest cell that is no node (or the outside of the grid) by plain minima along each axis.
struct PlainGraph {
    QString error;
    // origin is the lowest voxel of the region's box, cell the voxels per cell and count the cells
    // per axis.
    std::array<int, 3> origin{}, cell{}, count{};
    // The two tables are inverses of each other; cells that the search never reaches hold -1 in
    // cellToNode.
    std::vector<int32_t> cellToNode, nodeToCell;
    // One word per node, with a bit for each of the 26 neighbours that is occupied.
    std::vector<uint32_t> links;
    // Squared distance in mm², per node; the root is taken only when it is compared with radiusMm.
    std::vector<double> wall2;
};

PlainGraph plainGraph(const analysis::LumenVolume& lv, const std::vector<uint64_t>& region, uint64_t seed)
{
    PlainGraph g;
    const uint64_t W = uint64_t(lv.width), H = uint64_t(lv.height);
    int lo[3] = {INT_MAX, INT_MAX, INT_MAX}, hi[3] = {-1, -1, -1};
    for (const uint64_t i : region) {
        // An index equal to voxelCount is already outside. One such index rejects the whole
        // region, wherever it stands in the list.
        if (i >= lv.voxelCount) {
            g.error = kNoLumen;
            return g;
        }
        const int p[3] = {int(i % W), int(i / W % H), int(i / (W * H))};
        for (int a = 0; a < 3; ++a)
            lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
    int c[3], n[3];
    // The target edge starts at the finest spacing and grows by 15 % a round. For 0.6 mm voxels
    // the first three rounds still round to 1, the fourth (0.6 * 1.521 = 0.91 mm) gives 2. With a
    // z spacing of 1.02 mm, that same edge is 0.89 voxels in z, hence cells of 2x2x1.
    for (double h = std::min({lv.spacing[0], lv.spacing[1], lv.spacing[2]});; h *= 1.15) {
        for (int a = 0; a < 3; ++a) {
            c[a] = int(std::clamp(std::round(h / lv.spacing[size_t(a)]), 1.0, 6.0));
            // Rounds up, so the last cell may stick out of the box: voxels 0 to 9 with cells of 4
            // give (9 + 4) / 4 = 3 cells.
            n[a] = (hi[a] - lo[a] + c[a]) / c[a];
        }
        const int volume = c[0] * c[1] * c[2];
        // region.size() includes repeated voxels. Cells of 6x6x6, volume 216, end the search even
        // if the grid is still over the limits, since the clamp allows nothing larger.
        if ((region.size() / size_t(volume) <= 1500000 && size_t(n[0]) * n[1] * n[2] <= 24000000) || volume == 216)
            break;
    }
    g.origin = {lo[0], lo[1], lo[2]};
    g.cell = {c[0], c[1], c[2]};
    g.count = {n[0], n[1], n[2]};
    const auto cellOf = [&](int i, int j, int k) { return i + n[0] * (j + n[1] * k); };
    // Repeats are counted each time they occur, so a count can exceed the number of voxels in a
    // cell.
    std::vector<int> count(size_t(n[0]) * n[1] * n[2], 0);
    for (const uint64_t i : region)
        ++count[size_t(cellOf((int(i % W) - lo[0]) / c[0], (int(i / W % H) - lo[1]) / c[1], (int(i / (W * H)) - lo[2]) / c[2]))];
    // A cell is occupied from a quarter of its volume, rounded up: 1 voxel for 1x1x1 and 2x2x1, 2
    // for 2x2x2, 54 for 6x6x6.
    const int occupiedAt = std::max(1, (c[0] * c[1] * c[2] + 3) / 4);
    // Positions off the grid count as empty, so the loops below need no bounds checks of their
    // own.
    const auto occupied = [&](int i, int j, int k) {
        return i >= 0 && j >= 0 && k >= 0 && i < n[0] && j < n[1] && k < n[2] && count[size_t(cellOf(i, j, k))] >= occupiedAt;
    };
    const int s[3] = {int(seed % W), int(seed / W % H), int(seed / (W * H))};
    const int si = (s[0] - lo[0]) / c[0], sj = (s[1] - lo[1]) / c[1], sk = (s[2] - lo[2]) / c[2];
    // Takes the closest occupied cell within three cells of the click on each axis. The strict
    // comparison leaves ties to the first one met, with z as the outermost loop and x as the
    // innermost.
    int start = -1, best = INT_MAX;
    for (int dz = -3; dz <= 3; ++dz)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (occupied(si + dx, sj + dy, sk + dz) && dx * dx + dy * dy + dz * dz < best) {
                    best = dx * dx + dy * dy + dz * dz;
                    start = cellOf(si + dx, sj + dy, sk + dz);
                }
    if (start < 0) {
        g.error = kNoLumen;
        return g;
    }
    g.cellToNode.assign(count.size(), -1);
    g.cellToNode[size_t(start)] = 0;
    g.nodeToCell.push_back(start);
    // nodeToCell is list and queue at once: it grows while the loop walks it, and a cell's
    // position in it is its node number. The start cell is therefore node 0.
    for (size_t node = 0; node < g.nodeToCell.size(); ++node) {
        const int cell = g.nodeToCell[node];
        const int i = cell % n[0], j = cell / n[0] % n[1], k = cell / (n[0] * n[1]);
        uint32_t links = 0;
        // Directions are numbered with x fastest and the centre skipped: (-1,-1,-1) is bit 0,
        // (-1,0,0) bit 12, (1,0,0) bit 13 and (1,1,1) bit 25.
        int d = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0 && dz == 0)
                        continue;
                    const int bit = d++;
                    if (!occupied(i + dx, j + dy, k + dz))
                        continue;
                    // Set whether or not the neighbour already has a number, so a link shows up
                    // from both of its ends.
                    links |= 1u << bit;
                    const int next = cellOf(i + dx, j + dy, k + dz);
                    if (g.cellToNode[size_t(next)] < 0) {
                        g.cellToNode[size_t(next)] = int32_t(g.nodeToCell.size());
                        g.nodeToCell.push_back(next);
                    }
                }
        g.links.push_back(links);
    }
    // Occupied cells that the search did not reach start at 0 too, which makes them wall for the
    // distance.
    std::vector<double> f(count.size());
    for (size_t cell = 0; cell < f.size(); ++cell)
        f[cell] = g.cellToNode[cell] >= 0 ? 1e30 : 0.0;
    const size_t stride[3] = {1, size_t(n[0]), size_t(n[0]) * n[1]};
    // Squared distances can be built one axis at a time: each pass adds the squared offset along
    // its axis to the result of the pass before.
    for (int a = 0; a < 3; ++a) {
        // Steps are in mm, because cells need not be cubes.
        const double step = c[a] * lv.spacing[size_t(a)];
        std::vector<double> out(f.size());
        for (size_t cell = 0; cell < f.size(); ++cell) {
            const int q = int(cell / stride[a] % size_t(n[a]));
            const size_t lineStart = cell - size_t(q) * stride[a];
            // The cells just outside the grid are wall as well. For q = 0 the lower one is one
            // step away, for q = n - 1 the upper one.
            double m = std::min((q + 1) * step * (q + 1) * step, (n[a] - q) * step * (n[a] - q) * step);
            // Outward from q until the step alone is no shorter than the best.
            for (int dp = 0; dp * step * dp * step < m; ++dp)
                for (const int p : {q - dp, q + dp})
                    if (p >= 0 && p < n[a])
                        m = std::min(m, dp * step * dp * step + f[lineStart + size_t(p) * stride[a]]);
            // Written to a second array, since the rest of the line still needs the values of the
            // previous pass.
            out[cell] = m;
        }
        f = out;
    }
    for (const int cell : g.nodeToCell)
        g.wall2.push_back(f[size_t(cell)]);
    return g;
}

// The values travel through the data table as plain ints and are cast back before buildScene.
enum Scene {
    GradedPockets,
    PocketsReachingTheBorder,
    CoarseHall,
    CoarseHallReachingTheBorder,
    BubbleInSleeve,
    BubbleInSleeveReachingTheBorder,
    BubbleFarInSleeveReachingTheBorder
};

// Tissue with air of several darknesses, random within each scene, and the clicks to grow from;
// the mask gets outside-body marks in two corners.
render::MprVolume buildScene(Scene scene, quint32 seed, std::vector<uint8_t>& mask, std::vector<std::array<int, 3>>& clicks)
{
    QRandomGenerator random(seed);
    const auto between = [&](int lo, int hi) { return lo + int(random.bounded(hi - lo + 1)); };
    // From -930 on, each value sits between two growth thresholds: evenly filled air at -930 first
    // passes at -900, at -680 only at -650.
    const float darkness[] = {-1000.f, -1000.f, -930.f, -880.f, -830.f, -780.f, -730.f, -680.f};
    render::MprVolume v;
    switch (scene) {
    case GradedPockets:
    case PocketsReachingTheBorder: {
        v = makeHuVolume(34, 30, 18, {1, 1, 1}, kTissueHu);
        // Pockets, some overlapping: the first five, where the clicks go, are dark; the rest join
        // at one threshold or another.
        for (int b = 0; b < 14; ++b) {
            const Mm c{double(between(6, 27)), double(between(6, 23)), double(between(2, 15))};
            const Mm d{c[0] + between(-4, 4), c[1] + between(-3, 3), c[2] + between(-3, 3)};
            const bool clicked = b < 5;
            paintCapsule(v, c, d, (clicked ? 2.0 : 1.2) + random.generateDouble() * 2.0,
                         clicked ? kAirHu : darkness[random.bounded(8)]);
            if (clicked)
                clicks.push_back({int(c[0]), int(c[1]), int(c[2])});
        }
        if (scene == PocketsReachingTheBorder) {
            // The first clicked pocket gets a tube to the face x = 0. Pockets that overlap it or
            // the tube leak through it too.
            const auto& c = clicks.front();
            paintCapsule(v, {double(c[0]), double(c[1]), double(c[2])}, {0, double(c[1]), double(c[2])}, 1.5, kAirHu);
        }
        // Painted in voxels, measured in 2 mm ones: 0.3 mL are 38 voxels.
        v.spacingX = v.spacingY = v.spacingZ = 2.0;
        break;
    }
    case CoarseHall:
    case CoarseHallReachingTheBorder: {
        // 5 mm voxels: 4000 mL are 32 000 voxels, fewer than the hall holds.
        v = makeHuVolume(46, 42, 24, {5, 5, 5}, kTissueHu);
        // Corners are voxel positions times 5 mm. The hall keeps off the outermost rows and
        // columns, so without the channel it touches no border; reaching the end slices is no
        // leak.
        paintBox(v, {1 * 5, 1 * 5, 0}, {44 * 5, 40 * 5, 23 * 5}, kAirHu);
        // About 4 % of the hall is disturbed, half of it by tissue and half by lighter air, so the
        // growth front is ragged rather than a regular diamond.
        for (float& voxel : v.voxels)
            if (voxel < 0 && random.generateDouble() < 0.04)
                voxel = random.generateDouble() < 0.5 ? kTissueHu : -900.f;
        // A channel to the image border next to the first click, far from the others.
        if (scene == CoarseHallReachingTheBorder)
            paintBox(v, {0, 3 * 5, 20 * 5}, {3 * 5, 5 * 5, 22 * 5}, kAirHu);
        // The clicks keep clear of the corner marks set below: rows 0 to 3 are marked at the
        // first, rows 38 to 41 at the second.
        clicks = {{3, 4, 21}, {41, 37, 2}, {22, 20, 12}};
        break;
    }
    case BubbleInSleeve:
    case BubbleInSleeveReachingTheBorder:
    case BubbleFarInSleeveReachingTheBorder: {
        // A 2 mm bubble (under 0.3 mL at -950 HU) in lung-like tissue of far more than three
        // times the bubble plus 20 mL, which joins at -900 HU.
        v = makeHuVolume(40, 36, 30, {1, 1, 1}, kTissueHu);
        // At -920 the sleeve fails the -950 stage and passes the -900 one. A bubble of 30 voxels
        // may then grow to about 3 * 30 + 20 000 voxels, while the sleeve has more than 25 000.
        paintBox(v, {3, 3, 1}, {36, 32, 28}, -920.f);
        // Queue order follows distance, so the place of the bubble decides whether the channel or
        // the volume limit is met first.
        const bool near = scene == BubbleInSleeveReachingTheBorder;
        const int bx = near ? between(6, 9) : between(25, 31);
        const int by = near ? between(8, 27) : between(8, 12), bz = near ? between(6, 23) : between(5, 8);
        // A capsule whose two ends coincide is a ball.
        paintCapsule(v, {double(bx), double(by), double(bz)}, {double(bx), double(by), double(bz)}, 2.0, kAirHu);
        // A channel to the image border: beside the bubble, or in the far corner of the sleeve.
        const double cy = near ? by : 29.0, cz = near ? bz : 25.0;
        if (scene != BubbleInSleeve)
            paintBox(v, {0, cy - 1, cz - 1}, {3, cy + 1, cz + 1}, -920.f);
        clicks = {{bx, by, bz}};
        break;
    }
    }
    mask.assign(v.voxels.size(), 0);
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                // The marks run through all slices in two opposite corners. Growth must go round
                // them and leave the 3 as it is, which the final mask comparison checks.
                mask[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z))] = 3;
                mask[size_t(v.width - 1 - x) + size_t(v.width) * (size_t(v.height - 1 - y) + size_t(v.height) * size_t(z))] = 3;
            }
    return v;
}

} // namespace

// Both tests are table driven and compare the library with the reference functions above.
class AirwayRegionTest : public QObject {
    Q_OBJECT

private slots:
    void regionMatchesTheSerialGrowth_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("threads");
        // Fixing the outcomes keeps the rows honest: a scene that no longer reaches its intended
        // case fails, even if both implementations agree on the result.
        QTest::addColumn<QStringList>("outcomes"); // per click: "" for a region, else its error
        QTest::newRow("graded pockets, several components")
            << int(GradedPockets) << 31u << 0 << QStringList{"", kTooSmall, "", "", ""};
        QTest::newRow("graded pockets, one thread")
            << int(GradedPockets) << 32u << 1 << QStringList{"", "", "", kTooSmall, ""};
        QTest::newRow("a pocket reaching the image border")
            << int(PocketsReachingTheBorder) << 33u << 3 << QStringList{kLeak, "", kLeak, kLeak, kLeak};
        QTest::newRow("limit reached at the first threshold")
            << int(CoarseHall) << 34u << 0 << QStringList{kTooLarge, kTooLarge, kTooLarge};
        // Same seed as the row above, and the channel draws no random numbers, so the halls are
        // alike and only the click beside the channel changes its outcome.
        QTest::newRow("limit and border both reached: the queue order decides")
            << int(CoarseHallReachingTheBorder) << 34u << 4 << QStringList{kLeak, kTooLarge, kTooLarge};
        QTest::newRow("limit reached at a later threshold, region under 0.3 mL")
            << int(BubbleInSleeve) << 35u << 0 << QStringList{kLung};
        // The leak comes first here, which leaves the lung flag unset, so the small bubble is
        // reported only as too small.
        QTest::newRow("both at a later threshold, region under 0.3 mL, border nearer")
            << int(BubbleInSleeveReachingTheBorder) << 36u << 0 << QStringList{kTooSmall};
        QTest::newRow("both at a later threshold, region under 0.3 mL, limit nearer")
            << int(BubbleFarInSleeveReachingTheBorder) << 37u << 2 << QStringList{kLung};
    }
    void regionMatchesTheSerialGrowth()
    {
        QFETCH(int, scene);
        QFETCH(quint32, seed);
        QFETCH(int, threads);
        QFETCH(QStringList, outcomes);
        std::vector<uint8_t> startMask;
        std::vector<std::array<int, 3>> clicks;
        const render::MprVolume v = buildScene(Scene(scene), seed, startMask, clicks);
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        // Guards the indexing of outcomes in the loop below.
        QCOMPARE(int(clicks.size()), outcomes.size());
        render::setParallelThreadOverride(threads);
        for (size_t c = 0; c < clicks.size(); ++c) {
            const uint64_t click = lv.index(clicks[c][0], clicks[c][1], clicks[c][2]);
            // Each click starts from a fresh copy of the mask, so regions of earlier clicks cannot
            // block later ones.
            std::vector<uint8_t> expectedMask = startMask, mask = startMask;
            const Grown expected = serialGrowth(lv, click, expectedMask);
            const analysis::AirRegion r = analysis::growAirRegion(lv, click, mask);
            const QByteArray where = QByteArray::number(qulonglong(c));
            // The reference is checked against the table first; a failure here points to the
            // scene, one further down to growAirRegion.
            QVERIFY2(expected.error == outcomes[int(c)], where + ": " + expected.error.toUtf8());
            QVERIFY2(r.ok == expected.ok, where);
            QVERIFY2(r.error == expected.error, where + ": " + r.error.toUtf8());
            QVERIFY2(r.voxelIndices == expected.voxels, where);
            // Compares refused voxels, outside marks and the undoing of failed stages too, none of
            // which the voxel list shows.
            QVERIFY2(mask == expectedMask, where);
        }
        render::setParallelThreadOverride(0);
    }

    void graphMatchesThePlainBuild_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("size");     // volume edge in voxels
        QTest::addColumn<double>("spacingZ");
        QTest::addColumn<int>("order");    // 0 ascending, 1 shuffled with repeats, 2 one voxel 256 times
        QTest::addColumn<int>("damage");   // 0 none, 1 click far from the region, 2 an index outside
        QTest::addColumn<QString>("cells");
        QTest::newRow("pockets, ascending") << 41u << 40 << 1.0 << 0 << 0 << "1x1x1";
        QTest::newRow("pockets, shuffled with repeats") << 42u << 40 << 1.3 << 1 << 0 << "1x1x1";
        QTest::newRow("a cell counted past 255") << 43u << 40 << 1.0 << 2 << 0 << "1x1x1";
        // At most 123 * 123 * 103 = 1 558 287 different voxels fit in this region; the tenth added
        // as repeats counts as well when the size is held against 1 500 000.
        QTest::newRow("a large region: cells of 2x2x2") << 44u << 126 << 1.0 << 1 << 0 << "2x2x2";
        QTest::newRow("a large region: cells of 2x2x1") << 45u << 126 << 1.7 << 1 << 0 << "2x2x1";
        QTest::newRow("click far from the region") << 46u << 40 << 1.0 << 0 << 1 << "";
        QTest::newRow("an index outside the volume") << 47u << 40 << 1.0 << 1 << 2 << "";
    }
    void graphMatchesThePlainBuild()
    {
        QFETCH(quint32, seed);
        QFETCH(int, size);
        QFETCH(double, spacingZ);
        QFETCH(int, order);
        QFETCH(int, damage);
        QFETCH(QString, cells);
        QRandomGenerator random(seed);
        // A box of region voxels with empty balls cut out and a few loose voxels: cells partly
        // filled, occupied cells not joined to the start, several components. The large one
        // holds more than 1 500 000 voxels, so its cells grow.
        const int depth = size * 5 / 6;
        // The voxel values play no part in plainGraph, which uses the size and spacing of the
        // volume and takes the region as a list.
        render::MprVolume v = makeHuVolume(size, size, depth, {0.6, 0.6, 0.6 * spacingZ}, kTissueHu);
        const analysis::LumenVolume lv = analysis::LumenVolume::fromMpr(v);
        std::vector<uint8_t> solid(lv.voxelCount, 1);
        for (int b = 0; b < 12; ++b) {
            const int cx = int(random.bounded(size)), cy = int(random.bounded(size)), cz = int(random.bounded(depth));
            const int r = 2 + int(random.bounded(size / 8));
            for (int z = std::max(0, cz - r); z <= std::min(depth - 1, cz + r); ++z)
                for (int y = std::max(0, cy - r); y <= std::min(size - 1, cy + r); ++y)
                    for (int x = std::max(0, cx - r); x <= std::min(size - 1, cx + r); ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) < r * r)
                            solid[lv.index(x, y, z)] = 0;
        }
        std::vector<uint64_t> region;
        // The margins differ between the axes, so the box starts at another offset in y than in x
        // and z, and a mix-up of axes would show in the origin.
        for (int z = 1; z < depth - 1; ++z)
            for (int y = 2; y < size - 1; ++y)
                for (int x = 1; x < size - 2; ++x)
                    if (random.generateDouble() < (solid[lv.index(x, y, z)] ? 0.97 : 0.01))
                        region.push_back(lv.index(x, y, z));
        // The list is still ascending here, so this is a voxel from the middle of the volume.
        const uint64_t click = region[region.size() / 2];
        if (order == 1) {
            for (size_t r = 0; r < region.size() / 10; ++r)
                region.push_back(region[random.bounded(quint32(region.size()))]);
            std::shuffle(region.begin(), region.end(), std::mt19937(seed));
        } else if (order == 2) {
            // The voxel beside the click 256 times and nothing else in its cell: a count kept in a
            // byte stops at 255 rather than starting again at 0.
            region.erase(std::remove(region.begin(), region.end(), click + 1), region.end());
            region.insert(region.end(), 256, click + 1);
        }
        // voxelCount is the first invalid index. It goes a third of the way in, so valid voxels
        // stand before and after it.
        if (damage == 2)
            region.insert(region.begin() + std::ptrdiff_t(region.size() / 3), lv.voxelCount);
        // For an edge of 40 the click sits at x = 39 while the region is cut to x <= 20, far
        // beyond the three cells searched for a start.
        const uint64_t from = damage == 1 ? lv.index(size - 1, 0, 0) : click;
        if (damage == 1)
            region.erase(std::remove_if(region.begin(), region.end(),
                                        [&](uint64_t i) { return i % size > uint64_t(size) / 2; }),
                         region.end());
        const PlainGraph expected = plainGraph(lv, region, from);
        analysis::Graph g;
        int start = -1;
        QString error;
        const bool built = analysis::buildLumenGraph(lv, region, from, g, start, &error);
        QCOMPARE(built, expected.error.isEmpty());
        // After a failure only the error text is compared; the contents of the graph are left
        // open.
        if (!built) {
            QCOMPARE(error, expected.error);
            return;
        }
        QCOMPARE(QString("%1x%2x%3").arg(g.cellX).arg(g.cellY).arg(g.cellZ), cells);
        QCOMPARE(start, 0);
        QCOMPARE((std::array<int, 3>{g.originX, g.originY, g.originZ}), expected.origin);
        QCOMPARE((std::array<int, 3>{g.countX, g.countY, g.countZ}), expected.count);
        QVERIFY(g.nodeToCell == expected.nodeToCell);
        QVERIFY(g.cellToNode == expected.cellToNode);
        QVERIFY(g.links == expected.links);
        // Keeps a row from passing on a tiny component in which numbering and links would hardly
        // be exercised.
        QVERIFY(g.nodeCount() > 100);
        if (order == 2) {
            const size_t i = size_t(int(click % size) + 1 - g.originX), j = size_t(int(click / size % size) - g.originY),
                         k = size_t(int(click / size / size) - g.originZ);
            // Greater than 0 rules out both -1, the cell lost from the graph, and 0, the start
            // cell.
            QVERIFY(g.cellToNode[i + size_t(g.countX) * (j + size_t(g.countY) * k)] > 0);
        }
        const double h = std::min({g.cellMmX, g.cellMmY, g.cellMmZ});
        for (size_t n = 0; n < expected.wall2.size(); ++n) {
            QVERIFY2(std::abs(g.radiusMm[n] - std::sqrt(expected.wall2[n])) < 1e-4 * (1 + g.radiusMm[n]),
                     qPrintable(QString::number(n)));
            // The weight falls with the squared wall distance, and a quarter of the squared cell
            // edge softens it near the wall. One 0.6 mm step from the wall it is 1 / (0.36 + 0.09)
            // = 2.2.
            QVERIFY(std::abs(g.weight[n] - 1.0 / (expected.wall2[n] + h * h / 4)) < 1e-5 * g.weight[n]);
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it.
QW_TEST_CLASS(AirwayRegionTest)
#include "tst_airway_region.moc"
