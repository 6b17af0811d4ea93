#include "analysis/MetabolicTumourVolume.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace analysis {

namespace {

// Regions are grown in slices of this many voxels between looks at the stop flag.
constexpr int kStopPollVoxels = 8192;

bool stopped(const std::atomic_bool* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// The VOI's box clipped to the grid; false when nothing is left.
bool clippedBox(const SuvGrid& grid, const MtvVoi& voi, int lo[3], int hi[3])
{
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(voi.lo[a], 0);
        hi[a] = std::min(voi.hi[a], grid.dims[a] - 1);
        if (hi[a] < lo[a])
            return false;
    }
    return true;
}

MtvLesion emptyLesion(const QString& problem)
{
    MtvLesion lesion;
    lesion.problem = problem;
    return lesion;
}

QString number(double v)
{
    return QString::number(v, 'f', 2);
}

MtvLesion growLesion(const SuvGrid& grid, const MtvLesionInput& input, const MtvOptions& options,
                     const std::atomic_bool* stop)
{
    int lo[3], hi[3];
    if (!clippedBox(grid, input.voi, lo, hi))
        return emptyLesion(QStringLiteral("VOI лежит вне объёма"));
    const MtvVoi& voi = input.voi;
    const int bx = hi[0] - lo[0] + 1, by = hi[1] - lo[1] + 1, bz = hi[2] - lo[2] + 1;

    // The hottest voxel of the VOI: the default seed and the reference of a percentage threshold.
    float voiMax = -std::numeric_limits<float>::infinity();
    int hot[3] = {-1, -1, -1};
    for (int z = lo[2]; z <= hi[2]; ++z) {
        if (stopped(stop))
            return MtvLesion();
        for (int y = lo[1]; y <= hi[1]; ++y) {
            const float* row = grid.values + grid.index(0, y, z);
            for (int x = lo[0]; x <= hi[0]; ++x)
                if (row[x] > voiMax && voi.contains(x, y, z)) { // NaN never compares greater
                    voiMax = row[x];
                    hot[0] = x, hot[1] = y, hot[2] = z;
                }
        }
    }
    if (hot[0] < 0)
        return emptyLesion(QStringLiteral("В VOI нет значений"));

    const double threshold =
        options.mode == MtvThreshold::PercentOfMax ? double(voiMax) * options.value / 100.0 : options.value;
    int seed[3] = {hot[0], hot[1], hot[2]};
    if (input.hasSeed) {
        std::copy(input.seed, input.seed + 3, seed);
        bool inside = voi.contains(seed[0], seed[1], seed[2]);
        for (int a = 0; a < 3; ++a)
            inside = inside && seed[a] >= lo[a] && seed[a] <= hi[a];
        if (!inside)
            return emptyLesion(QStringLiteral("Точка роста вне VOI"));
    }
    const float seedValue = grid.values[grid.index(seed[0], seed[1], seed[2])];
    if (!(double(seedValue) >= threshold)) {
        MtvLesion lesion = emptyLesion(
            input.hasSeed ? QStringLiteral("В точке роста SUV %1 ниже порога %2").arg(number(seedValue), number(threshold))
                          : QStringLiteral("В VOI нет вокселей с SUV не ниже %1").arg(number(threshold)));
        lesion.threshold = threshold;
        return lesion;
    }

    // Breadth-first over the box; a voxel is marked when first reached, so it is queued once.
    std::vector<uint8_t> seen(size_t(bx) * by * bz, 0);
    auto local = [&](int x, int y, int z) { return (size_t(z - lo[2]) * by + (y - lo[1])) * bx + (x - lo[0]); };
    std::vector<int64_t> region;
    region.push_back(grid.index(seed[0], seed[1], seed[2]));
    seen[local(seed[0], seed[1], seed[2])] = 1;
    const int64_t plane = int64_t(grid.dims[0]) * grid.dims[1];
    double sum = 0.0;
    float maxValue = seedValue;
    int64_t maxIndex = region.front();
    for (size_t head = 0; head < region.size(); ++head) {
        if (head % kStopPollVoxels == 0 && stopped(stop))
            return MtvLesion();
        const int64_t at = region[head];
        const float v = grid.values[at];
        sum += v;
        if (v > maxValue) {
            maxValue = v;
            maxIndex = at;
        }
        const int z = int(at / plane), y = int((at % plane) / grid.dims[0]), x = int(at % grid.dims[0]);
        for (int dz = -1; dz <= 1; ++dz) {
            const int nz = z + dz;
            if (nz < lo[2] || nz > hi[2])
                continue;
            for (int dy = -1; dy <= 1; ++dy) {
                const int ny = y + dy;
                if (ny < lo[1] || ny > hi[1])
                    continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    if (nx < lo[0] || nx > hi[0])
                        continue;
                    uint8_t& mark = seen[local(nx, ny, nz)];
                    if (mark)
                        continue;
                    mark = 1;
                    const int64_t n = grid.index(nx, ny, nz);
                    if (double(grid.values[n]) >= threshold && voi.contains(nx, ny, nz))
                        region.push_back(n);
                }
            }
        }
    }

