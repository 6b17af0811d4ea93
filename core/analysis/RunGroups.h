#pragma once
// 4-connected groups of the pixels of a mask whose values lie in a range, found row run by row
// run: one pass over the mask's box joins each run to the runs of the row above it touches. A
// series pass counts blood and calcium with it: no per-pixel labels, no flood fill, no buffers
// the size of the box to clear.

#include "render/RawPixelSampler.h"

#include <cstdint>
#include <vector>

namespace analysis {

// One row run of qualifying pixels [x0, x1] and what its pixels hold.
struct PixelRun {
    int32_t y = 0;
    int32_t x0 = 0;
    int32_t x1 = 0;
    int32_t group = 0; // 0-based, once the groups are numbered
    double sum = 0.0;
    double peak = 0.0;
    uint16_t owner = 0; // the least owner among its pixels (0 without owners)
};

// Groups numbered in the order a row-by-row scan meets their first pixels, as the sampler's
// labelling numbers them. Buffers are reused from call to call.
struct RunGroups {
    std::vector<PixelRun> runs;   // row by row, left to right
    std::vector<int32_t> count;   // per group
    std::vector<double> peak;     // per group; the running maximum starts at 0, as the sampler's
    std::vector<double> sum;      // per group
    std::vector<uint16_t> owner;  // per group: the least owner among its pixels
    std::vector<int32_t> parent;  // union-find over runs, kept for its buffer
    int groups() const { return int(count.size()); }
};

// The groups of the pixels of mask (of the sampler's size) with low <= value <= high. owner, when
// given, holds one number per frame pixel; each group keeps the least one among its pixels.
void findRunGroups(const render::RawPixelSampler& sampler, const render::PixelMask& mask, double low, double high,
                   const uint16_t* owner, RunGroups& out);

} // namespace analysis
