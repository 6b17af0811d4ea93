#include "analysis/RunGroups.h"

#include <algorithm>
#include <cstring>

namespace analysis {

namespace {

int32_t rootOf(std::vector<int32_t>& parent, int32_t i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

void join(std::vector<int32_t>& parent, int32_t a, int32_t b)
{
    a = rootOf(parent, a);
    b = rootOf(parent, b);
    // The earlier run stays the root, so that a group's root is its first run in scan order.
    if (a < b)
        parent[size_t(b)] = a;
    else if (b < a)
        parent[size_t(a)] = b;
}

// Sum and peak of values[from, to). The sum is taken in order, as a pixel-by-pixel sum would
// be, unless the values are whole numbers: then four partial sums give exactly the same total
// without waiting on each addition.
void summarise(const double* values, int from, int to, bool integral, PixelRun& run)
{
    // Four named accumulators each, so that they stay in registers.
    double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
    int x = from;
    if (integral) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (; x + 4 <= to; x += 4) {
            s0 += values[x];
            s1 += values[x + 1];
            s2 += values[x + 2];
            s3 += values[x + 3];
            p0 = std::max(p0, values[x]);
            p1 = std::max(p1, values[x + 1]);
            p2 = std::max(p2, values[x + 2]);
            p3 = std::max(p3, values[x + 3]);
        }
        run.sum = (s0 + s1) + (s2 + s3);
    }
    double sum = run.sum;
    for (; x < to; ++x) {
        sum += values[x];
        p0 = std::max(p0, values[x]);
    }
    run.sum = sum;
    run.peak = std::max(std::max(p0, p1), std::max(p2, p3));
}

} // namespace

void findRunGroups(const render::RawPixelSampler& sampler, const render::PixelMask& mask, double low, double high,
                   const uint16_t* owner, RunGroups& out)
{
    out.runs.clear();
    out.count.clear();
    out.peak.clear();
    out.sum.clear();
    out.owner.clear();
    out.parent.clear();
    if (!sampler.loaded || mask.isEmpty() || mask.width != sampler.width || mask.height != sampler.height)
        return;
    const int w = sampler.width;
    const auto in = [low, high](double v) { return (v >= low) & (v <= high); };
    size_t above = 0, aboveEnd = 0; // runs of the previous row
    for (int y = mask.y0; y <= mask.y1; ++y) {
        const size_t rowStart = size_t(y) * size_t(w);
        const uint8_t* bits = mask.bits.data() + rowStart;
        const double* values = sampler.values.data() + rowStart;
        const uint16_t* owners = owner ? owner + rowStart : nullptr;
        const size_t first = out.runs.size();
        const int rowEnd = mask.x1 + 1;
        int x = mask.x0;
        while (x < rowEnd) {
            // The mask's next span [x, spanEnd): runs never cross its ends.
            const void* on = std::memchr(bits + x, 1, size_t(rowEnd - x));
            if (!on)
                break;
            x = int(static_cast<const uint8_t*>(on) - bits);
            const void* off = std::memchr(bits + x, 0, size_t(rowEnd - x));
            const int spanEnd = off ? int(static_cast<const uint8_t*>(off) - bits) : rowEnd;
            while (x < spanEnd) {
                // Pixels out of range are passed over four at a time, without a branch each.
                while (x + 4 <= spanEnd && !(in(values[x]) | in(values[x + 1]) | in(values[x + 2]) | in(values[x + 3])))
                    x += 4;
                while (x < spanEnd && !in(values[x]))
                    ++x;
                if (x >= spanEnd)
                    break;
                PixelRun run;
                run.y = y;
                run.x0 = x;
                while (x + 4 <= spanEnd && (in(values[x]) & in(values[x + 1]) & in(values[x + 2]) & in(values[x + 3])))
                    x += 4;
                while (x < spanEnd && in(values[x]))
                    ++x;
                run.x1 = x - 1;
                summarise(values, run.x0, x, sampler.integral, run);
                if (owners)
                    run.owner = *std::min_element(owners + run.x0, owners + x);
                out.runs.push_back(run);
            }
        }
        const size_t last = out.runs.size();
        for (size_t i = first; i < last; ++i)
            out.parent.push_back(int32_t(i));
        // Runs of the row above share a pixel edge with a run here when their spans overlap.
        if (aboveEnd > above && y > mask.y0 && out.runs[above].y == y - 1) {
            size_t a = above, b = first;
            while (a < aboveEnd && b < last) {
                const PixelRun& ra = out.runs[a];
                const PixelRun& rb = out.runs[b];
                if (ra.x0 <= rb.x1 && rb.x0 <= ra.x1)
                    join(out.parent, int32_t(a), int32_t(b));
                if (ra.x1 < rb.x1)
                    ++a;
                else
                    ++b;
            }
        }
        above = first;
        aboveEnd = last;
    }
    // Numbered by first run in scan order: a group's root is its first run.
    std::vector<int32_t>& id = out.parent; // reused: root index -> group, after the roots are found
    const size_t n = out.runs.size();
    for (size_t i = 0; i < n; ++i)
        out.runs[i].group = rootOf(out.parent, int32_t(i));
    for (size_t i = 0; i < n; ++i) {
        PixelRun& run = out.runs[i];
        const int32_t root = run.group;
        int32_t g;
        if (root == int32_t(i)) {
            g = int32_t(out.count.size());
            out.count.push_back(0);
            out.peak.push_back(0.0);
            out.sum.push_back(0.0);
            out.owner.push_back(0xFFFF);
            id[i] = -1 - g; // a root now holds its group number, marked negative
        } else {
            g = -1 - id[size_t(root)];
        }
        run.group = g;
        out.count[size_t(g)] += run.x1 - run.x0 + 1;
        out.peak[size_t(g)] = std::max(out.peak[size_t(g)], run.peak);
        out.sum[size_t(g)] += run.sum;
        out.owner[size_t(g)] = std::min(out.owner[size_t(g)], run.owner);
    }
}

} // namespace analysis
