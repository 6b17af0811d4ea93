// What the OpenGL volume view draws into a frame and when a frame or a capture is due; the
// scheduler decides how it is drawn and shows it once the rasteriser is done.
#include "vrt3d/GlVolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace render;

QImage GlVolumeRenderWidget::grabFrame()
{
    if (!m_deviceReady)
        return {};
    m_settleTimer->stop();
    finishPendingUpload(); // a capture shows the volume last set
    m_device.setCaptureRequested(true);
    repaint();
    // A hidden native window may get no paint event at all: draw the frame directly then.
    if (m_device.captureRequested())
        renderFrame();
    return m_device.takeCapturedFrame();
}

void GlVolumeRenderWidget::captureFrame(std::function<void(const QImage&)> done)
{
    if (!done)
        return;
    m_settleTimer->stop(); // no full frame of its own follows: this one is it
    finishPendingUpload();
    if (!m_deviceReady || m_frames.inFlight() || !m_scene.volumeView() || !m_device.makeCurrent()) {
        // Nothing to draw, or the rasteriser is busy: the picture at once, on the next turn.
        QTimer::singleShot(0, this, [this, done] { done(grabFrame()); });
        return;
    }
    if (!m_scene.uploadPendingTransfer()) {
        QTimer::singleShot(0, this, [done] { done(QImage()); });
        return;
    }
    m_frames.cancelBandedFrame();
    const qint64 startedNs = m_frames.nowNs();
    m_device.beginFrame(0, 0, 0, 1);
    drawVolume();
    m_captureDone = std::move(done);
    m_frames.submit(startedNs, [this](qint64 ms) {
        std::function<void(const QImage&)> finished = std::move(m_captureDone);
        m_captureDone = nullptr;
        m_frames.noteFullFrame(ms);
        m_frames.clearFoldedRequest(); // what was asked for meanwhile is in this picture
        m_device.setCaptureRequested(true);
        drawOverlayAndPresent();
        if (finished)
            finished(m_device.takeCapturedFrame());
    });
}

void GlVolumeRenderWidget::dropFrameInFlight()
{
    m_frames.drop();
    // A capture someone waits for is not lost with it: it is drawn at once on the next turn.
    if (std::function<void(const QImage&)> done = std::move(m_captureDone)) {
        m_captureDone = nullptr;
        QTimer::singleShot(0, this, [this, done] { done(grabFrame()); });
    }
}

bool GlVolumeRenderWidget::interacting() const
{
    return m_orbit.dragging() || m_orbitInput.windowing() || m_settleTimer->isActive();
}

int GlVolumeRenderWidget::stepCount() const
{
    const float* voxel = m_scene.voxelSizeMm();
    const float minVoxel = std::min({voxel[0], voxel[1], voxel[2]});
    int n = int(std::ceil(m_scene.radiusMm() * 2.4f / std::max(minVoxel * 0.5f, 0.15f)));
    n = std::clamp(n, 220, 800);
    if (m_crops.outlineInProgress())
        return std::min(n, 120);
    if (interacting())
        return std::max(n / 4, 160);
    return n;
}

void GlVolumeRenderWidget::paintEvent(QPaintEvent*)
{
    // While a banded frame or anything else is on its way, an expose shows the last finished
    // picture again (changes ask for frames themselves); while the rasteriser is busy, once it is
    // done: the copy to the window would wait for it here.
    if ((m_frames.bandedFrameRunning() || m_frames.inFlight()) && !m_device.captureRequested()) {
        if (m_frames.inFlight())
            m_frames.foldExpose();
        else
            m_device.present();
        return;
    }
    renderFrame();
}

void GlVolumeRenderWidget::renderFrame()
{
    if (!m_deviceReady)
        return;
    if (m_device.captureRequested()) {
        dropFrameInFlight(); // the capture shows the newest state at once
    } else if (m_frames.inFlight()) {
        m_frames.foldRequest(); // the last picture stays until the one in flight is shown
        return;
    }
    if (!m_scene.uploadPendingTransfer())
        return;
    if (m_scene.uploadingInPlace() && !m_device.captureRequested()) {
        m_device.present(); // the last picture until the texture holds the new volume
        return;
    }
    if (!m_scene.volumeView() || m_scene.uploading()) {
        m_frames.cancelBandedFrame();
        m_device.clearAndPresent(0.05f, 0.1f, 0.25f, 1.0f);
        return;
    }
    updateOrientationCube();
    m_frames.draw(interacting() || m_perspective.camera().lookMoving(), !m_crops.outlineInProgress());
}

