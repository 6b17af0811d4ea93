#pragma once
// Metabolic tumour volume: each lesion grown from its seed as a 26-connected region of voxels at
// or above a threshold, never leaving its VOI; per lesion the volume, SUVmax, SUVmean and TLG,
// and over all lesions TMTV and total TLG. The values are taken as SUV whatever made them: the
// caller converts the PET first, so this knows nothing of units or decay.

#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

namespace analysis {

// A float volume, x fastest, then y, then z; spacing in mm along x, y, z. Not owned.
struct SuvGrid {
    const float* values = nullptr;
    int dims[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};

    bool isValid() const;
    int64_t voxelCount() const { return int64_t(dims[0]) * dims[1] * dims[2]; }
    int64_t index(int x, int y, int z) const { return (int64_t(z) * dims[1] + y) * dims[0] + x; }
    double voxelMl() const { return spacing[0] * spacing[1] * spacing[2] / 1000.0; }
};

// Where a lesion may grow: a box of voxel indices (inclusive, clipped to the grid), and, when
// ellipsoid is set, only the voxels whose centres lie inside the ellipsoid of the given centre
// and semi-axes (in voxels).
struct MtvVoi {
    int lo[3] = {0, 0, 0};
    int hi[3] = {-1, -1, -1};
    bool ellipsoid = false;
    double centre[3] = {0.0, 0.0, 0.0};
    double semiAxes[3] = {0.0, 0.0, 0.0};

    bool contains(int x, int y, int z) const;
};

// The box of voxels from lo to hi, inclusive.
MtvVoi boxVoi(int x0, int y0, int z0, int x1, int y1, int z1);
// A sphere of radiusMm around a voxel position (fractional allowed), in the grid's own spacing.
MtvVoi sphereVoi(const SuvGrid& grid, double cx, double cy, double cz, double radiusMm);

enum class MtvThreshold {
    FixedSuv,      // voxels with SUV >= value
    PercentOfMax,  // voxels with SUV >= value % of the hottest voxel of the lesion's VOI
};

struct MtvLesionInput {
    MtvVoi voi;
    // The voxel the region grows from; without one, the hottest voxel of the VOI.
    bool hasSeed = false;
    int seed[3] = {0, 0, 0};
};

struct MtvOptions {
    MtvThreshold mode = MtvThreshold::FixedSuv;
    double value = 2.5;  // SUV for FixedSuv, per cent for PercentOfMax (41 is the usual)
    // Voxel indices of each lesion are handed back (for a segmentation); off, only the figures.
    bool keepVoxels = true;
    // 0: as many threads as the machine has.
    int threads = 0;
};

struct MtvLesion {
    QString problem;          // why the lesion is empty; empty when it grew
    double threshold = 0.0;   // the SUV the region was cut at
    int64_t voxelCount = 0;
    double volumeMl = 0.0;
    double suvMax = 0.0;      // of the region (for PercentOfMax the VOI's hottest voxel lies in it)
    double suvMean = 0.0;
    double tlg = 0.0;         // SUVmean × volume in ml
    int hottest[3] = {0, 0, 0};
    std::vector<int64_t> voxels; // linear indices in ascending order, when kept
};

struct MtvResult {
    QString error;            // the inputs could not be used; no lesions then
    bool cancelled = false;   // the stop flag was raised; the figures are incomplete
    std::vector<MtvLesion> lesions;
    // Over the union of all regions, each voxel once, so overlapping VOIs count shared voxels
    // once; for disjoint lesions these are the sums of the lesions' own figures.
    int64_t totalVoxels = 0;
    double tmtvMl = 0.0;
    double totalTlg = 0.0;

    bool ok() const { return error.isEmpty() && !cancelled; }
};

// Grows every lesion, several at a time on standard threads. stop, when given, is polled while
// regions grow; once raised the call returns soon with cancelled set.
MtvResult metabolicTumourVolume(const SuvGrid& grid, const std::vector<MtvLesionInput>& lesions,
                                const MtvOptions& options, const std::atomic_bool* stop = nullptr);

} // namespace analysis
