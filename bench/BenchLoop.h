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
    // When the longest gap ended, in ms since the watch started.
    double longestEndedAtMs() const { return longestEnd / 1e6; }

private:
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestEnd = 0;
};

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
