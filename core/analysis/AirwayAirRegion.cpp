#include "analysis/AirwayLumenGraph.h"
#include "analysis/LumenWorkMemory.h"

#include "render/MprVolume.h"
#include "render/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

// The air region of a lumen search: the 3x3x3 neighbourhood means and the region grown from a
// click.

namespace analysis {

float neighbourhoodMean(const LumenVolume& volume, int x, int y, int z)
{
    const int W = volume.width, H = volume.height, D = volume.depth;
    if (x >= 1 && y >= 1 && z >= 1 && x < W - 1 && y < H - 1 && z < D - 1) {
        double sum = 0.0;
        const size_t sx = 1, sy = size_t(W), sz = size_t(W) * size_t(H);
        volume.withStorage([&](const auto* data, int offset) {
            const auto* base = data + volume.index(x, y, z) - sx - sy - sz;
            for (int dz = 0; dz < 3; ++dz)
                for (int dy = 0; dy < 3; ++dy) {
                    const auto* row = base + size_t(dz) * sz + size_t(dy) * sy;
                    sum += double(render::voxelValue(row[0], offset)) + double(render::voxelValue(row[1], offset))
                        + double(render::voxelValue(row[2], offset));
                }
        });
        return float(sum / 27.0);
    }
    double sum = 0.0;
    int count = 0;
    for (int dz = -1; dz <= 1; ++dz) {
        const int zz = z + dz;
        if (zz < 0 || zz >= D)
            continue;
        for (int dy = -1; dy <= 1; ++dy) {
            const int yy = y + dy;
            if (yy < 0 || yy >= H)
                continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx;
                if (xx < 0 || xx >= W)
                    continue;
                sum += double(volume.at(xx, yy, zz));
                ++count;
            }
        }
    }
    return count ? float(sum / count) : 0.0f;
}

namespace {

enum class Failure { None, Leak, TooLarge };

// One threshold's growth: the region may hold at most `limit` voxels, `before` of them from
// the darker thresholds.
struct Stage {
    const LumenVolume& volume;
    uint8_t* mask;
    float threshold;
    uint64_t limit;
    uint64_t before;

