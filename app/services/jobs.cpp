#include "services/jobs.h"

#include "render/render.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace jobs {

namespace {

// Threads are started from any thread (a pool task may start one), and a drain reads the list on
// the GUI thread: guarded.
QMutex& threadsMutex()
{
    static QMutex mutex;
    return mutex;
}

// How a remembered thread ends: its finished signal and the owner's request to dispose of it may
// come in either order, from two threads.
struct ThreadEnd {
    bool ended = false;
    bool armed = false;
    QObject* worker = nullptr;
};

struct Remembered {
    QPointer<QThread> thread;
    std::shared_ptr<ThreadEnd> end;
};

QList<Remembered>& remembered()
{
    static QList<Remembered> threads;
    return threads;
}

QList<QPointer<QThread>> rememberedThreads()
{
    QMutexLocker lock(&threadsMutex());
    QList<QPointer<QThread>> threads;
    for (const Remembered& r : remembered())
        threads << r.thread;
    return threads;
}

void forgetEnded()
{
    QMutexLocker lock(&threadsMutex());
    remembered().removeIf([](const Remembered& r) { return !r.thread; });
}

// The contexts alive, newest last; current() is the last one.
QMutex& contextsMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<JobContext*>& contexts()
{
    static QList<JobContext*> list;
    return list;
}

} // namespace

struct JobContext::Pools {
    std::atomic<QThreadPool*> lanes[8] = {};
};

namespace {

int laneThreads(Lane lane)

{
    const int cores = std::max(1, QThread::idealThreadCount());
    switch (lane) {
    case Lane::Work:
        return cores;
    case Lane::Quiet:
    case Lane::Rebuild:
    case Lane::Draft:
        return 1;
    case Lane::Answers:
        // Archive readers and transfer copies at once for all viewers: one per download worker.
        return 4;
    case Lane::Lists:
        // One read at a time and its parts (the list is read in four parts by date).
        return std::min(4, cores);
    case Lane::Passes:
        // One core stays with the GUI thread.
        return std::max(1, cores - 1);
    case Lane::SlicePasses:
        // Every core: the GUI thread sleeps while a pass runs, and when an event wakes it the
        // scheduler lets it in at once.
        return cores;
    }
    return 1;
}

const char* laneName(Lane lane)
{
    switch (lane) {
    case Lane::Work: return "jobsWork";
    case Lane::Quiet: return "jobsQuiet";
    case Lane::Passes: return "analysisPasses";
    case Lane::SlicePasses: return "slicePasses";
    case Lane::Rebuild: return "rebuilds";
    case Lane::Draft: return "drafts";
    case Lane::Answers: return "remoteAnswers";
    case Lane::Lists: return "studyLists";
    }
    return "jobs";
}

} // namespace

namespace {
// How long the application object's end waits for the process's own context's tasks.
constexpr int kOwnPoolsWaitMs = 30000;

JobContext*& ownContext()
{
    static JobContext* context = nullptr;
    return context;
}
} // namespace

JobContext::JobContext() : m_pools(std::make_unique<Pools>())
{
    QMutexLocker lock(&contextsMutex());
    contexts() << this;
}

JobContext::~JobContext()
{
    // A context already drained is not waited for again: the program's end stays within one bound.
    const bool ended = m_drained ? waitUntilEnded(0) : drain(5000);
    {
        QMutexLocker lock(&contextsMutex());
        contexts().removeOne(this);
    }
    // A pool whose task still runs is left to the process: its destructor would wait unbounded.
    for (std::atomic<QThreadPool*>& lane : m_pools->lanes) {
        QThreadPool* pool = lane.exchange(nullptr);
        if (pool && pool->activeThreadCount() == 0)
            delete pool;
    }
    // The stop was this context's: work started after it (a test's next case) runs again. Work
    // that outlived the bound keeps seeing it.
    if (ended)
        render::resumeWorkForTesting();
}

