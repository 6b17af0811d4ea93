#include "vrt3d/GlVolumeFrameScheduler.h"

#include "render/gpu/GpuDevice.h"

#include <QTimer>

GlVolumeFrameScheduler::GlVolumeFrameScheduler(GpuDevice& device, Host host)
    : m_device(device), m_host(std::move(host))
{
    m_clock.start();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(2);
    connect(m_pollTimer, &QTimer::timeout, this, &GlVolumeFrameScheduler::poll);
}

void GlVolumeFrameScheduler::prepare(bool softwareRasteriser)
{
    m_moving.warm(m_device);
    // A software rasteriser takes seconds for a full frame: band it from the first one on.
    m_fullFrameMs = softwareRasteriser ? 1000 : 0;
    if (softwareRasteriser)
        m_moving.setScale(8.0); // the first moving frame must not stall either
}

// The view presents its own frames instead of waiting for a paint event, which a native surface
// without a paint engine does not reliably get.
void GlVolumeFrameScheduler::requestFrame()
{
    if (m_frameQueued)
        return;
    m_frameQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_frameQueued = false;
            m_host.frameDue();
        },
        Qt::QueuedConnection);
}

void GlVolumeFrameScheduler::draw(bool moving, bool bandsAllowed)
{
    const bool capture = m_device.captureRequested();
    // A change while a banded frame is on its way (a fly-through, a synchronised camera) shows a
    // smaller frame now and starts the full one again once the changes stop.
    const bool restarted = m_banded.running() && !capture;
    const bool reduced = moving || restarted;
    if (!reduced && !capture && bandsAllowed && m_fullFrameMs > GpuBandedFrame::BudgetMs && startBandedFrame())
        return;
    m_banded.cancel();
    const qint64 startedNs = nowNs();
    // A moving frame goes to the rasteriser and is shown when it is drawn; the GUI thread does
    // not wait for it.
    if (reduced && !capture && m_device.makeCurrent() && m_moving.draw(m_device, m_host.drawVolume)) {
        submit(startedNs, [this](qint64 ms) { presentReducedFrame(ms); });
        return;
    }
    QElapsedTimer frameClock;
    frameClock.start();
    m_device.beginFrame(0, 0, 0, 1);
    if (reduced && m_moving.draw(m_device, m_host.drawVolume))
        m_moving.stretch(m_device);
    else
        m_host.drawVolume();
    m_host.present(-1);
    GpuFence::finish(m_device.device()); // the time of the frame, not of queueing it
    if (!reduced)
        m_fullFrameMs = frameClock.elapsed();
    else
        m_moving.adapt(frameClock.elapsed());
    if (restarted && !moving)
        requestFrame();
}

void GlVolumeFrameScheduler::presentReducedFrame(qint64 ms)
{
    if (!m_moving.stretchOntoNewFrame(m_device))
        return;
    m_host.present(nowNs());
    m_moving.adapt(ms);
    // The full frame follows once the movement has ended (a restarted banded frame included).
    if (!m_host.moving())
        requestFrame();
}

bool GlVolumeFrameScheduler::startBandedFrame()
{
    if (!m_banded.begin(m_device))
        return false;
    drawNextBand(m_banded.generation());
    return true;
}

void GlVolumeFrameScheduler::drawNextBand(quint64 generation)
{
    if (generation != m_banded.generation() || !m_banded.running() || !m_host.ready() || inFlight())
        return;
    const qint64 startedNs = nowNs();
    const int rows = m_banded.drawBand(m_device, m_host.drawVolume);
    if (rows <= 0)
        return;
    // The GUI thread goes back to its events while the rasteriser draws the band.
    submit(startedNs, [this, generation, rows](qint64 ms) { finishBand(generation, rows, ms); });
}

void GlVolumeFrameScheduler::finishBand(quint64 generation, int rows, qint64 ms)
{
    if (generation != m_banded.generation() || !m_banded.running() || !m_host.ready())
        return;
    switch (m_banded.finishBand(m_device, rows, ms)) {
    case GpuBandedFrame::Progress::Lost:
        return;
    case GpuBandedFrame::Progress::More:
        if (m_frameWanted)
            return; // a change came: the frame asked for restarts this one (smaller while it lasts)
        QMetaObject::invokeMethod(this, [this, generation] { drawNextBand(generation); }, Qt::QueuedConnection);
        return;
    case GpuBandedFrame::Progress::Complete:
        // A frame that turned out cheap is drawn at once next time.
        m_fullFrameMs = m_banded.totalMs();
        m_host.present(nowNs());
        return;
    }
}

void GlVolumeFrameScheduler::submit(qint64 startedNs, std::function<void(qint64)> done)
{
    // Callers wait for the one in flight, so no older fence is dropped here.
    if (!m_fence.insert(m_device.device())) {
        // No fence to poll: the frame is finished here, as a slower but working form.
        GpuFence::finish(m_device.device());
        done((nowNs() - startedNs) / 1000000);
        return;
    }
    m_done = std::move(done);
    m_submittedNs = startedNs;
    m_pollTimer->start();
}

void GlVolumeFrameScheduler::poll()
{
    if (!m_fence.isPending() || !m_device.context() || !m_device.makeCurrent()) {
        m_host.lost(); // a lost surface: nothing to show
        return;
    }
    if (!m_fence.signalled())
        return;
    m_fence.release();
    m_pollTimer->stop();
    std::function<void(qint64)> done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done((nowNs() - m_submittedNs) / 1000000);
    if (m_exposeWanted && !inFlight()) {
        m_exposeWanted = false;
        m_device.present();
    }
    // Changes that came meanwhile make one frame with the newest state.
    if (m_frameWanted && !inFlight()) {
        m_frameWanted = false;
        requestFrame();
    }
}

void GlVolumeFrameScheduler::drop()
{
    if (m_fence.isPending() && m_device.context())
        m_device.makeCurrent(); // released with its context current, or left to die with it
    m_fence.release();
    m_done = nullptr;
    m_frameWanted = false;
    m_pollTimer->stop();
}
