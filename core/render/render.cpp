#include "render/render.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace render {

namespace {

std::atomic<int> threadOverride{0};
std::atomic_bool stopped{false};

constexpr int kMaxThreads = 16;

// The helper threads every data-parallel loop of the core shares, started once and kept, rather
// than fresh threads for every call. Room for two loops at full width, so that a loop started
// right after another does not wait for the first one's helpers to wind down. Never deleted: a
// build the program's end gave up waiting for still calls it while the exit handlers run.
QThreadPool& helperPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2 * kMaxThreads);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// One call's pieces. The calling thread takes pieces too, so the loop finishes even when every
// helper is busy (a loop started from a pool task, or from inside another loop's body). A helper
// that starts after all pieces are taken leaves without touching the body.
struct Loop {
    const std::function<void(int, int)>* body = nullptr;
    int n = 0;
    int chunk = 1;
    int pieces = 0;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::condition_variable allFinished;

    void work()
    {
        for (int piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
            const int begin = piece * chunk;
            (*body)(begin, std::min(n, begin + chunk));
            if (finished.fetch_add(1) + 1 == pieces) {
                std::lock_guard<std::mutex> lock(mutex);
                allFinished.notify_all();
            }
        }
    }
};

} // namespace

int parallelThreadCount()
{
    const int forced = threadOverride.load();
    if (forced > 0)
        return std::clamp(forced, 1, kMaxThreads);
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw == 0 ? 4 : int(hw), 1, kMaxThreads);
}

void setParallelThreadOverride(int threads)
{
    threadOverride.store(std::max(threads, 0));
}

void stopAllWork()
{
    stopped.store(true);
}

bool workStopped()
{
    return stopped.load(std::memory_order_relaxed);
}

void resumeWorkForTesting()
{
    stopped.store(false);
}

QString stoppedWorkText()
{
    return QStringLiteral("Построение прервано: программа завершается");
}

namespace {
thread_local bool serialHere = false;
} // namespace

SerialScope::SerialScope() : m_previous(serialHere)
{
    serialHere = true;
}

SerialScope::~SerialScope()
{
    serialHere = m_previous;
}

void parallelRows(int n, const std::function<void(int begin, int end)>& body)
{
    // The caller waits for every piece: on the application's main thread, while its event loop
    // runs, that wait freezes the windows. Pictures and passes are cut in jobs, which call this
    // from their own threads. (A test's body runs on the main thread outside any loop and may
    // call the core directly; a SerialScope runs the loop alone, with nobody to wait for.)
    Q_ASSERT_X(serialHere || !QCoreApplication::instance()
                   || QThread::currentThread() != QCoreApplication::instance()->thread()
                   || QThread::currentThread()->loopLevel() == 0,
               "render::parallelRows", "called from the event loop of the application's main thread");
    if (n <= 0)
        return;
    const int threads = serialHere ? 1 : parallelThreadCount();
    if (threads < 2 || n < 2 * threads) {
        body(0, n);
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->n = n;
    loop->chunk = (n + threads - 1) / threads;
    loop->pieces = (n + loop->chunk - 1) / loop->chunk;
    QThreadPool& pool = helperPool();
    for (int h = 1; h < loop->pieces; ++h) {
        if (!pool.tryStart([loop] { loop->work(); }))
            break; // no idle helper: the pieces left are taken by the threads already at work
    }
    loop->work();
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->allFinished.wait(lock, [&] { return loop->finished.load() == loop->pieces; });
}

} // namespace render
