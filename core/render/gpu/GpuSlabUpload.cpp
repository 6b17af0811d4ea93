#include "render/gpu/GpuSlabUpload.h"

#include "render/MprVolume.h"
#include "render/gpu/GpuVolumeTexture.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

constexpr qint64 kSlabBudgetMs = 20; // time one slab may take
// A slab's time swings with the load: a bounded one (64 slices of 512², ~7 ms quiet) leaves room.
constexpr int kMaxSlabSlices = 64;

} // namespace

quint64 GpuSlabUpload::start(const render::MprVolume* volume, bool inPlace)
{
    m_volume = volume;
    m_nextSlice = 0;
    m_inPlace = inPlace;
    return ++m_generation;
}

void GpuSlabUpload::takeRestAtOnce()
{
    if (m_volume)
        m_slabSlices = m_volume->depth;
}

GpuSlabUpload::Step GpuSlabUpload::writeNext(QOpenGLContext* device, GpuVolumeTexture& texture, QString* error)
{
    const render::MprVolume* v = m_volume;
    if (!v)
        return Step::Done;
    QElapsedTimer clock;
    clock.start();
    const int count = std::min(m_slabSlices, v->depth - m_nextSlice);
    if (!device || !texture.writeVolumeSlices(device, v, m_nextSlice, count, error)) {
        m_volume = nullptr;
        return Step::Failed;
    }
    m_nextSlice += count;
    // The slab follows the measured time: its cost goes with the slices it holds.
    const qint64 ms = clock.elapsed();
    // Grown by half at most: a doubled slab on a busy machine overshot the budget twice over.
    if (ms < kSlabBudgetMs / 2)
        m_slabSlices = std::min(m_slabSlices + std::max(m_slabSlices / 2, 1), kMaxSlabSlices);
    else if (ms > kSlabBudgetMs)
        m_slabSlices = std::max(int(m_slabSlices * kSlabBudgetMs / ms), 1);
    if (m_nextSlice < v->depth)
        return Step::More;
    m_volume = nullptr;
    m_inPlace = false;
    return Step::Done;
}
