#include "services/jobs.h"

#include "render/render.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace jobs {

namespace {

// Touched on the GUI thread only.
QList<QPointer<QThread>>& remembered()
{
    static QList<QPointer<QThread>> threads;
    return threads;
}

} // namespace

struct JobContext::Pools {
    QThreadPool* lanes[6] = {};
};

namespace {

JobContext*& installed()
{
    static JobContext* context = nullptr;
    return context;
}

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
    }
    return "jobs";
}

} // namespace

JobContext::JobContext() : m_pools(std::make_unique<Pools>()), m_previous(installed())
{
    installed() = this;
}

JobContext::~JobContext()
{
    drain(5000);
    if (installed() == this)
        installed() = m_previous;
    // A pool whose task still runs is left to the process: its destructor would wait unbounded.
    for (QThreadPool*& pool : m_pools->lanes) {
        if (pool && pool->activeThreadCount() == 0)
            delete pool;
        pool = nullptr;
    }
}

JobContext& JobContext::current()
{
    if (JobContext* context = installed())
        return *context;
    // Never deleted: it lives as long as the process, like the static objects its tasks use.
    static JobContext* const own = [] {
        auto* c = new JobContext;
        installed() = c->m_previous; // the process's own is the fallback, never "installed"
        return c;
    }();
    return *own;
}

QThreadPool* JobContext::pool(Lane lane)
{
    const int index = int(lane);
    if (!m_pools->lanes[index]) {
        // Made on first use, from whichever thread asks first: guarded.
        static QBasicMutex mutex;
        QMutexLocker lock(&mutex);
        if (!m_pools->lanes[index]) {
            auto* p = new QThreadPool;
            p->setObjectName(QString::fromLatin1(laneName(lane)));
            p->setMaxThreadCount(laneThreads(lane));
            m_pools->lanes[index] = p;
        }
    }
    return m_pools->lanes[index];
}

QList<QThreadPool*> JobContext::madePools() const
{
    QList<QThreadPool*> pools;
    for (QThreadPool* pool : m_pools->lanes) {
        if (pool)
            pools << pool;
    }
    return pools;
}

bool stopping()
{
    return JobContext::current().stopping();
}

void remember(QThread* thread)
{
    if (!thread)
        return;
    QList<QPointer<QThread>>& threads = remembered();
    threads.removeAll(QPointer<QThread>());
    if (!threads.contains(thread))
        threads << QPointer<QThread>(thread);
}

void deleteWhenFinished(QThread* thread, QObject* worker)
{
    if (!thread) {
        delete worker;
        return;
    }
    // Whichever comes first, the thread's end or the finding that it is not running, disposes.
    auto once = std::make_shared<std::atomic_bool>(false);
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, worker, once] {
            if (once->exchange(true))
                return;
            if (worker)
                worker->deleteLater(); // on the ending thread: deleted before it is gone
            thread->deleteLater();
        },
        Qt::DirectConnection);
    remember(thread);
    if (!thread->isRunning() && !once->exchange(true)) {
        delete worker;
        thread->deleteLater();
    }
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

QList<QThreadPool*> allPools()
{
    // The global pool too: Qt's own tasks and any library's run there.
    return QList<QThreadPool*>{QThreadPool::globalInstance()} + JobContext::current().madePools();
}

bool anyRunning(const QList<QPointer<QThread>>& threads)
{
    for (const QPointer<QThread>& t : threads) {
        if (t && t->isRunning())
            return true;
    }
    for (QThreadPool* pool : allPools()) {
        if (pool->activeThreadCount() > 0)
            return true;
    }
    return false;
}

} // namespace

bool JobContext::drain(int ms)
{
    m_stopping.store(true);
    render::stopAllWork();
    return waitForAll(ms);
}

bool waitForAll(int ms)
{
    const QDeadlineTimer deadline(ms);
    bool all = true;
    // A result delivered here may start the next step of its work (a volume's path): that one is
    // waited for too, within the same bound.
    for (int round = 0; round < 4; ++round) {
        const int left = int(qMax<qint64>(0, deadline.remainingTime()));
        all = waitFor(remembered(), left);
        for (QThreadPool* pool : allPools()) {
            if (!pool->waitForDone(int(qMax<qint64>(0, deadline.remainingTime()))))
                all = false;
        }
        // The finished signals of ended threads queued their own deletion here.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        remembered().removeAll(QPointer<QThread>());
        if (!all || !anyRunning(remembered()))
            break;
    }
    return all && !anyRunning(remembered());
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
    remember(thread);
    return thread;
}

QThread* startThread(QObject* worker, const QString& name, std::function<void()> started)
{
    QThread* thread = makeThread(worker, name, std::move(started));
    thread->start();
    return thread;
}

QThread* startFunction(std::function<void()> function, const QString& name)
{
    QThread* thread = QThread::create(std::move(function));
    thread->setObjectName(name);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    remember(thread);
    thread->start();
    return thread;
}

} // namespace jobs
