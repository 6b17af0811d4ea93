#include "vrt3d/D3DVolumeFrameScheduler.h"

#include "render/gpu/GpuDevice.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QTimer>

D3DVolumeFrameScheduler::D3DVolumeFrameScheduler(GpuDevice& device, std::function<void()> drawFrame,
                                                 std::function<void()> lost, QObject* parent)
    : QObject(parent), m_device(device), m_drawFrame(std::move(drawFrame)), m_lost(std::move(lost))
{
    m_clock.start();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(2);
    connect(m_pollTimer, &QTimer::timeout, this, &D3DVolumeFrameScheduler::poll);
}

// The view presents its own frames instead of waiting for a paint event, which a native surface
// without a paint engine does not reliably get.
void D3DVolumeFrameScheduler::requestFrame()
{
    if (m_frameQueued)
        return;
    m_frameQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_frameQueued = false;
            m_drawFrame();
        },
        Qt::QueuedConnection);
}

void D3DVolumeFrameScheduler::submit(qint64 startedNs, std::function<void(qint64)> done)
{
    // Callers wait for the one in flight, so no older fence is dropped here.
    if (!m_fence.insert(m_device.device())) {
        // No fence to poll: the frame is finished here, as a slower but working form.
        if (QOpenGLFunctions_3_3_Core* f = m_device.context())
            f->glFinish();
        done((nowNs() - startedNs) / 1000000);
        return;
    }
    m_done = std::move(done);
    m_submittedNs = startedNs;
    m_pollTimer->start();
}

void D3DVolumeFrameScheduler::poll()
{
    if (!m_fence.isPending() || !m_device.context() || !m_device.makeCurrent()) {
        m_lost(); // a lost surface: nothing to show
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

void D3DVolumeFrameScheduler::drop()
{
    if (m_fence.isPending() && m_device.context())
        m_device.makeCurrent(); // released with its context current, or left to die with it
    m_fence.release();
    m_done = nullptr;
    m_frameWanted = false;
    m_pollTimer->stop();
}
