#include "services/backgroundwork.h"

#include "render/render.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <memory>

namespace backgroundwork {

namespace {

// Touched on the GUI thread only.
QList<QPointer<QThread>>& remembered()
{
    static QList<QPointer<QThread>> threads;
    return threads;
}

// Never deleted, like the pools in it.
QList<QThreadPool*>& rememberedPools()
{
    static auto* const pools = new QList<QThreadPool*>;
    return *pools;
}

} // namespace

void rememberPool(QThreadPool* pool)
{
    if (pool && !rememberedPools().contains(pool))
        rememberedPools() << pool;
}

QThreadPool* quietPool()
{
    // Never deleted: a pool's destructor waits for its tasks, and nothing may wait at exit but
    // waitForAll(), bounded.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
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
    return QList<QThreadPool*>{QThreadPool::globalInstance(), quietPool()} + rememberedPools();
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
    render::stopAllWork();
    return waitForAll(ms);
}

} // namespace backgroundwork
