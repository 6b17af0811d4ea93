#pragma once
// The one way threads of this program end: a worker thread is told to stop and left to finish on
// its own (its worker and the thread object are deleted once it has ended), and the GUI thread
// never waits for it while the event loop runs. Threads still ending are remembered, so that the
// program's end can wait for them (bounded) before the archive and the codecs they use go away.

#include <QList>
#include <QPointer>
#include <QThread>

#include <QThreadPool>

#include <atomic>
#include <functional>

namespace backgroundwork {

// Raises *stop (when given), quits the thread's event loop and deletes the worker and the thread
// once it has ended. Returns at once. The thread is remembered until it has ended.
void endThread(QThread* thread, QObject* worker = nullptr, std::atomic_bool* stop = nullptr);

// Deletes the worker and the thread once the thread has ended; the caller decides when it quits.
void deleteWhenFinished(QThread* thread, QObject* worker);

// Remembers a thread that ends on its own, so that waitForAll() can wait for it.
void remember(QThread* thread);

// A pool of one thread for work that fills in behind the windows (thumbnails) and must not
// compete with them. Lives until the process ends; waitForAll() waits for it too.
QThreadPool* quietPool();

// Remembers a pool whose tasks waitForAll() waits for too. The pool must never be deleted.
void rememberPool(QThreadPool* pool);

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

// The program's end, after its event loop: waits at most `ms` for every remembered thread and for
// the global pool's tasks, then runs the deletions they left queued. True when all had ended.
bool waitForAll(int ms);

// The same, after telling the core's long builds to give up (render::stopAllWork): what the
// program runs once its event loop has returned, before any static object goes away.
bool endProgram(int ms);

} // namespace backgroundwork
