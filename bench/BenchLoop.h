#pragma once
// Event-loop helpers the window benchmarks share: they let queued work and pool results arrive
// while a figure waits, as the running program's own loop would.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace benchloop {

// Runs the event loop until done() holds; false once timeoutMs have passed first.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The longest gap between two ticks of a 5 ms timer on the GUI thread while it lives: how long
// the thread could not answer the user.
class StallWatch {
public:
    StallWatch()
    {
        clock.start();
        timer.setInterval(5);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (verbose && now - last > 30000000)
                std::printf("  stall %.1f ms ending at %.1f ms\n", (now - last) / 1e6, now / 1e6);
            if (now - last > longest) {
                longest = now - last;
                longestEnd = now;
            }
            last = now;
        });
        last = clock.nsecsElapsed();
        timer.start();
    }
    double longestMs() const { return longest / 1e6; }
    // Forgets the gaps seen so far: the next figure starts now.
    void reset()
    {
        longest = longestEnd = 0;
        last = clock.nsecsElapsed();
    }
    // When the longest gap ended, in ms since the watch started.
    double longestEndedAtMs() const { return longestEnd / 1e6; }

private:
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestEnd = 0;
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
};

// Runs start(), then the event loop until done() holds (ten minutes at most) and returns the
// elapsed ms; the watch's figure covers this run alone. What the set-up left queued is handled
// first, and the loop sleeps until an event comes, as the program's own does: a loop that spun
// would take a core from the pool threads.
inline double runWatched(StallWatch& watch, const std::function<void()>& start, const std::function<bool()>& done)
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QElapsedTimer t;
    t.start();
    watch.reset();
    start();
    while (!done() && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return t.nsecsElapsed() / 1e6;
}

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace benchloop
