#include "vrt3d/GlVolumeEmptySpace.h"

#include "render/gpu/GpuVrtRenderer.h"
#include "services/jobs.h"

using namespace render;

namespace {
struct BlockTables {
    std::shared_ptr<const GpuBlockRanges> ranges;
    std::shared_ptr<const GpuSurfaceBlocks> surface;
};

BlockTables computeBlockTables(const MprVolume& volume)
{
    return {std::make_shared<const GpuBlockRanges>(GpuBlockRanges::compute(volume)),
            std::make_shared<const GpuSurfaceBlocks>(GpuSurfaceBlocks::compute(volume))};
}

bool isShared(const MprVolume* volume, const std::shared_ptr<const MprVolume>& shared)
{
    return shared && shared.get() == volume;
}
} // namespace

GlVolumeEmptySpace::GlVolumeEmptySpace(QObject* receiver, std::function<void()> changed)
    : m_receiver(receiver), m_changed(std::move(changed))
{
}

void GlVolumeEmptySpace::setTransferTexels(std::vector<quint16> texels)
{
    m_transferTexels = std::move(texels);
    m_occupancyDirty = true;
}

void GlVolumeEmptySpace::requestRanges(const MprVolume* volume, const std::shared_ptr<const MprVolume>& shared)
{
    if (!volume || !volume->isValid() || m_rangesVolume == volume)
        return;
    m_rangesVolume = volume;
    m_blockRanges.reset();
    m_surfaceBlocks.reset();
    m_surfaceGrid.reset();
    m_surfaceGridOf.reset();
    m_surfaceGridPending = false;
    ++m_surfaceGridGeneration;
    m_occupancyDirty = true;
    if (!isShared(volume, shared)) {
        const BlockTables tables = computeBlockTables(*volume);
        m_blockRanges = tables.ranges;
        m_surfaceBlocks = tables.surface;
        return;
    }
    // Every sample is walked until the ranges come; the task keeps the volume alive.
    jobs::run(
        m_receiver, [shared]() { return computeBlockTables(*shared); },
        [this, key = volume](const BlockTables& tables) {
            if (m_rangesVolume != key)
                return;
            m_blockRanges = tables.ranges;
            m_surfaceBlocks = tables.surface;
            m_occupancyDirty = true;
            m_changed();
        });
}

bool GlVolumeEmptySpace::surfaceGridReady(QOpenGLContext* device, const Walk& walk)
{
    if (!m_surfaceBlocks || m_surfaceBlocks->isEmpty())
        return false;
    const float iso = walk.surfaceHu;
    if (!m_surfaceGrid || m_surfaceGridIso != iso || m_surfaceGridOf != m_surfaceBlocks) {
        if (m_surfaceGridPending && m_surfaceGridIso == iso && m_surfaceGridOf == m_surfaceBlocks)
            return false; // on its way
        m_surfaceGrid.reset();
        m_surfaceGridOf = m_surfaceBlocks;
        m_surfaceGridIso = iso;
        m_surfaceGridUploaded = false;
        const quint64 generation = ++m_surfaceGridGeneration;
        using Grid = std::shared_ptr<const std::vector<std::uint8_t>>;
        if (!isShared(walk.volume, walk.shared)) {
            m_surfaceGrid = std::make_shared<const std::vector<std::uint8_t>>(m_surfaceBlocks->distances(iso));
        } else {
            // The distances take a few passes over the grid: off the GUI thread, walked in full meanwhile.
            m_surfaceGridPending = true;
            jobs::run(
                m_receiver,
                [blocks = m_surfaceBlocks, iso]() -> Grid {
                    return std::make_shared<const std::vector<std::uint8_t>>(blocks->distances(iso));
                },
                [this, generation](const Grid& grid) {
                    if (generation != m_surfaceGridGeneration)
                        return;
                    m_surfaceGridPending = false;
                    m_surfaceGrid = grid;
                    m_changed();
                });
            return false;
        }
    }
    if (!m_surfaceGridUploaded) {
        QString error; // without the grid every sample is walked: slower, the same picture
        if (!m_surfaceGridTexture.uploadBytes(device, m_surfaceBlocks->bw, m_surfaceBlocks->bh, m_surfaceBlocks->bd,
                                              m_surfaceGrid->data(), &error))
            return false;
        m_surfaceGridUploaded = true;
    }
    return true;
}

void GlVolumeEmptySpace::apply(QOpenGLContext* device, GpuVrtRenderer& renderer, const Walk& walk)
{
    // Without a grid of its own the walk reads one block that holds something: every sample is
    // walked, and the shader sees the same kind of texture either way (another kind costs the
    // software rasteriser a new compile of the shader, tens of milliseconds on the GUI thread).
    if (!m_allOccupiedTexture.view()) {
        const std::uint8_t held = 255;
        QString error;
        m_allOccupiedTexture.uploadMask(device, 1, 1, 1, &held, &error);
    }
    renderer.setBlockOccupancy(m_allOccupiedTexture.view());
    const MprVolume* volume = walk.volume;
    const bool valid = volume && volume->isValid();
    if (walk.surface && valid) {
        // The software rasteriser compiles the shader anew for another size of grid texture, and
        // the two compilations may round the same sample differently: the walk without the grid
        // reads one of its size that holds something everywhere, so both give the same picture.
        const int w = (volume->width + GpuSurfaceBlocks::Block - 1) / GpuSurfaceBlocks::Block;
        const int h = (volume->height + GpuSurfaceBlocks::Block - 1) / GpuSurfaceBlocks::Block;
        const int d = (volume->depth + GpuSurfaceBlocks::Block - 1) / GpuSurfaceBlocks::Block;
        if (m_surfaceStandIn.width() != w || m_surfaceStandIn.height() != h || m_surfaceStandIn.depth() != d) {
            const std::vector<std::uint8_t> held(size_t(w) * size_t(h) * size_t(d), GpuSurfaceBlocks::Reached);
            QString error;
            m_surfaceStandIn.uploadBytes(device, w, h, d, held.data(), &error);
        }
        if (m_surfaceStandIn.view())
            renderer.setBlockOccupancy(m_surfaceStandIn.view(), GpuSurfaceBlocks::Block);
    }
    if (!m_enabled || !valid || m_transferTexels.empty())
        return;
    requestRanges(volume, walk.shared);
    if (walk.surface) {
        if (surfaceGridReady(device, walk))
            renderer.setBlockOccupancy(m_surfaceGridTexture.view(), GpuSurfaceBlocks::Block);
        return;
    }
    if (!m_blockRanges || m_blockRanges->isEmpty())
        return;
    if (m_occupancyDirty || walk.huMin != m_occupancyHuMin || walk.huMax != m_occupancyHuMax
        || !m_blockOccupancyTexture.view()) {
        const std::vector<std::uint8_t> grid = m_blockRanges->occupancy(m_transferTexels, walk.huMin, walk.huMax);
        QString error; // without the grid every sample is walked: slower, the same picture
        if (!m_blockOccupancyTexture.uploadMask(device, m_blockRanges->bw, m_blockRanges->bh, m_blockRanges->bd,
                                                grid.data(), &error))
            return;
        m_occupancyDirty = false;
        m_occupancyHuMin = walk.huMin;
        m_occupancyHuMax = walk.huMax;
    }
    renderer.setBlockOccupancy(m_blockOccupancyTexture.view());
}