    int width() const { return volume.width; }
    int height() const { return volume.height; }
    size_t plane() const { return size_t(volume.width) * size_t(volume.height); }
    bool onBorder(int x, int y) const
    {
        return x == 0 || x == volume.width - 1 || y == 0 || y == volume.height - 1;
    }
    void coords(uint64_t idx, int& x, int& y, int& z) const
    {
        z = int(idx / plane());
        const size_t rest = size_t(idx % plane());
        y = int(rest / size_t(volume.width));
        x = int(rest % size_t(volume.width));
    }
};

// A run of air voxels along a row: its first voxel's index and its length.
struct AirRun {
    uint64_t first = 0;
    uint32_t length = 0;
    bool fromSeed = false; // a seed whose row neighbours are still to be judged
};

// A boundary voxel and its neighbourhood mean.
struct WallVoxel {
    uint64_t index = 0;
    float mean = 0.0f;
};

// The last threshold: a boundary voxel at least this bright never joins.
constexpr float kLastThreshold = -650.0f;

// What a stage marked beyond its seeds: the runs that joined (a seed's run includes the seed),
// how many voxels they added, the new boundary, and those of it that a later threshold may
// take.
struct StagePart {
    std::vector<AirRun> runs;
    uint64_t joined = 0;
    std::vector<uint64_t> boundary;
    std::vector<WallVoxel> darkWalls;
};

void resetMask(std::vector<uint8_t>& mask, const std::vector<uint64_t>& voxels, uint8_t value)
{
    for (const uint64_t v : voxels)
        mask[v] = value;
}

void resetMask(std::vector<uint8_t>& mask, const StagePart& part)
{
    for (const AirRun& run : part.runs)
        std::fill_n(mask.begin() + std::ptrdiff_t(run.first), run.length, uint8_t(MaskUnvisited));
    resetMask(mask, part.boundary, MaskUnvisited);
}

// The stage as one queue (the seeds, then the voxels that join) worked through front to back.
// Only this order tells which failure comes first when the region both reaches the image
// border and outgrows its limit. The queue holds the seeds on entry; the part gets the boundary
// in the order it was found, and the queue's voxels as runs of one.
Failure growSerially(const Stage& stage, std::vector<uint64_t>& queue, StagePart& part)
{
    const int W = stage.width();
    const size_t plane = stage.plane();
    const size_t seeds = queue.size();
    Failure failed = Failure::None;
    for (size_t q = 0; q < queue.size() && failed == Failure::None; ++q) {
        const uint64_t idx = queue[q];
        int x, y, z;
        stage.coords(idx, x, y, z);
        if (stage.onBorder(x, y)) {
            failed = Failure::Leak;
            break;
        }
        const auto visit = [&](uint64_t n, int nx, int ny, int nz) {
            if (stage.mask[n] != MaskUnvisited)
                return;
            const float mean = neighbourhoodMean(stage.volume, nx, ny, nz);
            if (mean < stage.threshold) {
                stage.mask[n] = MaskAir;
                queue.push_back(n);
                return;
            }
            stage.mask[n] = MaskBoundary;
            part.boundary.push_back(n);
            if (mean < kLastThreshold)
                part.darkWalls.push_back(WallVoxel{n, mean});
        };
        visit(idx - 1, x - 1, y, z);
        visit(idx + 1, x + 1, y, z);
        visit(idx - size_t(W), x, y - 1, z);
        visit(idx + size_t(W), x, y + 1, z);
        if (z > 0)
            visit(idx - plane, x, y, z - 1);
        if (z < stage.volume.depth - 1)
            visit(idx + plane, x, y, z + 1);
        if (stage.before + queue.size() > stage.limit)
            failed = Failure::TooLarge;
    }
    part.runs.reserve(queue.size());
    for (const uint64_t v : queue)
        part.runs.push_back(AirRun{v, 1, false});
    part.joined = queue.size() - seeds;
    return failed;
}

// A stage grown by the pool threads, a row run at a time: a run that joins is extended along its
// row at once, and the four rows beside it are scanned over its length, so the mask and the
// voxels are read in order. Each thread works through a stack of its own runs and takes a voxel
// by swapping its mask byte away from 0, so every voxel is judged once; a thread whose stack runs
// deep hands the older half to threads that wait. The voxels that join, whether one of them lies
// on the image border and whether they outgrow the limit do not depend on the order (a voxel on
// the border joins but is not grown from, as in the serial queue); when both failures happen,
// which came first does, and the caller asks the serial queue.
class ParallelStage {
public:
    ParallelStage(const Stage& stage, bool stopAtFirstFailure, int workers)
        : parts(size_t(std::max(1, workers))), m_stage(stage), m_stopAtFirst(stopAtFirstFailure)
    {
    }

    // The seeds are marked as air already.
    void run(const std::vector<uint64_t>& seeds)
    {
        const size_t chunk = std::max<size_t>(64, seeds.size() / (4 * parts.size()) + 1);
        std::vector<AirRun> work;
        for (const uint64_t seed : seeds) {
            int x, y, z;
            m_stage.coords(seed, x, y, z);
            if (m_stage.onBorder(x, y)) {
                m_leak = true;
                continue;
            }
            work.push_back(AirRun{seed, 1, true});
            if (work.size() == chunk)
                m_pool.push_back(std::move(work)), work.clear();
        }
        if (!work.empty())
            m_pool.push_back(std::move(work));
        count(seeds.size());
        if (m_leak && (m_stopAtFirst || m_tooLarge))
            return;
        if (parts.size() < 2) {
            grow(parts[0]);
            return;
        }
        // Every even item is one worker, however the pool splits the range.
        render::parallelRows(int(2 * parts.size()), [&](int begin, int end) {
            for (int item = begin; item < end; ++item)
                if (item % 2 == 0)
                    grow(parts[size_t(item / 2)]);
        });
    }

