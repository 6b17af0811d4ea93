#pragma once
// What the OpenGL volume view shows, on the device: the volume's texture (written slab by slab,
// one slab per turn of the event loop), its geometry and value range, the two windows (the
// projection's and the volume rendering's), the preset's transfer function, the outside-air mask
// and the empty-space grids. A volume of the shown grid is written into the shown texture, whose
// memory is already in place, and the last picture stays until it is complete. Its textures are
// released with the device's context current (the view destroys this before its device).

#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"
#include "render/gpu/GpuSlabUpload.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "vrt3d/GlVolumeEmptySpace.h"

#include <QObject>
#include <QPoint>

#include <cstdint>
#include <memory>
#include <vector>

class GlVolumeFrameScheduler;
class GpuDevice;

class GlVolumeScene : public QObject
{
    Q_OBJECT
public:
    GlVolumeScene(GpuDevice& device, GlVolumeFrameScheduler& frames);

    // The device is made: what waited for it goes up.
    void setDeviceReady();
    void setVolume(const render::MprVolume* volume, double windowCenter, double windowWidth);
    // A volume shared with its window: uploaded over several turns, its outside-air mask and
    // empty-space tables made off the GUI thread.
    void setVolume(std::shared_ptr<const render::MprVolume> volume, double windowCenter, double windowWidth);
    void setPreset(const render::TransferFunctionPreset& preset);
    void resetVrtWindow();
    // A middle drag: width with x, centre with y, of the window the projection uses.
    void dragWindow(const QPoint& delta);
    // The rest of an upload at once (a capture shows the volume last set), after the caller has
    // dropped the frame in flight: the texture it reads is written.
    void finishPendingUpload();
    bool uploadWaiting() const { return m_ready && (m_pendingVolume || m_slabUpload.volume()); }
    // A preset that waited for the frame in flight goes up; false when that failed.
    bool uploadPendingTransfer();

    const render::MprVolume* volume() const { return m_volume; }
    const std::shared_ptr<const render::MprVolume>& shared() const { return m_shared; }
    bool uploading() const { return m_slabUpload.volume() != nullptr; }
    bool uploadingInPlace() const { return m_slabUpload.volume() && m_slabUpload.inPlace(); }
    GLuint volumeView() const { return m_volumeTexture.view(); }
    GLuint transferView() const { return m_transferFunctionTexture.view(); }
    GLuint maskView() const { return m_hideOutsideBody ? m_outsideBodyMaskTexture.view() : 0; }
    const float* extentMm() const { return m_extentMm; }
    const float* voxelSizeMm() const { return m_voxelSizeMm; }
    float radiusMm() const { return m_radiusMm; }
    double windowCenter() const { return m_windowCenter; }
    double windowWidth() const { return m_windowWidth; }
    float vrtLow() const { return float(m_vrtWindowCenter - m_vrtWindowWidth / 2); }
    float vrtHigh() const { return float(m_vrtWindowCenter + m_vrtWindowWidth / 2); }
    // 1 the projection, 2 the volume rendering (once a preset is set).
    int projectionMode() const { return m_projectionMode; }
    const render::TransferFunctionPreset& preset() const { return m_currentPreset; }
    GlVolumeEmptySpace& emptySpace() { return m_emptySpace; }
    const GlVolumeEmptySpace& emptySpace() const { return m_emptySpace; }

signals:
    void failed(const QString& errorMessage);

private:
    void uploadPendingVolume();
    void queueNextSlab(quint64 generation);
    void uploadNextSlab(quint64 generation);
    void takeGeometry(const render::MprVolume* volume);
    void applyPreset(const render::TransferFunctionPreset& preset);
    bool uploadTransferFunction(const render::TransferFunctionPreset& preset);
    void updateOutsideBodyMask();
    void onMaskReady(const render::MprVolume* volume);
    void uploadMask(const render::VoxelMask& mask);

    GpuDevice& m_device;
    GlVolumeFrameScheduler& m_frames;
    bool m_ready = false;
    GpuVolumeTexture m_volumeTexture;
    GpuVolumeTexture m_outsideBodyMaskTexture;
    GpuTexture m_transferFunctionTexture;
    GlVolumeEmptySpace m_emptySpace;
    const render::MprVolume* m_pendingVolume = nullptr;
    GpuSlabUpload m_slabUpload;
    const render::MprVolume* m_volume = nullptr;
    std::shared_ptr<const render::MprVolume> m_shared;
    float m_extentMm[3] = {1, 1, 1};
    float m_voxelSizeMm[3] = {1, 1, 1};
    float m_radiusMm = 1.0f;
    double m_volumeMinValue = 0.0;
    double m_volumeMaxValue = 0.0;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    double m_vrtWindowCenter = 0.0;
    double m_vrtWindowWidth = 1.0;
    int m_projectionMode = 1;
    render::TransferFunctionPreset m_currentPreset;
    render::TransferFunctionPreset m_pendingPreset;
    bool m_hasPendingPreset = false;
    bool m_transferPending = false; // the preset waits for the frame in flight to go up
    bool m_hideOutsideBody = false;
    const render::MprVolume* m_maskVolume = nullptr;
};
