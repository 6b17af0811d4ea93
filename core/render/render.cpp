#include "render/render.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace render {

namespace {
std::atomic<int> threadOverride{0};
}

int parallelThreadCount()
{
    const int forced = threadOverride.load();
    if (forced > 0)
        return std::clamp(forced, 1, 16);
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw == 0 ? 4 : int(hw), 1, 16);
}

void setParallelThreadOverride(int threads)
{
    threadOverride.store(std::max(threads, 0));
}

void parallelRows(int n, const std::function<void(int begin, int end)>& body)
{
    if (n <= 0)
        return;
    const int threads = parallelThreadCount();
    if (threads < 2 || n < 2 * threads) {
        body(0, n);
        return;
    }
    const int chunk = (n + threads - 1) / threads;
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads));
    for (int begin = 0; begin < n; begin += chunk) {
        const int end = std::min(n, begin + chunk);
        workers.emplace_back([&body, begin, end] { body(begin, end); });
    }
    for (std::thread& t : workers)
        t.join();
}

} // namespace render