    bool leaked() const { return m_leak; }
    bool tooLarge() const { return m_tooLarge; }
    bool outOfMemory() const { return m_outOfMemory; }

    std::vector<StagePart> parts;

private:
    enum Claim { Taken, Air, Wall };

    void grow(StagePart& part)
    {
        std::vector<AirRun> stack;
        try {
            while (take(stack)) {
                growFrom(stack, part);
                finish();
            }
        } catch (const std::bad_alloc&) {
            m_outOfMemory = true;
            halt();
            finish();
        }
    }

    // Judges an unvisited voxel and marks it, unless another thread did first.
    Claim claim(StagePart& part, uint64_t n, int x, int y, int z) const
    {
        uint8_t* m = m_stage.mask + n;
        if (__atomic_load_n(m, __ATOMIC_RELAXED) != MaskUnvisited)
            return Taken;
        const float mean = neighbourhoodMean(m_stage.volume, x, y, z);
        const bool air = mean < m_stage.threshold;
        uint8_t expected = MaskUnvisited;
        if (!__atomic_compare_exchange_n(m, &expected, air ? uint8_t(MaskAir) : uint8_t(MaskBoundary),
                                         false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return Taken;
        if (air)
            return Air;
        part.boundary.push_back(n);
        if (mean < kLastThreshold)
            part.darkWalls.push_back(WallVoxel{n, mean});
        return Wall;
    }

    void growFrom(std::vector<AirRun>& stack, StagePart& part)
    {
        const int W = m_stage.width(), H = m_stage.height(), D = m_stage.volume.depth;
        const size_t plane = m_stage.plane();
        uint64_t joined = 0;
        // A run that joined: recorded, counted and (off the border rows) grown from later.
        const auto add = [&](uint64_t rowStart, int left, int right, bool edgeRow, uint32_t fresh) {
            const AirRun run{rowStart + uint64_t(left), uint32_t(right - left + 1), false};
            part.runs.push_back(run);
            joined += fresh;
            if (edgeRow || left == 0 || right == W - 1)
                markLeak();
            if (!edgeRow)
                stack.push_back(run);
        };
        // The voxels of row (y, z) from a to b are face neighbours of voxels grown from.
        const auto scan = [&](int y, int z, int a, int b) {
            const uint64_t rowStart = uint64_t(y) * uint64_t(W) + uint64_t(z) * plane;
            const bool edgeRow = y == 0 || y == H - 1;
            int x = a;
            while (x <= b) {
                if (claim(part, rowStart + uint64_t(x), x, y, z) != Air) {
                    ++x;
                    continue;
                }
                int left = x, right = x;
                if (edgeRow) {
                    add(rowStart, left, right, true, 1);
                    ++x;
                    continue;
                }
                if (x == a)
                    while (left > 0 && claim(part, rowStart + uint64_t(left - 1), left - 1, y, z) == Air)
                        --left;
                while (right < W - 1 && claim(part, rowStart + uint64_t(right + 1), right + 1, y, z) == Air)
                    ++right;
                add(rowStart, left, right, false, uint32_t(right - left + 1));
                x = right + 2; // right + 1 is judged, taken or beyond the row
            }
        };
        for (unsigned tick = 1; !stack.empty(); ++tick) {
            if (tick % 16 == 0) {
                if (m_stop.load(std::memory_order_relaxed)) {
                    stack.clear();
                    break;
                }
                count(part, joined);
                if (stack.size() >= 8 && m_waiting.load(std::memory_order_relaxed) > 0)
                    share(stack);
            }
            AirRun run = stack.back();
            stack.pop_back();
            int x0, y, z;
            m_stage.coords(run.first, x0, y, z);
            int x1 = x0 + int(run.length) - 1;
            const uint64_t rowStart = run.first - uint64_t(x0);
            if (run.fromSeed) {
                // A seed off the border: its row neighbours first.
                int left = x0, right = x1;
                while (left > 0 && claim(part, rowStart + uint64_t(left - 1), left - 1, y, z) == Air)
                    --left;
                while (right < W - 1 && claim(part, rowStart + uint64_t(right + 1), right + 1, y, z) == Air)
                    ++right;
                part.runs.push_back(AirRun{rowStart + uint64_t(left), uint32_t(right - left + 1), false});
                        joined += uint64_t(right - left + 1) - run.length;
                if (left == 0 || right == W - 1)
                    markLeak();
                x0 = left;
                x1 = right;
            }
            // The border voxels of a run joined but are not grown from.
            const int a = std::max(x0, 1), b = std::min(x1, W - 2);
            if (a > b)
                continue;
            scan(y - 1, z, a, b);
            scan(y + 1, z, a, b);
            if (z > 0)
                scan(y, z - 1, a, b);
            if (z < D - 1)
                scan(y, z + 1, a, b);
        }
        count(part, joined);
    }

    // Waits while others hold work that may still be handed out; false when there is none left.
    bool take(std::vector<AirRun>& stack)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_wake.wait(lock, [&] { return m_stop || !m_pool.empty() || m_busy == 0; });
        --m_waiting;
        if (m_stop || m_pool.empty())
            return false;
        stack = std::move(m_pool.back());
        m_pool.pop_back();
        ++m_busy;
        return true;
    }

    void finish()
    {
        bool idle = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            idle = --m_busy == 0;
        }
        if (idle)
            m_wake.notify_all();
    }

