// The volume texture uploaded in slabs between events: a 512 x 512 x 500 float volume takes
// seconds on a software rasteriser, which the GUI thread must not spend in one go.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {

constexpr qint64 kSlabBudgetMs = 20; // GUI-thread time one slab may take
// A slab's time swings with the load: a bounded one (64 slices of 512², ~7 ms quiet) leaves room.
constexpr int kMaxSlabSlices = 64;

} // namespace

void D3DVolumeRenderWidget::uploadNextSlab(quint64 generation)
{
    const render::MprVolume* v = m_incomingVolume;
    if (generation != m_uploadGeneration || !v)
        return; // a newer volume took over
    if (frameInFlight() && m_shared.get() == v) {
        // Writing the texture a frame still reads would wait for that frame on the GUI thread
        // (a plain volume, which only lives for the call, is written at once all the same).
        QTimer::singleShot(2, this, [this, generation] { uploadNextSlab(generation); });
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const int count = std::min(m_slabSlices, v->depth - m_incomingSlice);
    QString error;
    if (!m_device.makeCurrent()
        || !m_volumeTexture.writeVolumeSlices(m_device.device(), v, m_incomingSlice, count, &error)) {
        m_incomingVolume = nullptr;
        m_volumeTexture.release();
        emit initializationFailed(error);
        return;
    }
    m_incomingSlice += count;
    // The slab follows the measured time: its cost goes with the slices it holds.
    const qint64 ms = clock.elapsed();
    // Grown by half at most: a doubled slab on a busy machine overshot the budget twice over.
    if (ms < kSlabBudgetMs / 2)
        m_slabSlices = std::min(m_slabSlices + std::max(m_slabSlices / 2, 1), kMaxSlabSlices);
    else if (ms > kSlabBudgetMs)
        m_slabSlices = std::max(int(m_slabSlices * kSlabBudgetMs / ms), 1);
    if (m_incomingSlice < v->depth) {
        queueNextSlab(generation);
        return;
    }
    m_incomingVolume = nullptr;
    m_uploadInPlace = false;
    scheduleFrame();
}

void D3DVolumeRenderWidget::queueNextSlab(quint64 generation)
{
    // A timer, not a posted call: a chain of posted calls is delivered in one pass of the event
    // loop, with no timer (frames, a flight) and no input between its slabs.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, generation] { uploadNextSlab(generation); });
}

void D3DVolumeRenderWidget::finishPendingUpload()
{
    if ((m_pendingVolume || m_incomingVolume) && m_deviceReady)
        dropFrameInFlight(); // the rest goes up at once, after the frame in flight
    if (m_pendingVolume && m_deviceReady)
        uploadPendingVolume();
    while (m_incomingVolume) {
        m_slabSlices = m_incomingVolume->depth; // the rest at once
        uploadNextSlab(m_uploadGeneration);
    }
}