JobContext& JobContext::current()
{
    {
        QMutexLocker lock(&contextsMutex());
        if (!contexts().isEmpty())
            return *contexts().constLast();
    }
    // Never deleted: it lives as long as the process, like the static objects its tasks use. It
    // is the fallback, never listed among the contexts made.
    static JobContext* const own = [] {
        auto* c = new JobContext;
        {
            QMutexLocker lock(&contextsMutex());
            contexts().removeOne(c);
        }
        // Its tasks are waited for as the application object goes, as Qt waits for its global
        // pool there: none may run on into the static objects' destruction.
        ownContext() = c;
        qAddPostRoutine([] {
            for (QThreadPool* pool : ownContext()->madePools())
                pool->waitForDone(kOwnPoolsWaitMs);
        });
        return c;
    }();
    return *own;
}

namespace {
// Asks for a pool, one per task started (in any context): waiting for the end sees work that a
// delivery started and that ended before it looked.
std::atomic<quint64>& poolRequests()
{
    static std::atomic<quint64> count{0};
    return count;
}
} // namespace

QThreadPool* JobContext::pool(Lane lane)
{
    poolRequests().fetch_add(1, std::memory_order_relaxed);
    std::atomic<QThreadPool*>& slot = m_pools->lanes[int(lane)];
    if (QThreadPool* made = slot.load(std::memory_order_acquire))
        return made;
    // Made on first use, from whichever thread asks first.
    auto* p = new QThreadPool;
    p->setObjectName(QString::fromLatin1(laneName(lane)));
    p->setMaxThreadCount(laneThreads(lane));
    QThreadPool* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, p, std::memory_order_acq_rel)) {
        delete p;
        return expected;
    }
    return p;
}

QList<QThreadPool*> JobContext::madePools() const
{
    QList<QThreadPool*> pools;
    for (const std::atomic<QThreadPool*>& lane : m_pools->lanes) {
        if (QThreadPool* pool = lane.load(std::memory_order_acquire))
            pools << pool;
    }
    return pools;
}

bool stopping()
{
    return JobContext::current().stopping();
}

namespace {
thread_local QThreadPool* taskPool = nullptr;
std::atomic<quint64> blockedWaits{0};
} // namespace

QThreadPool* currentPool()
{
    return taskPool;
}

quint64 poolBlockedTasks()
{
    return blockedWaits.load();
}

namespace detail {

TaskScope::TaskScope(QThreadPool* pool) : m_previous(taskPool)
{
    taskPool = pool;
}

TaskScope::~TaskScope()
{
    taskPool = m_previous;
}

void noteBlockedWait()
{
    blockedWaits.fetch_add(1);
}

} // namespace detail

// One job's pieces. Whoever starts a piece claims it first, so a thread that finishes never waits
// for a piece that sits in a queue: it claims and runs it itself. A helper that starts once every
// piece is claimed leaves without touching the body (whose captures may be gone by then).
struct detail::Pieces {
    std::function<void(int)> body;
    int pieces = 0;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::atomic_bool skip{false};
    std::mutex mutex;
    std::condition_variable allFinished;

    void work()
    {
        for (int piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
            if (!skip.load())
                body(piece);
            if (finished.fetch_add(1) + 1 == pieces) {
                std::lock_guard<std::mutex> lock(mutex);
                allFinished.notify_all();
            }
        }
    }
};

namespace {

// Offers up to `helpers` threads of the pool to the pieces, never more than are idle right now.
void offer(QThreadPool* pool, const std::shared_ptr<detail::Pieces>& state, int helpers)
{
    helpers = std::min(helpers, pool->maxThreadCount());
    for (int h = 0; h < helpers; ++h) {
        if (!pool->tryStart([pool, state] {
                const detail::TaskScope scope(pool);
                state->work();
            }))
            break; // no idle thread: the thread that finishes takes the rest
    }
}

} // namespace

Parallel::Parallel(int pieces, std::function<void(int)> body, Lane lane) : m_state(std::make_shared<detail::Pieces>())
{
    m_state->body = std::move(body);
    m_state->pieces = std::max(0, pieces);
    if (m_state->pieces > 0)
        offer(JobContext::current().pool(lane), m_state, m_state->pieces);
}