    void share(std::vector<AirRun>& stack)
    {
        const auto half = stack.begin() + std::ptrdiff_t(stack.size() / 2);
        std::vector<AirRun> given(stack.begin(), half);
        stack.erase(stack.begin(), half);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pool.push_back(std::move(given));
        }
        m_wake.notify_one();
    }

    void halt()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
    }

    void count(StagePart& part, uint64_t& joined)
    {
        part.joined += joined;
        count(joined);
        joined = 0;
    }

    void count(uint64_t joined)
    {
        if (joined == 0)
            return;
        const uint64_t total = m_joined.fetch_add(joined) + joined;
        if (m_stage.before + total > m_stage.limit && !m_tooLarge.exchange(true) && (m_stopAtFirst || m_leak))
            halt();
    }

    void markLeak()
    {
        if (!m_leak.exchange(true) && (m_stopAtFirst || m_tooLarge))
            halt();
    }

    const Stage& m_stage;
    const bool m_stopAtFirst;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::vector<AirRun>> m_pool; // work waiting for a thread
    int m_busy = 0;                          // threads holding work
    std::atomic<int> m_waiting{0};
    std::atomic<uint64_t> m_joined{0};
    std::atomic<bool> m_leak{false}, m_tooLarge{false}, m_stop{false}, m_outOfMemory{false};
};

// The region's voxels in ascending index order. Runs never share a voxel, so the runs sorted by
// their first voxel list them in order: gathered slice by slice, then each slice sorted on its
// own.
std::vector<uint64_t> ascendingRegion(const std::vector<std::vector<AirRun>>& joined, uint64_t size,
                                      const LumenVolume& volume)
{
    const size_t plane = size_t(volume.width) * size_t(volume.height);
    std::vector<size_t> sliceStart(size_t(volume.depth) + 1, 0);
    for (const std::vector<AirRun>& list : joined)
        for (const AirRun& run : list)
            ++sliceStart[size_t(run.first / plane) + 1];
    for (size_t z = 1; z < sliceStart.size(); ++z)
        sliceStart[z] += sliceStart[z - 1];
    std::vector<AirRun> runs(sliceStart.back());
    {
        std::vector<size_t> next(sliceStart.begin(), sliceStart.end() - 1);
        for (const std::vector<AirRun>& list : joined)
            for (const AirRun& run : list)
                runs[next[size_t(run.first / plane)]++] = run;
    }
    std::vector<uint64_t> offsets(runs.size() + 1, 0);
    render::parallelRows(volume.depth, [&](int first, int last) {
        for (int z = first; z < last; ++z)
            std::sort(runs.begin() + std::ptrdiff_t(sliceStart[size_t(z)]),
                      runs.begin() + std::ptrdiff_t(sliceStart[size_t(z) + 1]),
                      [](const AirRun& a, const AirRun& b) { return a.first < b.first; });
    });
    for (size_t r = 0; r < runs.size(); ++r)
        offsets[r + 1] = offsets[r] + runs[r].length;
    // The runs hold every joined voxel once, so they add up to the region's size.
    std::vector<uint64_t> out;
    if (offsets.back() != size || !fillFaultedIn(out, size_t(size), uint64_t(0)))
        throw std::bad_alloc();
    const size_t block = 1024;
    render::parallelRows(int((runs.size() + block - 1) / block), [&](int first, int last) {
        for (size_t r = size_t(first) * block; r < std::min(runs.size(), size_t(last) * block); ++r) {
            uint64_t* to = out.data() + offsets[r];
            for (uint32_t i = 0; i < runs[r].length; ++i)
                to[i] = runs[r].first + i;
        }
    });
    return out;
}

