// Full frames of the OpenGL volume view drawn in bands: on a software rasteriser one frame takes
// seconds, so it is drawn a few rows at a time, one band per turn of the event loop, into a
// target of its own; the previous picture stays on screen until the last band is in. Every band
// sees the same viewport and fragment positions as a frame drawn at once, so the picture is
// the same.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

namespace {
struct SquareViewport {
    int x = 0, y = 0, side = 0; // GL window coordinates (rows from the bottom)
};

SquareViewport squareOf(int width, int height)
{
    SquareViewport s;
    s.side = std::min(width, height);
    const int top = (height - s.side) / 2;
    s.x = (width - s.side) / 2;
    s.y = height - top - s.side;
    return s;
}
} // namespace

bool D3DVolumeRenderWidget::startBandedFrame()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    const int w = m_device.width(), h = m_device.height();
    if (!f || w <= 0 || h <= 0 || !m_device.makeCurrent())
        return false;
    if (m_bandWidth != w || m_bandHeight != h || !m_bandFramebuffer) {
        releaseBandTarget();
        f->glGenTextures(1, &m_bandTexture);
        f->glBindTexture(GL_TEXTURE_2D, m_bandTexture);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glGenFramebuffers(1, &m_bandFramebuffer);
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_bandFramebuffer);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_bandTexture, 0);
        const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            releaseBandTarget();
            return false; // drawn at once then
        }
        m_bandWidth = w;
        m_bandHeight = h;
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_bandFramebuffer);
    f->glDisable(GL_SCISSOR_TEST);
    f->glViewport(0, 0, w, h);
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    // Anything that changed the picture restarts it; an older band's turn finds a newer generation.
    const quint64 generation = ++m_bandGeneration;
    m_bandRow = 0;
    m_bandTotalMs = 0;
    drawNextBand(generation);
    return true;
}

QOpenGLFunctions_3_3_Core* D3DVolumeRenderWidget::bandContext()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (!f || !m_device.makeCurrent() || m_device.width() != m_bandWidth || m_device.height() != m_bandHeight) {
        m_bandRow = -1; // a resize schedules a frame of its own
        return nullptr;
    }
    return f;
}

void D3DVolumeRenderWidget::drawNextBand(quint64 generation)
{
    if (generation != m_bandGeneration || m_bandRow < 0 || !m_deviceReady || frameInFlight())
        return;
    QOpenGLFunctions_3_3_Core* f = bandContext();
    if (!f)
        return;
    const SquareViewport sq = squareOf(m_bandWidth, m_bandHeight);
    const qint64 startedNs = m_frameClock.nsecsElapsed();
    const int rows = std::min(m_bandRows, sq.side - m_bandRow);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_bandFramebuffer);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_BLEND);
    f->glViewport(sq.x, sq.y, sq.side, sq.side);
    f->glEnable(GL_SCISSOR_TEST);
    f->glScissor(sq.x, sq.y + m_bandRow, sq.side, rows);
    drawVolume();
    f->glDisable(GL_SCISSOR_TEST);
    // The GUI thread goes back to its events while the rasteriser draws the band.
    submitToRasteriser(startedNs, [this, generation, rows](qint64 ms) { finishBand(generation, rows, ms); });
}

void D3DVolumeRenderWidget::finishBand(quint64 generation, int rows, qint64 ms)
{
    if (generation != m_bandGeneration || m_bandRow < 0 || !m_deviceReady)
        return;
    QOpenGLFunctions_3_3_Core* f = bandContext();
    if (!f)
        return;
    const SquareViewport sq = squareOf(m_bandWidth, m_bandHeight);
    m_bandTotalMs += ms;
    // Rows cost about the same: aim the next band at half the budget.
    const double perRow = double(std::max<qint64>(ms, 1)) / double(rows);
    m_bandRows = std::clamp(int(double(kBandBudgetMs) * 0.5 / perRow), 2, std::max(sq.side, 2));
    m_bandRow += rows;
    if (m_bandRow < sq.side) {
        if (m_frameWanted)
            return; // a change came: the frame asked for restarts this one (smaller while it lasts)
        QMetaObject::invokeMethod(this, [this, generation] { drawNextBand(generation); }, Qt::QueuedConnection);
        return;
    }
    // All bands in: the frame goes to the back buffer and on screen at once. A frame that turned
    // out cheap is drawn at once next time.
    m_bandRow = -1;
    m_fullFrameMs = m_bandTotalMs;
    m_device.beginFrame(0, 0, 0, 1);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_bandFramebuffer);
    GLint target = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    f->glBlitFramebuffer(sq.x, sq.y, sq.x + sq.side, sq.y + sq.side, sq.x, sq.y, sq.x + sq.side, sq.y + sq.side,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    drawOverlayAndPresent(m_frameClock.nsecsElapsed());
}

void D3DVolumeRenderWidget::cancelBandedFrame()
{
    ++m_bandGeneration;
    m_bandRow = -1;
}

void D3DVolumeRenderWidget::releaseBandTarget()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (f && (m_bandFramebuffer || m_bandTexture) && m_device.makeCurrent()) {
        f->glDeleteFramebuffers(1, &m_bandFramebuffer);
        f->glDeleteTextures(1, &m_bandTexture);
    }
    m_bandFramebuffer = 0;
    m_bandTexture = 0;
    m_bandWidth = 0;
    m_bandHeight = 0;
}
