#include "vrt3d/GlVolumeScene.h"

#include "render/OutsideBodyMask.h"
#include "render/gpu/GpuDevice.h"
#include "vrt3d/AirMaskCache.h"
#include "vrt3d/GlVolumeFrameScheduler.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace render;

GlVolumeScene::GlVolumeScene(GpuDevice& device, GlVolumeFrameScheduler& frames)
    : m_device(device), m_frames(frames), m_emptySpace(this, [&frames] { frames.requestFrame(); })
{
    connect(AirMaskCache::instance(), &AirMaskCache::maskReady, this, &GlVolumeScene::onMaskReady);
}

void GlVolumeScene::setDeviceReady()
{
    m_ready = true;
    if (m_pendingVolume)
        uploadPendingVolume();
    if (m_hasPendingPreset) {
        m_hasPendingPreset = false;
        m_currentPreset = m_pendingPreset;
        applyPreset(m_pendingPreset);
    }
}

void GlVolumeScene::resetVrtWindow()
{
    m_vrtWindowCenter = (m_volumeMinValue + m_volumeMaxValue) / 2.0;
    m_vrtWindowWidth = std::max(m_volumeMaxValue - m_volumeMinValue, 1.0);
}

void GlVolumeScene::dragWindow(const QPoint& d)
{
    double& w = m_projectionMode == 2 ? m_vrtWindowWidth : m_windowWidth;
    double& c = m_projectionMode == 2 ? m_vrtWindowCenter : m_windowCenter;
    w = std::max(w + 3.0 * d.x(), 1.0);
    c += 3.0 * d.y();
}

bool GlVolumeScene::uploadPendingTransfer()
{
    return !m_transferPending || uploadTransferFunction(m_currentPreset);
}

void GlVolumeScene::onMaskReady(const MprVolume* volume)
{
    if (volume != m_volume || !m_shared || !m_ready || !m_hideOutsideBody || m_maskVolume == m_volume)
        return;
    if (auto mask = AirMaskCache::instance()->ready(volume)) {
        uploadMask(*mask);
        m_frames.requestFrame();
    }
}

void GlVolumeScene::setVolume(const MprVolume* volume, double windowCenter, double windowWidth)
{
    m_windowCenter = windowCenter;
    m_windowWidth = windowWidth;
    if (!volume)
        return;
    if (m_shared.get() != volume)
        m_shared.reset(); // a plain volume: its caller keeps it
    m_volume = volume;
    m_maskVolume = nullptr;
    m_emptySpace.forgetVolume();
    if (m_device.makeCurrent())
        m_outsideBodyMaskTexture.release();
    m_pendingVolume = volume;
    // Picks and measurements need the geometry before the first show uploads anything.
    if (!m_ready)
        takeGeometry(volume);
    if (m_ready)
        uploadPendingVolume();
}

void GlVolumeScene::setVolume(std::shared_ptr<const MprVolume> volume, double windowCenter, double windowWidth)
{
    const MprVolume* raw = volume.get();
    if (raw)
        m_shared = std::move(volume); // held before the upload starts: it may take several turns
    setVolume(raw, windowCenter, windowWidth);
    if (raw)
        m_emptySpace.requestRanges(m_volume, m_shared); // ready by the time the page is first shown
}

void GlVolumeScene::uploadPendingVolume()
{
    const MprVolume* v = m_pendingVolume;
    m_pendingVolume = nullptr;
    if (!v)
        return;
    takeGeometry(v);
    m_frames.cancelBandedFrame(); // its bands would read the texture being written
    // A volume of the shown grid (cleansed voxels, another window setting of the same series) is
    // written over the shown texture: making a new one costs seconds on a software rasteriser.
    const bool inPlace = m_volumeTexture.view() && m_volumeTexture.width() == v->width
                         && m_volumeTexture.height() == v->height && m_volumeTexture.depth() == v->depth;
    m_slabUpload.invalidate();
    m_slabUpload.setInPlace(inPlace);
    QString error;
    if (!m_device.makeCurrent() || (!inPlace && !m_volumeTexture.allocateVolume(m_device.device(), v, &error))) {
        m_volumeTexture.release();
        emit failed(error);
        return;
    }
    const quint64 generation = m_slabUpload.start(v, inPlace);
    // Only a shared volume surely outlives the turns of the event loop; a plain one goes at once.
    if (m_shared.get() != v) {
        m_slabUpload.takeRestAtOnce();
        uploadNextSlab(generation);
    } else {
        queueNextSlab(generation); // the caller's turn stays short
    }
}