// One growth from a click, threshold after threshold.
struct Growth {
    uint64_t size = 0;
    std::vector<std::vector<AirRun>> joined;        // the runs of the stages that held
    std::vector<std::vector<uint64_t>> boundaries;  // every boundary voxel they marked
    // The boundary that a later threshold may take, in the order it was found. All of it is
    // marked 2 when a stage starts; the rest of the boundary stays marked 2 for good.
    std::vector<WallVoxel> walls;
    Failure emptyFailure = Failure::None;
    bool lungFlag = false;
};

struct GrowthLimits {
    uint64_t seedIndex;
    float seedMean;
    double mlPerVoxel;
    uint64_t maxVoxels;
    uint64_t extraVoxels;
};

// Grows the region on the pool threads, or on one queue per threshold when `serial`. False when
// a stage failed both ways with a region under 0.3 mL, whose text depends on which failure the
// queue meets first: the mask is then as it came, and the growth is to be repeated serially.
bool growStages(const LumenVolume& volume, std::vector<uint8_t>& mask, const GrowthLimits& limits,
                bool serial, Growth& g)
{
    const uint8_t seedMark = mask[limits.seedIndex];
    static const float thresholds[] = {-950.f, -900.f, -850.f, -800.f, -750.f, -700.f, kLastThreshold};
    for (const float t : thresholds) {
        if (render::workStopped())
            return true; // the caller reports the stop
        if (g.size == 0 && limits.seedMean >= t)
            continue;
        const uint64_t before = g.size;
        const uint64_t limit = before == 0
            ? limits.maxVoxels
            : std::min(uint64_t(3.0 * double(before)) + limits.extraVoxels, limits.maxVoxels);
        const Stage stage{volume, mask.data(), t, limit, before};
        std::vector<uint64_t> seeds;
        if (before == 0)
            seeds.push_back(limits.seedIndex);
        for (const WallVoxel& wall : g.walls)
            if (wall.mean < t)
                seeds.push_back(wall.index);
        for (const uint64_t seed : seeds)
            mask[seed] = MaskAir;
        // Which failure ends the growth only shows in the texts of a region left empty or below
        // 0.3 mL.
        const bool kindMatters = before == 0 || double(before) * limits.mlPerVoxel < 0.3;
        std::vector<StagePart> parts;
        Failure failed = Failure::None;
        if (serial) {
            parts.resize(1);
            std::vector<uint64_t> queue = seeds;
            failed = growSerially(stage, queue, parts[0]);
        } else {
            ParallelStage flood(stage, !kindMatters, render::parallelThreadCount());
            flood.run(seeds);
            if (flood.outOfMemory())
                throw std::bad_alloc();
            if (flood.leaked() && flood.tooLarge() && kindMatters) {
                for (const StagePart& part : flood.parts)
                    resetMask(mask, part);
                for (const std::vector<AirRun>& runs : g.joined)
                    for (const AirRun& run : runs)
                        std::fill_n(mask.begin() + std::ptrdiff_t(run.first), run.length, uint8_t(MaskUnvisited));
                for (const std::vector<uint64_t>& boundary : g.boundaries)
                    resetMask(mask, boundary, MaskUnvisited);
                resetMask(mask, seeds, MaskUnvisited);
                mask[limits.seedIndex] = seedMark;
                return false;
            }
            failed = flood.tooLarge() ? Failure::TooLarge : flood.leaked() ? Failure::Leak : Failure::None;
            parts = std::move(flood.parts);
        }
        if (failed != Failure::None) {
            for (const StagePart& part : parts)
                resetMask(mask, part);
            resetMask(mask, seeds, before == 0 ? MaskUnvisited : MaskBoundary);
            if (before == 0)
                g.emptyFailure = failed;
            else if (failed == Failure::TooLarge)
                g.lungFlag = true;
            return true;
        }
        g.walls.erase(std::remove_if(g.walls.begin(), g.walls.end(), [t](const WallVoxel& w) { return w.mean < t; }),
                      g.walls.end());
        g.size += seeds.size();
        for (StagePart& part : parts) {
            g.walls.insert(g.walls.end(), part.darkWalls.begin(), part.darkWalls.end());
            g.size += part.joined;
            g.joined.push_back(std::move(part.runs));
            g.boundaries.push_back(std::move(part.boundary));
        }
    }
    return true;
}

} // namespace

