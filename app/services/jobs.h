#pragma once
// The one way this program starts and ends background work. Every pool task, worker thread and
// plain thread is started through the functions below, so that the program's end (and a test's)
// can tell its work to stop and wait for it, bounded, before the archive and the codecs it uses go
// away. The GUI thread never waits for a job while its event loop runs: results come back by
// queued calls to a receiver, and only while that receiver still exists.
//
// The pools belong to a JobContext. main makes one for the program; code that runs without one
// (a test that made none) gets a context of the process's own, which lives until the process ends.

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace jobs {

// Where a pool task runs.
enum class Lane {
    Work,        // builds, exports, archive reads: as many threads as the machine has cores
    Quiet,       // work that fills in behind the windows (thumbnails): one thread
    Passes,      // an analysis window's passes over a volume: all cores but one
    SlicePasses, // per-slice passes of the analysis windows: every core; never queues behind Passes
    Rebuild,     // full rebuilds of a window's picture, one at a time over all windows
    Draft,       // quick drafts beside the rebuilds, one at a time
    Answers,     // the remote-access server's answers: a few archive readers shared by all viewers
    Lists,       // the study browser's reads of the archive list, beside the work lane: a save or an
                 // export never queues behind a refresh
};

class JobContext {
public:
    JobContext();
    // Drains (bounded) what is still running, then gives up its pools. The pools are not deleted
    // while a task still runs in them: a pool's destructor would wait without bound.
    ~JobContext();
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    // The newest context alive (main's, or a test's), else the process's own. Contexts may end in
    // any order.
    static JobContext& current();

    QThreadPool* pool(Lane lane);

    // Raised by drain(): long jobs check it (with render::workStopped) and give up.
    bool stopping() const { return m_stopping.load(); }

    // Tells the core's long builds to give up, then waits at most `ms` in all for every job's
    // thread and pool task and runs the deletions they left queued. Only where no event loop runs
    // (after the program's loop has returned, or in a test). True when everything had ended.
    bool drain(int ms);

    // Waits at most `ms` for every job's thread and this context's pool tasks without telling them
    // to stop, delivering the calls they queue meanwhile. Only where no event loop runs.
    bool waitUntilEnded(int ms);

    // The pools made so far (what a drain waits for).
    QList<QThreadPool*> madePools() const;

private:
    struct Pools;
    std::unique_ptr<Pools> m_pools;
    std::atomic_bool m_stopping{false};
    bool m_drained = false;
};

// True once the current context drains: a job's loop may end early.
bool stopping();

// ---- Pool tasks ---------------------------------------------------------------------------------

// ---- Which pool a thread works for ---------------------------------------------------------------

// The pool whose task the calling thread runs (started by this file's functions), else nullptr.
QThreadPool* currentPool();

// How many times a pool task waited for work that had not begun yet (counted by wait() below, in
// every build). Such a wait ties up a thread of a pool while the work it needs may sit in a queue
// behind it; it stays 0 while every wait goes through Parallel or is for work already running.
quint64 poolBlockedTasks();

namespace detail {
// Marks the calling thread as a task of `pool` while it lives.
class TaskScope {
public:
    explicit TaskScope(QThreadPool* pool);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    QThreadPool* m_previous;
};
void noteBlockedWait();
struct Pieces;
// A future's progress value once its task has begun (0 while it still waits in its pool's queue).
constexpr int kBegun = 1;
} // namespace detail

// Runs `work` on the lane's pool and returns its future (for a caller that keeps its own watcher).
template <typename Work>
auto future(Work&& work, Lane lane = Lane::Work)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    QThreadPool* pool = JobContext::current().pool(lane);
    // The promise says when the task began, so that a wait can tell queued work from running work.
    return QtConcurrent::run(pool, [pool, work = std::forward<Work>(work)](QPromise<Result>& promise) mutable {
        const detail::TaskScope scope(pool);
        promise.setProgressValue(detail::kBegun);
        if constexpr (std::is_void_v<Result>)
            std::invoke(work);
        else
            promise.addResult(std::invoke(work));
    });
}

