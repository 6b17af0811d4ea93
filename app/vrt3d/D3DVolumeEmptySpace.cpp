// Empty-space skipping of the OpenGL volume view: the block value ranges of the volume (once per
// volume, off the GUI thread for a shared one) and the per-preset block grid the shader reads.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

using namespace render;

void D3DVolumeRenderWidget::setEmptySpaceSkipping(bool enabled)
{
    m_emptySpaceSkipping = enabled;
    scheduleFrame();
}

void D3DVolumeRenderWidget::requestBlockRanges()
{
    if (!m_volume || !m_volume->isValid() || m_blockRangesVolume == m_volume)
        return;
    m_blockRangesVolume = m_volume;
    m_blockRanges.reset();
    m_occupancyDirty = true;
    if (!m_shared || m_shared.get() != m_volume) {
        // The caller owns a plain volume only for the call: computed here, once.
        m_blockRanges = std::make_shared<const GpuBlockRanges>(GpuBlockRanges::compute(*m_volume));
        return;
    }
    // Every sample is walked until the ranges come; the task keeps the volume alive.
    const MprVolume* key = m_volume;
    using Ranges = std::shared_ptr<const GpuBlockRanges>;
    auto* watcher = new QFutureWatcher<Ranges>(this);
    connect(watcher, &QFutureWatcher<Ranges>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        if (m_blockRangesVolume != key)
            return;
        m_blockRanges = watcher->result();
        m_occupancyDirty = true;
        scheduleFrame();
    });
    watcher->setFuture(QtConcurrent::run(
        [volume = m_shared]() { return std::make_shared<const GpuBlockRanges>(GpuBlockRanges::compute(*volume)); }));
}

void D3DVolumeRenderWidget::updateBlockOccupancy()
{
    // Without a grid of its own the walk reads one block that holds something: every sample is
    // walked, and the shader sees the same kind of texture either way (another kind costs the
    // software rasteriser a new compile of the shader, tens of milliseconds on the GUI thread).
    if (!m_allOccupiedTexture.view()) {
        const std::uint8_t held = 255;
        QString error;
        m_allOccupiedTexture.uploadMask(m_device.device(), 1, 1, 1, &held, &error);
    }
    m_vrtRenderer.setBlockOccupancy(m_allOccupiedTexture.view());
    if (!m_emptySpaceSkipping || !m_volume || !m_volume->isValid() || m_transferTexels.empty())
        return;
    requestBlockRanges();
    if (!m_blockRanges || m_blockRanges->isEmpty())
        return;
    // The endoscopic surface looks for the first sample at its value, whatever the preset.
    const bool surface = m_perspectiveEnabled && m_surfaceMode;
    const float huMin = surface ? m_surfaceHu : float(m_vrtWindowCenter - m_vrtWindowWidth / 2);
    const float huMax = surface ? m_surfaceHu : float(m_vrtWindowCenter + m_vrtWindowWidth / 2);
    if (m_occupancyDirty || huMin != m_occupancyHuMin || huMax != m_occupancyHuMax || surface != m_occupancySurface
        || !m_blockOccupancyTexture.view()) {
        const std::vector<std::uint8_t> grid = surface ? m_blockRanges->surfaceOccupancy(m_surfaceHu)
                                                       : m_blockRanges->occupancy(m_transferTexels, huMin, huMax);
        QString error; // without the grid every sample is walked: slower, the same picture
        if (!m_blockOccupancyTexture.uploadMask(m_device.device(), m_blockRanges->bw, m_blockRanges->bh,
                                                m_blockRanges->bd, grid.data(), &error))
            return;
        m_occupancyDirty = false;
        m_occupancySurface = surface;
        m_occupancyHuMin = huMin;
        m_occupancyHuMax = huMax;
    }
    m_vrtRenderer.setBlockOccupancy(m_blockOccupancyTexture.view());
}
