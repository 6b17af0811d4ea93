// Frames of the OpenGL volume view drawn while the camera moves: a smaller square, stretched onto
// the view. A software rasteriser gives each 64 x 64 tile of its target to one thread, so a small
// square drawn in one piece keeps one or two threads busy; it is therefore drawn as horizontal
// strips, each in a tile row of its own in a fixed-size target, and every strip is stretched to
// its place. A strip is drawn with one row of its neighbours above and below, which the linear
// stretch reads at the seams.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTile = 64;          // the software rasteriser's tile side
constexpr int kMaxStrips = 16;     // a few strips per thread of an 8-core machine
constexpr int kTargetSide = kTile * kMaxStrips; // fixed: a new size would compile new shader variants
constexpr int kMaxStripRows = kTile - 2;
constexpr int kMaxSide = kMaxStripRows * kMaxStrips;

int stripRowsFor(int side) { return std::clamp((side + kMaxStrips - 1) / kMaxStrips, 8, kMaxStripRows); }

// Row r of the small square lands on row (r * side + small / 2) / small of the view's square.
int stretchedRow(int r, int small, int side) { return (r * side + small / 2) / small; }
} // namespace

bool D3DVolumeRenderWidget::ensureDragTarget()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (m_dragFramebuffer)
        return true;
    f->glGenTextures(1, &m_dragTexture);
    f->glBindTexture(GL_TEXTURE_2D, m_dragTexture);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTargetSide, kTargetSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glGenFramebuffers(1, &m_dragFramebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_dragFramebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_dragTexture, 0);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete)
        releaseDragTarget();
    m_dragTargetClean = false;
    return complete;
}

bool D3DVolumeRenderWidget::drawReducedFrame()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    const int side = std::min(m_device.width(), m_device.height());
    const int small = std::min(std::max(64, int(std::lround(side / m_dragScale))), kMaxSide);
    if (!f || side <= 0 || small >= side)
        return false;
    GLint target = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    m_frameTarget = GLuint(target);
    if (!ensureDragTarget()) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_frameTarget);
        return false; // the full-size frame then
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_dragFramebuffer);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_BLEND);
    // Texels beyond the square's edges are read by the stretch: black, like the view's border.
    if (!m_dragTargetClean || small != m_dragSide) {
        f->glDisable(GL_SCISSOR_TEST);
        f->glViewport(0, 0, kTargetSide, kTargetSide);
        f->glClearColor(0, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        m_dragTargetClean = true;
    }
    m_dragSide = small;
    m_dragStripRows = stripRowsFor(small);
    const int h = m_dragStripRows;
    f->glEnable(GL_SCISSOR_TEST);
    for (int k = 0; k * h < small; ++k) {
        // Row r of strip k sits at k * kTile + 1 + (r - k * h) in the target.
        const int base = k * kTile + 1 - k * h;
        const int first = std::max(k * h - 1, 0);
        const int end = std::min((k + 1) * h + 1, small);
        f->glViewport(0, base, small, small);
        f->glScissor(0, base + first, small, end - first);
        drawVolume();
    }
    f->glDisable(GL_SCISSOR_TEST);
    return true;
}

void D3DVolumeRenderWidget::endReducedFrame()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    const int w = m_device.width(), h = m_device.height();
    const int side = std::min(w, h);
    const int x0 = (w - side) / 2, y0 = h - (h - side) / 2 - side;
    const int small = m_dragSide, rows = m_dragStripRows;
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_dragFramebuffer);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frameTarget);
    for (int k = 0; rows > 0 && k * rows < small; ++k) {
        const int r0 = k * rows, r1 = std::min(r0 + rows, small);
        const int src = k * kTile + 1;
        f->glBlitFramebuffer(0, src, small, src + (r1 - r0), x0, y0 + stretchedRow(r0, small, side), x0 + side,
                             y0 + stretchedRow(r1, small, side), GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_frameTarget);
    f->glViewport(x0, y0, side, side);
}

// Compiles the stretch's shader on the software rasteriser while the device is being made: its
// first use while the user drags would otherwise stall the GUI thread for tens of milliseconds.
void D3DVolumeRenderWidget::warmMovingFramePath()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (!f || !m_device.makeCurrent() || std::min(m_device.width(), m_device.height()) <= 1)
        return;
    m_device.beginFrame(0, 0, 0, 1);
    GLint target = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    m_frameTarget = GLuint(target);
    if (!ensureDragTarget())
        return;
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_dragFramebuffer);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frameTarget);
    f->glBlitFramebuffer(0, 0, 1, 1, 0, 0, 3, 3, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_frameTarget);
    f->glFlush();
}

void D3DVolumeRenderWidget::releaseDragTarget()
{
    QOpenGLFunctions_3_3_Core* f = m_device.context();
    if (f && (m_dragFramebuffer || m_dragTexture) && m_device.makeCurrent()) {
        f->glDeleteFramebuffers(1, &m_dragFramebuffer);
        f->glDeleteTextures(1, &m_dragTexture);
    }
    m_dragFramebuffer = 0;
    m_dragTexture = 0;
    m_dragSide = 0;
    m_dragTargetClean = false;
}

// The scale follows the measured frame time so that a moving frame takes 15-40 ms of the
// rasteriser's time; the full frame comes back when the movement ends.
void D3DVolumeRenderWidget::adaptDragScale(bool reduced, qint64 ms)
{
    if (!reduced)
        return;
    // The cost goes with the pixels, the square of the scale: one slow frame corrects at once.
    if (ms > 40)
        m_dragScale = std::min(m_dragScale * std::sqrt(double(ms) / 30.0), 16.0);
    else if (ms < 15)
        m_dragScale = std::max(m_dragScale / 1.25, 1.0);
}
