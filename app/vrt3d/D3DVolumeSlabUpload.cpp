// The volume texture uploaded in slabs between events: a 512 x 512 x 500 float volume takes
// seconds on a software rasteriser, which the GUI thread must not spend in one go.
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {

constexpr qint64 kSlabBudgetMs = 20; // GUI-thread time one slab may take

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
    if (ms < kSlabBudgetMs / 2)
        m_slabSlices = std::min(m_slabSlices * 2, 256);
    else if (ms > kSlabBudgetMs)
        m_slabSlices = std::max(int(m_slabSlices * kSlabBudgetMs / ms), 1);
    if (m_incomingSlice < v->depth) {
        QTimer::singleShot(0, this, [this, generation] { uploadNextSlab(generation); });
        return;
    }
    m_incomingVolume = nullptr;
    m_uploadInPlace = false;
    scheduleFrame();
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
