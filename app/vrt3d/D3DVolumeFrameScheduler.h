#pragma once
// When the OpenGL volume view draws and shows its frames. A change asks for one frame on the next
// turn of the event loop, however many changes came meanwhile. A frame or band handed to the
// rasteriser is fenced and polled from a short timer instead of waited for: a software rasteriser
// draws on threads of its own once the commands are flushed, so the GUI thread goes back to its
// events and the frame is shown once it is drawn. One frame or band is with the rasteriser at a
// time (it works through its queue in order, so anything presented meanwhile would wait for it);
// requests and exposes meanwhile are folded into one later frame.

#include "render/gpu/GpuFence.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class GpuDevice;
class QTimer;

class D3DVolumeFrameScheduler : public QObject
{
    Q_OBJECT
public:
    // drawFrame runs on the turn a requested frame is due; lost runs when the surface went away
    // while a frame was with the rasteriser.
    D3DVolumeFrameScheduler(GpuDevice& device, std::function<void()> drawFrame, std::function<void()> lost,
                            QObject* parent);

    void requestFrame();
    bool frameQueued() const { return m_frameQueued; }

    // Hands what was queued to the rasteriser; `done` runs on this thread once it is drawn, with
    // the milliseconds since startedNs (on nowNs()'s clock). Without a fence the commands are
    // finished here and `done` runs at once.
    void submit(qint64 startedNs, std::function<void(qint64 ms)> done);
    bool inFlight() const { return m_fence.isPending(); }
    // Forgets the frame in flight and what was folded into it.
    void drop();

    // A request or an expose while a frame is in flight: one frame (or the last picture again)
    // once it is shown.
    void foldRequest() { m_frameWanted = true; }
    void foldExpose() { m_exposeWanted = true; }
    bool requestFolded() const { return m_frameWanted; }
    void clearFoldedRequest() { m_frameWanted = false; }
    void clearFoldedExpose() { m_exposeWanted = false; }

    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    void countPresented() { ++m_framesPresented; }
    int framesPresented() const { return m_framesPresented; }

private:
    void poll();

    GpuDevice& m_device;
    std::function<void()> m_drawFrame;
    std::function<void()> m_lost;
    bool m_frameQueued = false;
    GpuFence m_fence; // the frame or band with the rasteriser
    std::function<void(qint64)> m_done;
    QTimer* m_pollTimer = nullptr;
    qint64 m_submittedNs = 0; // when the frame in flight was begun
    QElapsedTimer m_clock;    // started with the view
    bool m_frameWanted = false;
    bool m_exposeWanted = false;
    int m_framesPresented = 0;
};
