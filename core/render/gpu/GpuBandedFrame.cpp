/*
 * Draws one volume frame over several calls into an offscreen target, then copies the finished
 * square into the device's frame. After begin, drawBand and finishBand alternate until finishBand
 * reports Complete or Lost; m_row carries the position between them.
 */
#include "render/gpu/GpuBandedFrame.h"

#include "render/gpu/GpuDevice.h"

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
    // Flips the top margin to GL's bottom-up rows, matching the viewport GpuDevice::beginFrame
    // sets: for 601 x 800, side is 601, top is 99 and y is 100.
    s.y = height - top - s.side;
    return s;
}
} // namespace

bool GpuBandedFrame::begin(GpuDevice& device)
{
    QOpenGLFunctions_3_3_Core* f = device.context();
    const int w = device.width(), h = device.height();
    if (!f || w <= 0 || h <= 0 || !device.makeCurrent())
        return false;
    if ((m_target.width() != w || m_target.height() != h || !m_target.isValid())
        && !m_target.create(device.device(), w, h, GL_NEAREST))
        return false; // drawn at once then
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_target.name());
    f->glDisable(GL_SCISSOR_TEST);
    f->glViewport(0, 0, w, h);
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    ++m_generation;
    // m_rows is not reset, so the band height learned from the last frame carries over.
    m_row = 0;
    m_totalMs = 0;
    return true;
}

bool GpuBandedFrame::usable(GpuDevice& device)
{
    if (!device.context() || !device.makeCurrent() || device.width() != m_target.width()
        || device.height() != m_target.height()) {
        m_row = -1; // a resize schedules a frame of its own
        return false;
    }
    return true;
}

int GpuBandedFrame::drawBand(GpuDevice& device, const std::function<void()>& drawVolume)
{
    if (m_row < 0 || !usable(device))
        return 0;
    QOpenGLFunctions_3_3_Core* f = device.context();
    const SquareViewport sq = squareOf(m_target.width(), m_target.height());
    const int rows = std::min(m_rows, sq.side - m_row);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_target.name());
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_BLEND);
    f->glViewport(sq.x, sq.y, sq.side, sq.side);
    f->glEnable(GL_SCISSOR_TEST);
    // Only the scissor moves from band to band; shrinking the viewport instead would shift the
    // fragment positions.
    f->glScissor(sq.x, sq.y + m_row, sq.side, rows);
    drawVolume();
    f->glDisable(GL_SCISSOR_TEST);
    return rows;
}

GpuBandedFrame::Progress GpuBandedFrame::finishBand(GpuDevice& device, int rows, qint64 ms)
{
    if (m_row < 0 || !usable(device))
        return Progress::Lost;
    QOpenGLFunctions_3_3_Core* f = device.context();
    const SquareViewport sq = squareOf(m_target.width(), m_target.height());
    m_totalMs += ms;
    // Rows cost about the same: aim the next band at half the budget.
    const double perRow = double(std::max<qint64>(ms, 1)) / double(rows);
    // 16 rows in 80 ms cost 5 ms each, so the next band gets 20 / 5 = 4 rows; the floor of 2 keeps
    // a slow frame advancing.
    m_rows = std::clamp(int(double(BudgetMs) * 0.5 / perRow), 2, std::max(sq.side, 2));
    m_row += rows;
    if (m_row < sq.side)
        return Progress::More;
    // All bands in: the frame goes to the back buffer at once.
    m_row = -1;
    // Must precede the binding query below: it binds the device's framebuffer, which then becomes
    // the blit's destination.
    device.beginFrame(0, 0, 0, 1);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_target.name());
    GLint target = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    f->glBlitFramebuffer(sq.x, sq.y, sq.x + sq.side, sq.y + sq.side, sq.x, sq.y, sq.x + sq.side, sq.y + sq.side,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    return Progress::Complete;
}

void GpuBandedFrame::cancel()
{
    // A turn still pending for the old frame can tell from this that it is stale.
    ++m_generation;
    m_row = -1;
}

void GpuBandedFrame::release()
{
    m_target.release();
}