Parallel::~Parallel()
{
    skipRest();
    finish();
}

void Parallel::skipRest()
{
    m_state->skip.store(true);
}

void Parallel::finish()
{
    // Waiting for the pieces freezes the windows on the application's main thread while its event
    // loop runs: pieces are cut in jobs, which call this from their own threads.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()
                   || QThread::currentThread()->loopLevel() == 0,
               "jobs::Parallel", "finished from the event loop of the application's main thread");
    m_state->work();
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->allFinished.wait(lock, [this] { return m_state->finished.load() == m_state->pieces; });
}

void parallel(int pieces, const std::function<void(int)>& body, Lane lane)
{
    if (pieces <= 0)
        return;
    if (pieces == 1) {
        body(0); // nothing to share
        return;
    }
    Parallel run(pieces, body, lane);
    run.finish();
}

namespace {

// Disposes of a thread and its worker once both the thread has ended and its owner asked for it.
// Called with threadsMutex held; `onEndingThread` when called from the finished signal.
void disposeIfDue(QThread* thread, ThreadEnd& end, bool onEndingThread)
{
    if (!end.ended || !end.armed)
        return;
    end.armed = false;
    QObject* worker = std::exchange(end.worker, nullptr);
    if (worker) {
        if (onEndingThread)
            worker->deleteLater(); // deleted on its own thread before the thread is gone
        else
            delete worker; // its thread has ended: nothing else uses it
    }
    thread->deleteLater();
}

// Remembers the thread and follows its end. Returns its record.
std::shared_ptr<ThreadEnd> track(QThread* thread)
{
    QMutexLocker lock(&threadsMutex());
    QList<Remembered>& threads = remembered();
    threads.removeIf([](const Remembered& r) { return !r.thread; });
    for (const Remembered& r : threads) {
        if (r.thread == thread)
            return r.end;
    }
    auto end = std::make_shared<ThreadEnd>();
    // A thread already running may end before this connection exists: then its state says so.
    end->ended = thread->isFinished();
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, end] {
            QMutexLocker lock(&threadsMutex());
            end->ended = true;
            disposeIfDue(thread, *end, true);
        },
        Qt::DirectConnection);
    threads << Remembered{QPointer<QThread>(thread), end};
    return end;
}

} // namespace

void remember(QThread* thread)
{
    if (thread)
        track(thread);
}

void deleteWhenFinished(QThread* thread, QObject* worker)
{
    if (!thread) {
        delete worker;
        return;
    }
    const std::shared_ptr<ThreadEnd> end = track(thread);
    QMutexLocker lock(&threadsMutex());
    // A thread made but never started will not end by itself (one that has ended says so in
    // its record or, when it was remembered late, in its state).
    if (!thread->isRunning())
        end->ended = true;
    end->armed = true;
    end->worker = worker;
    disposeIfDue(thread, *end, false);
}

void endThread(QThread* thread, QObject* worker, std::atomic_bool* stop)
{
    if (stop)
        stop->store(true);
    if (thread)
        thread->quit();
    deleteWhenFinished(thread, worker);
}

void whenThreadsEnd(const QList<QPointer<QThread>>& threads, QObject* context, const std::function<void()>& then)
{
    auto done = std::make_shared<bool>(false);
    auto check = [threads, done, then] {
        if (*done)
            return;
        for (const QPointer<QThread>& t : threads) {
            if (t && t->isRunning())
                return;
        }
        *done = true;
        then();
    };
    // Connected before the check: a thread that ends in between still reports.
    for (const QPointer<QThread>& t : threads) {
        if (t)
            QObject::connect(t.data(), &QThread::finished, context, check);
    }
    check();
}

bool eventLoopRunning()
{
    return QThread::currentThread()->loopLevel() > 0;
}

bool waitFor(const QList<QPointer<QThread>>& threads, int ms)
{
    const QDeadlineTimer deadline(ms);
    bool all = true;
    for (const QPointer<QThread>& t : threads) {
        if (t && !t->wait(deadline))
            all = false;
    }
    return all;
}