AirRegion growAirRegion(const LumenVolume& volume, uint64_t seedIndex, std::vector<uint8_t>& mask)
{
    AirRegion region;
    const QString noAir = QStringLiteral(
        "Кликните внутри воздушного просвета (толстая кишка или бронх) — в этой точке нет воздуха.");
    if (!volume.hasVoxels() || mask.size() != volume.voxelCount || seedIndex >= volume.voxelCount) {
        region.error = noAir;
        return region;
    }
    const double mlPerVoxel = volume.spacing[0] * volume.spacing[1] * volume.spacing[2] / 1000.0;
    if (!(mlPerVoxel > 0.0) || !std::isfinite(mlPerVoxel)) {
        region.error = noAir;
        return region;
    }
    const size_t plane = size_t(volume.width) * size_t(volume.height);
    const size_t seedRest = size_t(seedIndex % plane);
    const GrowthLimits limits{seedIndex,
                              neighbourhoodMean(volume, int(seedRest % size_t(volume.width)),
                                                int(seedRest / size_t(volume.width)), int(seedIndex / plane)),
                              mlPerVoxel, uint64_t(std::min(4000.0 / mlPerVoxel, 1e18)),
                              uint64_t(std::min(20.0 / mlPerVoxel, 1e18))};
    Growth g;
    try {
        if (!growStages(volume, mask, limits, false, g)) {
            g = Growth();
            growStages(volume, mask, limits, true, g);
        }
        if (render::workStopped()) {
            region.error = render::stoppedWorkText();
            return region;
        }
        if (g.size == 0) {
            if (g.emptyFailure == Failure::Leak)
                region.error = QStringLiteral("Воздух в этой точке соединён с воздухом вокруг тела. "
                                              "Кликните внутри просвета кишки или бронха.");
            else if (g.emptyFailure == Failure::TooLarge)
                region.error = QStringLiteral("Слишком большая воздушная область — похоже, клик попал "
                                              "в лёгкое, а не в просвет бронха или кишки.");
            else
                region.error = noAir;
            return region;
        }
        g.walls = std::vector<WallVoxel>();
        g.boundaries = std::vector<std::vector<uint64_t>>();
        region.voxelIndices = ascendingRegion(g.joined, g.size, volume);
    } catch (const std::bad_alloc&) {
        region = AirRegion();
        region.error = QStringLiteral("Недостаточно памяти для построения пути.");
        return region;
    }
    if (double(g.size) * mlPerVoxel < 0.3) {
        region.error = g.lungFlag
            ? QStringLiteral("Похоже, клик попал в лёгочную ткань, а не в просвет бронха. "
                             "Кликните внутри трахеи или бронха.")
            : QStringLiteral("Воздушный просвет в этой точке слишком мал, чтобы построить путь.");
        return region;
    }
    region.ok = true;
    return region;
}
} // namespace analysis
