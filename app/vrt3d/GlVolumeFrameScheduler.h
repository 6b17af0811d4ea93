#pragma once
// When and how the OpenGL volume view draws and shows its frames. A change asks for one frame on
// the next turn of the event loop, however many changes came meanwhile. While the camera moves a
// frame is drawn smaller; a slow full frame is drawn in bands between events; otherwise at once.
// A frame or band handed to the rasteriser is fenced and polled from a short timer instead of
// waited for: a software rasteriser draws on threads of its own once the commands are flushed, so
// the GUI thread goes back to its events and the frame is shown once it is drawn. One frame or
// band is with the rasteriser at a time (it works through its queue in order, so anything
// presented meanwhile would wait for it); requests and exposes meanwhile are folded into one
// later frame. GL objects are released with the device's context current (the owner destroys
// this before its device).

#include "render/gpu/GpuBandedFrame.h"
#include "render/gpu/GpuFence.h"
#include "render/gpu/GpuMovingFrame.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class GpuDevice;
class QTimer;

class GlVolumeFrameScheduler : public QObject
{
    Q_OBJECT
public:
    // What the view does for the scheduler.
    struct Host {
        std::function<void()> frameDue;                // a requested frame's turn
        std::function<void()> lost;                    // the surface went away with a frame in flight
        std::function<void()> drawVolume;              // into the bound target and viewport
        std::function<void(qint64 startedNs)> present; // the overlay, then shown (at once for -1)
        std::function<bool()> moving;                  // the camera still moves
        std::function<bool()> ready;                   // the device can draw
    };

    GlVolumeFrameScheduler(GpuDevice& device, Host host);

    // With the device just made: the moving frame's path warmed, and a software rasteriser's
    // frames banded and shrunk from the first one on.
    void prepare(bool softwareRasteriser);

    void requestFrame();
    bool frameQueued() const { return m_frameQueued; }
    // Draws the frame the state asks for: smaller while moving (or while a banded frame was on
    // its way), in bands when a full frame is slow, else at once. A capture wants the full frame
    // now; bandsAllowed is false while an outline is traced.
    void draw(bool moving, bool bandsAllowed);
    bool bandedFrameRunning() const { return m_banded.running(); }
    void cancelBandedFrame() { m_banded.cancel(); }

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
    void clearFoldedRequest() { m_frameWanted = false; }
    void clearFoldedExpose() { m_exposeWanted = false; }

    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    // A full frame drawn elsewhere (a capture) took ms: the next one is banded or not by it.
    void noteFullFrame(qint64 ms) { m_fullFrameMs = ms; }
    void countPresented() { ++m_framesPresented; }
    int framesPresented() const { return m_framesPresented; }

private:
    void poll();
    bool startBandedFrame();
    void drawNextBand(quint64 generation);
    void finishBand(quint64 generation, int rows, qint64 ms);
    void presentReducedFrame(qint64 ms);

    GpuDevice& m_device;
    Host m_host;
    bool m_frameQueued = false;
    GpuFence m_fence; // the frame or band with the rasteriser
    std::function<void(qint64)> m_done;
    QTimer* m_pollTimer = nullptr;
    qint64 m_submittedNs = 0; // when the frame in flight was begun
    QElapsedTimer m_clock;    // started with the view
    bool m_frameWanted = false;
    bool m_exposeWanted = false;
    int m_framesPresented = 0;
    GpuMovingFrame m_moving;
    GpuBandedFrame m_banded;
    qint64 m_fullFrameMs = 0; // the last full frame drawn at once
};