GlVolumeCameraBasis GlVolumeRenderWidget::viewBasis() const
{
    return m_perspective.camera().enabled() ? m_perspective.camera().basis() : m_orbit.basis();
}

void GlVolumeRenderWidget::updateOrientationCube()
{
    const GlVolumeCameraBasis b = viewBasis();
    const MprVolume* volume = m_scene.volume();
    const bool cube = !m_perspective.camera().enabled() && volume && volume->isValid();
    if (cube && (m_cubeVolume != volume || m_cubeForward != b.forward || m_cubeUp != b.up)) {
        m_orientationCube->setViewAxes(*volume, b.right, b.up, -b.forward);
        m_orientationCube->placeInCorner(true, 8);
        m_cubeVolume = volume;
        m_cubeForward = b.forward;
        m_cubeUp = b.up;
    }
    if (m_orientationCube->isHidden() == cube)
        m_orientationCube->setVisible(cube);
}

void GlVolumeRenderWidget::drawVolume()
{
    const GlVolumeCameraBasis b = viewBasis();
    float forward[3], right[3], up[3];
    GlVolumeCameraBasis::toFloats(b.forward, forward);
    GlVolumeCameraBasis::toFloats(b.right, right);
    GlVolumeCameraBasis::toFloats(b.up, up);
    const int n = stepCount();
    m_crops.uploadPending(m_device.device(), [this](const QString& error) { emit statusMessage(error); });
    GpuCropParams crops[MaxCrops];
    const int cropCount = m_crops.params(crops);
    const float zoom = m_orbit.zoom(), panU = m_orbit.panU(), panV = m_orbit.panV();
    // The geometry is copied: the renderers take non-const arrays.
    float extent[3], voxel[3];
    std::copy_n(m_scene.extentMm(), 3, extent);
    std::copy_n(m_scene.voxelSizeMm(), 3, voxel);
    const float radius = m_scene.radiusMm();
    if (m_scene.projectionMode() == 2 && m_scene.transferView()) {
        PerspectiveCamera persp;
        persp.enabled = m_perspective.camera().enabled();
        GlVolumeCameraBasis::toFloats(m_perspective.camera().positionMm(), persp.cameraPosMm);
        persp.fovDeg = m_perspective.camera().fovDeg();
        persp.surfaceMode = m_perspective.camera().surfaceMode();
        persp.surfaceHu = m_perspective.camera().surfaceHu();
        persp.lightRangeMm = m_perspective.camera().lightRangeMm();
        const float huMin = m_scene.vrtLow(), huMax = m_scene.vrtHigh();
        m_scene.emptySpace().apply(m_device.device(), m_vrtRenderer,
                                   {m_scene.volume(), m_scene.shared(),
                                    m_perspective.camera().enabled() && m_perspective.camera().surfaceMode(), m_perspective.camera().surfaceHu(),
                                    huMin, huMax});
        m_vrtRenderer.draw(m_device.context(), m_scene.volumeView(), m_scene.transferView(), forward, right, up,
                           extent, voxel, radius, zoom, panU, panV, huMin, huMax, !m_crops.outlineInProgress(), n,
                           crops, cropCount, &persp, m_scene.maskView());
    } else {
        m_mipRenderer.draw(m_device.context(), m_scene.volumeView(), forward, right, up, extent, radius, zoom, panU,
                           panV, float(m_scene.windowCenter()), float(m_scene.windowWidth()), n, 0, crops, cropCount);
    }
}

void GlVolumeRenderWidget::drawOverlayAndPresent(qint64 startedNs)
{
    if (m_lineRenderer.isValid()) {
        QList<QList<QPoint>> lines;
        if (m_crops.outlineInProgress() && m_crops.outline().size() >= 2)
            lines.append(m_crops.outline());
        if (m_perspective.camera().enabled())
            m_perspective.appendOverlayLines(&lines);
        for (const QList<QPoint>& line : lines)
            m_lineRenderer.draw(m_device.device(), m_device.context(), line, width(), height());
    }
    if (startedNs < 0) {
        m_device.present();
        m_frames.countPresented();
        return;
    }
    // The copy to the window is the rasteriser's work too (tens of milliseconds on a busy
    // machine): the GUI thread queues it and swaps once it is drawn.
    if (!m_device.compose()) {
        m_frames.countPresented(); // no window to swap: the frame is done
        return;
    }
    m_frames.submit(startedNs, [this](qint64) {
        m_frames.clearFoldedExpose(); // this is the newest picture
        m_device.swap();
        m_frames.countPresented();
    });
}