void GlVolumeScene::uploadNextSlab(quint64 generation)
{
    const MprVolume* v = m_slabUpload.volume();
    if (generation != m_slabUpload.generation() || !v)
        return; // a newer volume took over
    if (m_frames.inFlight() && m_shared.get() == v) {
        // Writing the texture a frame still reads would wait for that frame on the GUI thread
        // (a plain volume, which only lives for the call, is written at once all the same).
        QTimer::singleShot(2, this, [this, generation] { uploadNextSlab(generation); });
        return;
    }
    QString error;
    switch (m_slabUpload.writeNext(m_device.makeCurrent() ? m_device.device() : nullptr, m_volumeTexture, &error)) {
    case GpuSlabUpload::Step::Failed:
        m_volumeTexture.release();
        emit failed(error);
        return;
    case GpuSlabUpload::Step::More:
        queueNextSlab(generation);
        return;
    case GpuSlabUpload::Step::Done:
        m_frames.requestFrame();
        return;
    }
}

void GlVolumeScene::queueNextSlab(quint64 generation)
{
    // A timer, not a posted call: a chain of posted calls is delivered in one pass of the event
    // loop, with no timer (frames, a flight) and no input between its slabs.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, generation] { uploadNextSlab(generation); });
}

void GlVolumeScene::finishPendingUpload()
{
    if (m_pendingVolume && m_ready)
        uploadPendingVolume();
    while (m_slabUpload.volume()) {
        m_slabUpload.takeRestAtOnce();
        uploadNextSlab(m_slabUpload.generation());
    }
}

void GlVolumeScene::takeGeometry(const MprVolume* v)
{
    m_extentMm[0] = float(v->width * v->spacingX);
    m_extentMm[1] = float(v->height * v->spacingY);
    m_extentMm[2] = float(v->depth * v->spacingZ);
    m_voxelSizeMm[0] = float(v->spacingX);
    m_voxelSizeMm[1] = float(v->spacingY);
    m_voxelSizeMm[2] = float(v->spacingZ);
    m_radiusMm = 0.5f * std::sqrt(m_extentMm[0] * m_extentMm[0] + m_extentMm[1] * m_extentMm[1]
                                  + m_extentMm[2] * m_extentMm[2]);
    m_volumeMinValue = v->minValue;
    m_volumeMaxValue = v->maxValue;
    m_vrtWindowCenter = (v->minValue + v->maxValue) / 2.0;
    m_vrtWindowWidth = std::max(v->maxValue - v->minValue, 1.0);
}

void GlVolumeScene::setPreset(const TransferFunctionPreset& preset)
{
    m_currentPreset = preset;
    if (!m_ready) {
        m_pendingPreset = preset;
        m_hasPendingPreset = true;
        return;
    }
    applyPreset(preset);
}

void GlVolumeScene::applyPreset(const TransferFunctionPreset& preset)
{
    // Writing a texture the rasteriser still reads waits for it on the GUI thread: with a frame
    // in flight the preset goes up before the next frame is drawn.
    if (m_frames.inFlight() && m_transferFunctionTexture.view())
        m_transferPending = true;
    else if (!uploadTransferFunction(preset))
        return;
    m_emptySpace.setTransferTexels(GpuTexture::bakeTransferFunction(preset, m_volumeMinValue, m_volumeMaxValue));
    m_projectionMode = 2;
    m_hideOutsideBody = preset.masksOutsideAir;
    updateOutsideBodyMask();
    m_frames.requestFrame();
}

bool GlVolumeScene::uploadTransferFunction(const TransferFunctionPreset& preset)
{
    m_transferPending = false;
    QString error;
    if (!m_device.makeCurrent()
        || !m_transferFunctionTexture.uploadTransferFunction(m_device.device(), preset, m_volumeMinValue,
                                                             m_volumeMaxValue, &error)) {
        emit failed(error);
        return false;
    }
    return true;
}

void GlVolumeScene::updateOutsideBodyMask()
{
    if (!m_hideOutsideBody || !m_volume || !m_volume->isValid())
        return;
    if (m_maskVolume == m_volume && m_outsideBodyMaskTexture.view())
        return;
    if (m_shared) {
        // Computed once per volume off the GUI thread; the picture shows the air until it comes.
        if (auto mask = AirMaskCache::instance()->request(m_shared)) {
            uploadMask(*mask);
            return;
        }
        return; // uploaded by onMaskReady when it comes
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const render::VoxelMask mask = computeOutsideBodyMask(*m_volume, 3.0);
    QApplication::restoreOverrideCursor();
    uploadMask(mask);
}

void GlVolumeScene::uploadMask(const render::VoxelMask& mask)
{
    QString error; // a failed mask upload only leaves the air visible
    const bool ok = m_device.makeCurrent() && mask.size() == size_t(m_volume->width) * m_volume->height * m_volume->depth
                    && m_outsideBodyMaskTexture.uploadMask(m_device.device(), m_volume->width, m_volume->height,
                                                           m_volume->depth, mask, &error);
    m_maskVolume = ok ? m_volume : nullptr;
}