bool finishNow(const QPointer<QThread>& thread, const QPointer<QObject>& worker, int ms)
{
    if (thread && !thread->wait(QDeadlineTimer(ms)))
        return false;
    // Their deletions, queued when the thread ended, go with them.
    delete worker.data();
    delete thread.data();
    return true;
}

namespace {

bool anyRunning(const QList<QThreadPool*>& pools)
{
    {
        QMutexLocker lock(&threadsMutex());
        for (const Remembered& r : remembered()) {
            // A thread stops saying it runs as it starts to finish, before its finished signal
            // has queued its deletion: one due for deletion counts until then, or until it has
            // wholly finished (a thread that ended before it was followed sends no signal).
            if (r.thread
                && (r.thread->isRunning()
                    || (r.end && r.end->armed && !r.end->ended && !r.thread->wait(QDeadlineTimer(0)))))
                return true;
        }
    }
    for (QThreadPool* pool : pools) {
        if (pool->activeThreadCount() > 0)
            return true;
    }
    return false;
}

// One wait's slice: the posted calls that a thread or a task may wait for (a result delivered may
// start the next step of a volume's work) are delivered between slices.
constexpr int kSliceMs = 10;

} // namespace

bool JobContext::waitUntilEnded(int ms)
{
    // The global pool too: Qt's own tasks and any library's run there.
    const QList<QThreadPool*> pools = QList<QThreadPool*>{QThreadPool::globalInstance()} + madePools();
    const QDeadlineTimer deadline(ms);
    for (;;) {
        // Looked at before the deliveries, so that what an ending thread queued is delivered.
        const quint64 requestsBefore = poolRequests().load();
        const bool wasRunning = anyRunning(pools);
        QCoreApplication::sendPostedEvents();
        // The finished signals of ended threads queued their own deletion here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        forgetEnded();
        // A delivery may have started further work, which may even have ended already with its
        // own delivery queued.
        if (!wasRunning && !anyRunning(pools) && poolRequests().load() == requestsBefore)
            return true;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        const int slice = int(left < 0 ? kSliceMs : qMin<qint64>(left, kSliceMs));
        const QDeadlineTimer sliceEnd(slice);
        waitFor(rememberedThreads(), int(qMax<qint64>(0, sliceEnd.remainingTime())));
        for (QThreadPool* pool : pools)
            pool->waitForDone(int(qMax<qint64>(0, sliceEnd.remainingTime())));
    }
}

bool JobContext::drain(int ms)
{
    m_stopping.store(true);
    m_drained = true;
    render::stopAllWork();
    const bool ended = waitUntilEnded(ms);
    // The program then ends with that work still running: worth a line for whoever reads the log.
    if (!ended)
        qWarning("Background work still running after %d ms; not waited for any longer", ms);
    return ended;
}

bool waitForAll(int ms)
{
    return JobContext::current().waitUntilEnded(ms);
}

bool endProgram(int ms)
{
    return JobContext::current().drain(ms);
}

QThread* makeThread(QObject* worker, const QString& name, std::function<void()> started)
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    if (worker) {
        worker->moveToThread(thread);
        if (started)
            QObject::connect(thread, &QThread::started, worker, std::move(started));
    } else if (started) {
        QObject::connect(thread, &QThread::started, thread, std::move(started), Qt::DirectConnection);
    }
    track(thread);
    return thread;
}

QThread* startThread(QObject* worker, const QString& name, std::function<void()> started)
{
    QThread* thread = makeThread(worker, name, std::move(started));
    thread->start();
    return thread;
}

QThread* makeFunction(std::function<void()> function, const QString& name)
{
    QThread* thread = QThread::create(std::move(function));
    thread->setObjectName(name);
    track(thread);
    return thread;
}

QThread* startFunction(std::function<void()> function, const QString& name)
{
    QThread* thread = makeFunction(std::move(function), name);
    const std::shared_ptr<ThreadEnd> end = track(thread);
    {
        QMutexLocker lock(&threadsMutex());
        end->armed = true; // deleted once the function has returned
    }
    thread->start();
    return thread;
}

} // namespace jobs