// Waits for a job's future. From a pool task a future whose work has not begun is counted as a
// blocked wait (poolBlockedTasks); Qt runs such work on the waiting thread when it still sits in
// its queue, but a thread that waits for queued work is the start of a pool that waits on itself.
// Prefer Parallel for pieces of one job.
template <typename T>
void wait(QFuture<T> future)
{
    if (currentPool() && !future.isFinished() && future.progressValue() < detail::kBegun)
        detail::noteBlockedWait();
    future.waitForFinished();
}

// Runs `work` on the lane's pool; `done` gets its result on the receiver's thread, and only while
// the receiver exists (a closed window's result is dropped). Returns the future, which a caller
// may cancel or ignore.
template <typename Work, typename Done>
auto run(QObject* receiver, Work&& work, Done&& done, Lane lane = Lane::Work)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    auto f = future(std::forward<Work>(work), lane);
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, done = std::forward<Done>(done)]() mutable {
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<Result>) {
                             // A cancelled task never ran: there is nothing to report.
                             if (!watcher->isCanceled())
                                 done();
                         } else if constexpr (std::is_copy_constructible_v<Result>) {
                             if (watcher->future().resultCount() > 0)
                                 done(watcher->result());
                         } else {
                             QFuture<Result> fut = watcher->future();
                             if (fut.resultCount() > 0)
                                 done(fut.takeResult());
                         }
                     });
    watcher->setFuture(f);
    return f;
}

// Runs `work` on the lane's pool with nobody waiting for its result. The program's end still
// waits for it.
template <typename Work>
void detach(Work&& work, Lane lane = Lane::Work)
{
    QThreadPool* pool = JobContext::current().pool(lane);
    pool->start([pool, work = std::forward<Work>(work)]() mutable {
        const detail::TaskScope scope(pool);
        work();
    });
}

// ---- Pieces of one job at once ------------------------------------------------------------------

// Runs body(0) .. body(pieces - 1) at once on the lane's threads without ever waiting for work
// queued behind a busy pool: the pieces are offered only to threads idle right now, the thread
// that finishes takes every piece nobody took, and it waits only for pieces already running. So
// a pool task may cut its work on its own lane, however full: a full lane runs it on the task's
// own thread. Bodies write only their own items; they may cut their work the same way.
class Parallel {
public:
    // Offers the pieces to the lane's idle threads and returns; the rest waits for finish().
    Parallel(int pieces, std::function<void(int piece)> body, Lane lane = Lane::Work);
    // Pieces not begun are dropped; those running are waited for.
    ~Parallel();
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;

    // Runs the pieces nobody has taken on the calling thread, then waits for those still running.
    void finish();
    // Pieces not begun yet are passed over (their body never runs): a stopped job.
    void skipRest();

private:
    std::shared_ptr<detail::Pieces> m_state;
};

// Parallel's pieces with the calling thread taking its share at once; returns when all have run.
void parallel(int pieces, const std::function<void(int piece)>& body, Lane lane = Lane::Work);

// Newest request wins: while one task runs, later submissions replace the one waiting, and only
// the newest submission's result is delivered (on the receiver's thread, while it exists). For
// pictures that follow the pointer: the user sees the latest position, never a queue of old ones.
template <typename Result>
class Latest {
public:
    explicit Latest(QObject* receiver, Lane lane = Lane::Work) : m_state(std::make_shared<State>())
    {
        m_state->receiver = receiver;
        m_state->lane = lane;
    }

    void submit(std::function<Result()> work, std::function<void(Result)> done)
    {
        const quint64 id = ++m_state->submitted;
        m_state->pending = Request{id, std::move(work), std::move(done)};
        if (!m_state->running)
            startNext(m_state);
    }

    // Drops what waits and the result of what runs.
    void cancel()
    {
        ++m_state->submitted;
        m_state->pending.reset();
    }

    bool busy() const { return m_state->running; }

private:
    struct Request {
        quint64 id = 0;
        std::function<Result()> work;
        std::function<void(Result)> done;
    };
    struct State {
        QPointer<QObject> receiver;
        Lane lane = Lane::Work;
        quint64 submitted = 0;
        bool running = false;
        std::optional<Request> pending;
    };

