#pragma once
// Marking the pixels of a slice that are connected (4-connected) to its border, a run of a row at
// a time: each run is marked at once and the rows above and below get one seed per open run,
// rather than every pixel going through a stack of its own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace render {

// Marks with 1 every pixel for which candidate(index) holds that is joined to the border through
// such pixels; marks already set stop the fill. seeds is scratch space, reused between slices.
template <class Candidate>
void fillFromBorderByRuns(int w, int h, std::uint8_t* marks, const Candidate& candidate,
                          std::vector<std::pair<int, int>>& seeds)
{
    const auto open = [&](int x, int y) {
        const size_t i = size_t(x) + size_t(w) * size_t(y);
        return !marks[i] && candidate(i);
    };
    seeds.clear();
    for (int x = 0; x < w; ++x) {
        seeds.emplace_back(x, 0);
        seeds.emplace_back(x, h - 1);
    }
    for (int y = 1; y + 1 < h; ++y) {
        seeds.emplace_back(0, y);
        seeds.emplace_back(w - 1, y);
    }
    while (!seeds.empty()) {
        const auto [x, y] = seeds.back();
        seeds.pop_back();
        if (!open(x, y))
            continue;
        int left = x, right = x;
        while (left > 0 && open(left - 1, y))
            --left;
        while (right + 1 < w && open(right + 1, y))
            ++right;
        std::memset(marks + size_t(w) * size_t(y) + size_t(left), 1, size_t(right - left + 1));
        for (const int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            bool inRun = false;
            for (int i = left; i <= right; ++i) {
                const bool o = open(i, ny);
                if (o && !inRun)
                    seeds.emplace_back(i, ny);
                inRun = o;
            }
        }
    }
}

} // namespace render
