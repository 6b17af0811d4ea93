#include "render/gpu/GpuMovingFrame.h"

#include "render/gpu/GpuDevice.h"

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

GLuint boundDrawTarget(QOpenGLFunctions_3_3_Core* f)
{
    GLint target = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    return GLuint(target);
}
} // namespace

bool GpuMovingFrame::ensureTarget(GpuDevice& device)
{
    if (m_target.isValid())
        return true;
    m_targetClean = false;
    return m_target.create(device.device(), kTargetSide, kTargetSide, GL_LINEAR);
}

bool GpuMovingFrame::draw(GpuDevice& device, const std::function<void()>& drawVolume)
{
    QOpenGLFunctions_3_3_Core* f = device.context();
    const int side = std::min(device.width(), device.height());
    const int small = std::min(std::max(64, int(std::lround(side / m_scale))), kMaxSide);
    if (!f || side <= 0 || small >= side)
        return false;
    m_returnTarget = boundDrawTarget(f);
    if (!ensureTarget(device)) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_returnTarget);
        return false; // the full-size frame then
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_target.name());
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_BLEND);
    // Texels beyond the square's edges are read by the stretch: black, like the view's border.
    if (!m_targetClean || small != m_side) {
        f->glDisable(GL_SCISSOR_TEST);
        f->glViewport(0, 0, kTargetSide, kTargetSide);
        f->glClearColor(0, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        m_targetClean = true;
    }
    m_side = small;
    m_stripRows = stripRowsFor(small);
    const int h = m_stripRows;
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

void GpuMovingFrame::stretch(GpuDevice& device)
{
    QOpenGLFunctions_3_3_Core* f = device.context();
    const int w = device.width(), h = device.height();
    const int side = std::min(w, h);
    const int x0 = (w - side) / 2, y0 = h - (h - side) / 2 - side;
    const int small = m_side, rows = m_stripRows;
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_target.name());
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_returnTarget);
    for (int k = 0; rows > 0 && k * rows < small; ++k) {
        const int r0 = k * rows, r1 = std::min(r0 + rows, small);
        const int src = k * kTile + 1;
        f->glBlitFramebuffer(0, src, small, src + (r1 - r0), x0, y0 + stretchedRow(r0, small, side), x0 + side,
                             y0 + stretchedRow(r1, small, side), GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_returnTarget);
    f->glViewport(x0, y0, side, side);
}

bool GpuMovingFrame::stretchOntoNewFrame(GpuDevice& device)
{
    QOpenGLFunctions_3_3_Core* f = device.context();
    if (!f || !m_target.isValid())
        return false;
    device.beginFrame(0, 0, 0, 1);
    m_returnTarget = boundDrawTarget(f);
    stretch(device);
    return true;
}

void GpuMovingFrame::warm(GpuDevice& device)
{
    QOpenGLFunctions_3_3_Core* f = device.context();
    if (!f || !device.makeCurrent() || std::min(device.width(), device.height()) <= 1)
        return;
    device.beginFrame(0, 0, 0, 1);
    m_returnTarget = boundDrawTarget(f);
    if (!ensureTarget(device))
        return;
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_target.name());
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_returnTarget);
    f->glBlitFramebuffer(0, 0, 1, 1, 0, 0, 3, 3, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_returnTarget);
    f->glFlush();
}

void GpuMovingFrame::release()
{
    m_target.release();
    m_side = 0;
    m_targetClean = false;
}

void GpuMovingFrame::adapt(qint64 ms)
{
    // The cost goes with the pixels, the square of the scale: one slow frame corrects at once.
    if (ms > 40)
        m_scale = std::min(m_scale * std::sqrt(double(ms) / 30.0), 16.0);
    else if (ms < 15)
        m_scale = std::max(m_scale / 1.25, 1.0);
}