    MtvLesion lesion;
    lesion.threshold = threshold;
    lesion.voxelCount = int64_t(region.size());
    lesion.volumeMl = double(lesion.voxelCount) * grid.voxelMl();
    lesion.suvMax = maxValue;
    lesion.suvMean = sum / double(lesion.voxelCount);
    lesion.tlg = lesion.suvMean * lesion.volumeMl;
    lesion.hottest[2] = int(maxIndex / plane);
    lesion.hottest[1] = int((maxIndex % plane) / grid.dims[0]);
    lesion.hottest[0] = int(maxIndex % grid.dims[0]);
    std::sort(region.begin(), region.end());
    lesion.voxels = std::move(region);
    return lesion;
}

} // namespace

bool SuvGrid::isValid() const
{
    if (!values)
        return false;
    for (int a = 0; a < 3; ++a)
        if (dims[a] <= 0 || !(spacing[a] > 0.0) || !std::isfinite(spacing[a]))
            return false;
    return true;
}

bool MtvVoi::contains(int x, int y, int z) const
{
    if (x < lo[0] || x > hi[0] || y < lo[1] || y > hi[1] || z < lo[2] || z > hi[2])
        return false;
    if (!ellipsoid)
        return true;
    const int p[3] = {x, y, z};
    double s = 0.0;
    for (int a = 0; a < 3; ++a) {
        if (!(semiAxes[a] > 0.0))
            return false;
        const double d = (p[a] - centre[a]) / semiAxes[a];
        s += d * d;
    }
    return s <= 1.0;
}

MtvVoi boxVoi(int x0, int y0, int z0, int x1, int y1, int z1)
{
    MtvVoi voi;
    voi.lo[0] = std::min(x0, x1), voi.hi[0] = std::max(x0, x1);
    voi.lo[1] = std::min(y0, y1), voi.hi[1] = std::max(y0, y1);
    voi.lo[2] = std::min(z0, z1), voi.hi[2] = std::max(z0, z1);
    return voi;
}

MtvVoi sphereVoi(const SuvGrid& grid, double cx, double cy, double cz, double radiusMm)
{
    MtvVoi voi;
    voi.ellipsoid = true;
    const double c[3] = {cx, cy, cz};
    for (int a = 0; a < 3; ++a) {
        const double r = grid.spacing[a] > 0.0 ? radiusMm / grid.spacing[a] : 0.0;
        voi.centre[a] = c[a];
        voi.semiAxes[a] = r;
        voi.lo[a] = int(std::ceil(c[a] - r));
        voi.hi[a] = int(std::floor(c[a] + r));
    }
    return voi;
}

MtvResult metabolicTumourVolume(const SuvGrid& grid, const std::vector<MtvLesionInput>& lesions,
                                const MtvOptions& options, const std::atomic_bool* stop)
{
    MtvResult result;
    if (!grid.isValid()) {
        result.error = QStringLiteral("Нет объёма SUV с размерами и шагом вокселей");
        return result;
    }
    if (options.mode == MtvThreshold::FixedSuv && !(options.value > 0.0)) {
        result.error = QStringLiteral("Порог SUV должен быть больше нуля");
        return result;
    }
    if (options.mode == MtvThreshold::PercentOfMax && !(options.value > 0.0 && options.value <= 100.0)) {
        result.error = QStringLiteral("Доля от SUVmax должна быть больше 0 и не больше 100 %");
        return result;
    }

    result.lesions.resize(lesions.size());
    // Lesions are independent: each thread takes the next one not yet begun.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < lesions.size(); i = next++) {
            if (stopped(stop))
                return;
            result.lesions[i] = growLesion(grid, lesions[i], options, stop);
        }
    };
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads =
        std::min(lesions.size(), size_t(options.threads > 0 ? unsigned(options.threads) : hardware));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    if (stopped(stop)) {
        result.cancelled = true;
        return result;
    }

    // Union of the regions, each voxel once.
    size_t total = 0;
    for (const MtvLesion& l : result.lesions)
        total += l.voxels.size();
    std::vector<int64_t> all;
    all.reserve(total);
    for (const MtvLesion& l : result.lesions)
        all.insert(all.end(), l.voxels.begin(), l.voxels.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    double sum = 0.0;
    for (int64_t i : all)
        sum += grid.values[i];
    result.totalVoxels = int64_t(all.size());
    result.tmtvMl = double(result.totalVoxels) * grid.voxelMl();
    result.totalTlg = sum * grid.voxelMl();
    if (!options.keepVoxels)
        for (MtvLesion& l : result.lesions)
            std::vector<int64_t>().swap(l.voxels);
    return result;
}

} // namespace analysis