    // Works on the shared state alone, so that a Latest destroyed while a task runs is no fault:
    // its result then reaches nobody.
    static void startNext(const std::shared_ptr<State>& state)
    {
        if (!state->pending || !state->receiver)
            return;
        Request request = std::move(*state->pending);
        state->pending.reset();
        state->running = true;
        std::weak_ptr<State> weak = state;
        run(
            state->receiver.data(), std::move(request.work),
            [weak, id = request.id, done = std::move(request.done)](Result result) mutable {
                const std::shared_ptr<State> s = weak.lock();
                if (!s)
                    return;
                s->running = false;
                if (id == s->submitted)
                    done(std::move(result));
                startNext(s);
            },
            state->lane);
    }

    std::shared_ptr<State> m_state;
};

// ---- Threads ------------------------------------------------------------------------------------

// Moves `worker` to a new thread named `name` (no parent: a window closed meanwhile must not
// destroy a running thread), calls `started` on that thread once it runs, and starts it. The
// thread is remembered until it has ended. End it with endThread(), or let it quit on its own
// with quitWhen().
QThread* startThread(QObject* worker, const QString& name, std::function<void()> started = {});
// The same thread, made and remembered but not started: for a caller that connects to the worker
// first. Start it with QThread::start().
QThread* makeThread(QObject* worker, const QString& name, std::function<void()> started = {});

// A plain function on a thread of its own (a loop that owns a blocking library call: a network
// service's accept loop, a child process's pipes). The thread deletes itself when the function
// returns; the program's end waits for it.
QThread* startFunction(std::function<void()> function, const QString& name);
// The same thread, made and remembered but neither started nor deleting itself: its owner starts
// it and ends it with endThread() (a service that runs until it is told to stop).
QThread* makeFunction(std::function<void()> function, const QString& name);

// Raises *stop (when given), quits the thread's event loop and deletes the worker and the thread
// once it has ended. Returns at once. The thread is remembered until it has ended.
void endThread(QThread* thread, QObject* worker = nullptr, std::atomic_bool* stop = nullptr);

// Deletes the worker and the thread once the thread has ended; the caller decides when it quits.
void deleteWhenFinished(QThread* thread, QObject* worker);

// Remembers a thread that ends on its own, so that the program's end can wait for it.
void remember(QThread* thread);

// Runs `then` on the context's thread once none of the threads runs any more (at once when none
// does now).
void whenThreadsEnd(const QList<QPointer<QThread>>& threads, QObject* context, const std::function<void()>& then);

// True while an event loop runs on the calling thread: deferred deletions and queued calls still
// happen. Without one (after the program's event loop has returned, or in a destructor called
// from there), objects must end their threads with a bounded wait instead.
bool eventLoopRunning();

// Waits at most `ms` in all for the threads to end. Only where no event loop runs.
bool waitFor(const QList<QPointer<QThread>>& threads, int ms);

// Where no event loop runs (a destructor at the program's end): waits at most `ms` for a thread
// that endThread() was given and, when it has ended, deletes it and its worker at once. False
// when it still runs; it is then left to itself.
bool finishNow(const QPointer<QThread>& thread, const QPointer<QObject>& worker, int ms);

// The current context's drain(): what the program runs once its event loop has returned, before
// the archive, the codecs and any static object go away.
bool waitForAll(int ms);
bool endProgram(int ms);

// A worker that does one piece of work: `runSlot` runs on its own thread, the thread quits when
// the worker emits `finished`, and worker and thread then delete themselves.
template <typename Worker, typename Signal>
QThread* startWorker(Worker* worker, void (Worker::*runSlot)(), Signal finished, const QString& name)
{
    QThread* thread = makeThread(worker, name, [worker, runSlot] { (worker->*runSlot)(); });
    QObject::connect(worker, finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();
    deleteWhenFinished(thread, worker);
    return thread;
}

} // namespace jobs
