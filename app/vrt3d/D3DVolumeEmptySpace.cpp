// Empty-space skipping of the OpenGL volume view: the block value ranges of the volume (once per
// volume, off the GUI thread for a shared one) and the per-preset block grid the shader reads, or
// for the endoscopic surface the open-space distances of its finer blocks.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

using namespace render;

void D3DVolumeRenderWidget::setEmptySpaceSkipping(bool enabled)
{
    m_emptySpaceSkipping = enabled;
    scheduleFrame();
}

namespace {
struct BlockTables {
    std::shared_ptr<const GpuBlockRanges> ranges;
    std::shared_ptr<const GpuSurfaceBlocks> surface;
};

BlockTables computeBlockTables(const render::MprVolume& volume)
{
    return {std::make_shared<const GpuBlockRanges>(GpuBlockRanges::compute(volume)),
            std::make_shared<const GpuSurfaceBlocks>(GpuSurfaceBlocks::compute(volume))};
}
} // namespace

void D3DVolumeRenderWidget::requestBlockRanges()
{
    if (!m_volume || !m_volume->isValid() || m_blockRangesVolume == m_volume)
        return;
    m_blockRangesVolume = m_volume;
    m_blockRanges.reset();
    m_surfaceBlocks.reset();
    m_surfaceGrid.reset();
    m_surfaceGridOf.reset();
    m_surfaceGridPending = false;
    ++m_surfaceGridGeneration;
    m_occupancyDirty = true;
    if (!m_shared || m_shared.get() != m_volume) {
        // The caller owns a plain volume only for the call: computed here, once.
        const BlockTables tables = computeBlockTables(*m_volume);
        m_blockRanges = tables.ranges;
        m_surfaceBlocks = tables.surface;
        return;
    }
    // Every sample is walked until the ranges come; the task keeps the volume alive.
    const MprVolume* key = m_volume;
    auto* watcher = new QFutureWatcher<BlockTables>(this);
    connect(watcher, &QFutureWatcher<BlockTables>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        if (m_blockRangesVolume != key)
            return;
        m_blockRanges = watcher->result().ranges;
        m_surfaceBlocks = watcher->result().surface;
        m_occupancyDirty = true;
        scheduleFrame();
    });
    watcher->setFuture(QtConcurrent::run([volume = m_shared]() { return computeBlockTables(*volume); }));
}

bool D3DVolumeRenderWidget::surfaceGridReady()
{
    if (!m_surfaceBlocks || m_surfaceBlocks->isEmpty())
        return false;
    if (!m_surfaceGrid || m_surfaceGridIso != m_surfaceHu || m_surfaceGridOf != m_surfaceBlocks) {
        if (m_surfaceGridPending && m_surfaceGridIso == m_surfaceHu && m_surfaceGridOf == m_surfaceBlocks)
            return false; // on its way
        m_surfaceGrid.reset();
        m_surfaceGridOf = m_surfaceBlocks;
        m_surfaceGridIso = m_surfaceHu;
        m_surfaceGridUploaded = false;
        const quint64 generation = ++m_surfaceGridGeneration;
        using Grid = std::shared_ptr<const std::vector<std::uint8_t>>;
        if (!m_shared || m_shared.get() != m_volume) {
            m_surfaceGrid = std::make_shared<const std::vector<std::uint8_t>>(m_surfaceBlocks->distances(m_surfaceHu));
        } else {
            // The distances take a few passes over the grid: off the GUI thread, walked in full meanwhile.
            m_surfaceGridPending = true;
            auto* watcher = new QFutureWatcher<Grid>(this);
            connect(watcher, &QFutureWatcher<Grid>::finished, this, [this, watcher, generation] {
                watcher->deleteLater();
                if (generation != m_surfaceGridGeneration)
                    return;
                m_surfaceGridPending = false;
                m_surfaceGrid = watcher->result();
                scheduleFrame();
            });
            watcher->setFuture(QtConcurrent::run([blocks = m_surfaceBlocks, iso = m_surfaceHu]() {
                return std::make_shared<const std::vector<std::uint8_t>>(blocks->distances(iso));
            }));
            return false;
        }
    }
    if (!m_surfaceGridUploaded) {
        QString error; // without the grid every sample is walked: slower, the same picture
        if (!m_surfaceGridTexture.uploadBytes(m_device.device(), m_surfaceBlocks->bw, m_surfaceBlocks->bh,
                                             m_surfaceBlocks->bd, m_surfaceGrid->data(), &error))
            return false;
        m_surfaceGridUploaded = true;
    }
    return true;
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
    const bool surface = m_perspectiveEnabled && m_surfaceMode;
    if (surface && m_volume && m_volume->isValid()) {
        // The software rasteriser compiles the shader anew for another size of grid texture, and
        // the two compilations may round the same sample differently: the walk without the grid
        // reads one of its size that holds something everywhere, so both give the same picture.
        const int w = (m_volume->width + GpuSurfaceBlocks::Block - 1) / GpuSurfaceBlocks::Block;
        const int h = (m_volume->height + GpuSurfaceBlocks::Block - 1) / GpuSurfaceBlocks::Block;
        const int d = (m_volume->depth + GpuSurfaceBlocks::Block - 1) / GpuSurfaceBlocks::Block;
        if (m_surfaceStandIn.width() != w || m_surfaceStandIn.height() != h || m_surfaceStandIn.depth() != d) {
            const std::vector<std::uint8_t> held(size_t(w) * size_t(h) * size_t(d), GpuSurfaceBlocks::Reached);
            QString error;
            m_surfaceStandIn.uploadBytes(m_device.device(), w, h, d, held.data(), &error);
        }
        if (m_surfaceStandIn.view())
            m_vrtRenderer.setBlockOccupancy(m_surfaceStandIn.view(), GpuSurfaceBlocks::Block);
    }
    if (!m_emptySpaceSkipping || !m_volume || !m_volume->isValid() || m_transferTexels.empty())
        return;
    requestBlockRanges();
    // The endoscopic surface looks for the first sample at its value, whatever the preset.
    if (surface) {
        if (surfaceGridReady())
            m_vrtRenderer.setBlockOccupancy(m_surfaceGridTexture.view(), GpuSurfaceBlocks::Block);
        return;
    }
    if (!m_blockRanges || m_blockRanges->isEmpty())
        return;
    const float huMin = float(m_vrtWindowCenter - m_vrtWindowWidth / 2);
    const float huMax = float(m_vrtWindowCenter + m_vrtWindowWidth / 2);
    if (m_occupancyDirty || huMin != m_occupancyHuMin || huMax != m_occupancyHuMax
        || !m_blockOccupancyTexture.view()) {
        const std::vector<std::uint8_t> grid = m_blockRanges->occupancy(m_transferTexels, huMin, huMax);
        QString error; // without the grid every sample is walked: slower, the same picture
        if (!m_blockOccupancyTexture.uploadMask(m_device.device(), m_blockRanges->bw, m_blockRanges->bh,
                                                m_blockRanges->bd, grid.data(), &error))
            return;
        m_occupancyDirty = false;
        m_occupancyHuMin = huMin;
        m_occupancyHuMax = huMax;
    }
    m_vrtRenderer.setBlockOccupancy(m_blockOccupancyTexture.view());
}
