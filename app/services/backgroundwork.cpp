#include "services/backgroundwork.h"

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

} // namespace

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

bool waitForAll(int ms)
{
    const QDeadlineTimer deadline(ms);
    bool all = waitFor(remembered(), ms);
    for (QThreadPool* pool : {QThreadPool::globalInstance(), quietPool()}) {
        if (!pool->waitForDone(int(qMax<qint64>(0, deadline.remainingTime()))))
            all = false;
    }
    // The finished signals of ended threads queued their own deletion here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    remembered().removeAll(QPointer<QThread>());
    return all;
}

} // namespace backgroundwork
