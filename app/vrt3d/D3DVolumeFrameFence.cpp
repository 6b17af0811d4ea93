// Frames of the OpenGL volume view handed to the rasteriser without waiting for it. A software
// rasteriser draws on threads of its own once the commands are flushed, so the GUI thread goes
// back to its events and a short timer asks a fence whether the frame is drawn; only then is it
// shown. One frame or band is with the rasteriser at a time: the rasteriser works through its
// queue in order, so anything presented meanwhile would wait for it on the GUI thread.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QTimer>

void D3DVolumeRenderWidget::submitToRasteriser(qint64 startedNs, std::function<void(qint64)> done)
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    GLsync fence = f ? f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    if (!fence) {
        // No fence to poll: the frame is finished here, as a slower but working form.
        if (f)
            f->glFinish();
        done((m_frameClock.nsecsElapsed() - startedNs) / 1000000);
        return;
    }
    if (m_frameFence)
        f->glDeleteSync(m_frameFence); // not reached: callers wait for the one in flight
    f->glFlush(); // the rasteriser starts now, not at the next command that needs its result
    m_frameFence = fence;
    m_frameDone = std::move(done);
    m_frameSubmittedNs = startedNs;
    if (!m_fenceTimer) {
        m_fenceTimer = new QTimer(this);
        m_fenceTimer->setTimerType(Qt::PreciseTimer);
        m_fenceTimer->setInterval(2);
        connect(m_fenceTimer, &QTimer::timeout, this, &D3DVolumeRenderWidget::pollRasteriser);
    }
    m_fenceTimer->start();
}

void D3DVolumeRenderWidget::pollRasteriser()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (!m_frameFence || !f || !m_device.makeCurrent()) {
        dropFrameInFlight(); // a lost surface: nothing to show
        return;
    }
    // A zero timeout only asks; a failed wait shows what there is rather than poll forever.
    if (f->glClientWaitSync(m_frameFence, 0, 0) == GL_TIMEOUT_EXPIRED)
        return;
    f->glDeleteSync(m_frameFence);
    m_frameFence = nullptr;
    m_fenceTimer->stop();
    std::function<void(qint64)> done = std::move(m_frameDone);
    m_frameDone = nullptr;
    if (done)
        done((m_frameClock.nsecsElapsed() - m_frameSubmittedNs) / 1000000);
    if (m_exposeWanted && !m_frameFence) {
        m_exposeWanted = false;
        m_device.present();
    }
    // Changes that came meanwhile make one frame with the newest state.
    if (m_frameWanted && !m_frameFence) {
        m_frameWanted = false;
        scheduleFrame();
    }
}

void D3DVolumeRenderWidget::dropFrameInFlight()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (m_frameFence && f && m_device.makeCurrent())
        f->glDeleteSync(m_frameFence);
    m_frameFence = nullptr;
    m_frameDone = nullptr;
    m_frameWanted = false;
    if (m_fenceTimer)
        m_fenceTimer->stop();
    // A capture someone waits for is not lost with it: it is drawn at once on the next turn.
    if (std::function<void(const QImage&)> done = std::move(m_captureDone)) {
        m_captureDone = nullptr;
        QTimer::singleShot(0, this, [this, done] { done(grabFrame()); });
    }
}

void D3DVolumeRenderWidget::captureFrame(std::function<void(const QImage&)> done)
{
    if (!done)
        return;
    m_settleTimer->stop(); // no full frame of its own follows: this one is it
    finishPendingUpload();
    if (!m_deviceReady || frameInFlight() || !m_volumeTexture.view() || !m_device.makeCurrent()) {
        // Nothing to draw, or the rasteriser is busy: the picture at once, on the next turn.
        QTimer::singleShot(0, this, [this, done] { done(grabFrame()); });
        return;
    }
    if (m_transferPending && !uploadTransferFunction(m_currentPreset)) {
        QTimer::singleShot(0, this, [done] { done(QImage()); });
        return;
    }
    cancelBandedFrame();
    const qint64 startedNs = m_frameClock.nsecsElapsed();
    m_device.beginFrame(0, 0, 0, 1);
    drawVolume();
    m_captureDone = std::move(done);
    submitToRasteriser(startedNs, [this](qint64 ms) {
        std::function<void(const QImage&)> finished = std::move(m_captureDone);
        m_captureDone = nullptr;
        m_fullFrameMs = ms;
        m_frameWanted = false; // what was asked for meanwhile is in this picture
        m_device.setCaptureRequested(true);
        drawOverlayAndPresent();
        if (finished)
            finished(m_device.takeCapturedFrame());
    });
}

void D3DVolumeRenderWidget::presentReducedFrame(qint64 ms)
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (!f || !m_dragFramebuffer)
        return;
    m_device.beginFrame(0, 0, 0, 1);
    GLint target = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    m_frameTarget = GLuint(target);
    endReducedFrame();
    drawOverlayAndPresent(m_frameClock.nsecsElapsed());
    adaptDragScale(true, ms);
    // The full frame follows once the movement has ended (a restarted banded frame included).
    if (!interacting() && !(m_lookPressed && m_lookMoved))
        scheduleFrame();
}
