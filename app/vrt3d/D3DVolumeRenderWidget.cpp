#include "vrt3d/D3DVolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"
#include "render/OutsideBodyMask.h"
#include "vrt3d/AirMaskCache.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_3_Core>
#include <QElapsedTimer>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace render;

namespace {

void toFloats(const QVector3D& v, float* out)
{
    out[0] = v.x();
    out[1] = v.y();
    out[2] = v.z();
}

} // namespace

D3DVolumeRenderWidget::D3DVolumeRenderWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(120, 120);
    setMouseTracking(true);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The native window exists from here on; GL needs its surface type before it is created.
    if (QWindow* w = windowHandle())
        w->setSurfaceType(QSurface::OpenGLSurface);
    m_rotation = volumecamera::orientationFromAngles(0, 89);
    m_frameClock.start();
    m_settleTimer = new QTimer(this);
    m_settleTimer->setSingleShot(true);
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        emit cameraSettled();
        scheduleFrame();
    });
    // Opaque and native: a plain child would not show above the GL surface.
    m_orientationCube = new OrientationCubeWidget(this, true);
    m_orientationCube->hide();
    connect(AirMaskCache::instance(), &AirMaskCache::maskReady, this, &D3DVolumeRenderWidget::onMaskReady);
}

void D3DVolumeRenderWidget::onMaskReady(const MprVolume* volume)
{
    if (volume != m_volume || !m_shared || !m_deviceReady || !m_hideOutsideBody || m_maskVolume == m_volume)
        return;
    if (auto mask = AirMaskCache::instance()->ready(volume)) {
        uploadMaskBytes(*mask);
        scheduleFrame();
    }
}

D3DVolumeRenderWidget::~D3DVolumeRenderWidget()
{
    // GL objects are deleted with the context current; the device goes last (declared first).
    m_device.makeCurrent();
    m_captureDone = nullptr; // nobody is left to hand it to
    dropFrameInFlight();
    releaseDragTarget();
    releaseBandTarget();
    for (CropSlot& c : m_crops)
        c.mask.release();
    m_transferFunctionTexture.release();
    m_blockOccupancyTexture.release();
    m_allOccupiedTexture.release();
    m_surfaceGridTexture.release();
    m_surfaceStandIn.release();
    m_outsideBodyMaskTexture.release();
    m_volumeTexture.release();
}

QString D3DVolumeRenderWidget::softwareRendererName()
{
    static bool asked = false;
    static QString name;
    if (asked)
        return name;
    asked = true;
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface))
        return name;
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    const QString lower = renderer.toLower();
    if (lower.contains(QLatin1String("llvmpipe")) || lower.contains(QLatin1String("softpipe"))
        || lower.contains(QLatin1String("swrast")) || lower.contains(QLatin1String("software")))
        name = renderer;
    return name;
}

void D3DVolumeRenderWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_initAttempted)
        return;
    m_initAttempted = true;
    initializeDevice();
}

void D3DVolumeRenderWidget::initializeDevice()
{
    QString error;
    m_deviceReady = m_device.initialize(windowHandle(), width(), height(), &error);
    if (!m_deviceReady) {
        emit initializationFailed(error);
        return;
    }
    if (!m_sliceRenderer.initialize(m_device.device(), &error) || !m_mipRenderer.initialize(m_device.device(), &error)
        || !m_vrtRenderer.initialize(m_device.device(), &error)) {
        m_deviceReady = false;
        emit initializationFailed(error);
        return;
    }
    QString lineError;
    m_lineRenderer.initialize(m_device.device(), &lineError); // outlines stay invisible without it
    warmMovingFramePath();
    // A software rasteriser takes seconds for a full frame: band it from the first one on.
    const bool software = !softwareRendererName().isEmpty();
    m_fullFrameMs = software ? 1000 : 0;
    if (software)
        m_dragScale = 8.0; // the first moving frame must not stall either
    if (m_pendingVolume)
        uploadPendingVolume();
    if (m_hasPendingPreset) {
        m_hasPendingPreset = false;
        m_currentPreset = m_pendingPreset;
        applyPreset(m_pendingPreset);
    }
    scheduleFrame();
}

void D3DVolumeRenderWidget::setVolume(const MprVolume* volume, double windowCenter, double windowWidth)
{
    m_windowCenter = windowCenter;
    m_windowWidth = windowWidth;
    if (!volume)
        return;
    if (m_shared.get() != volume)
        m_shared.reset(); // a plain volume: its caller keeps it
    m_volume = volume;
    m_maskVolume = nullptr;
    m_blockRangesVolume = nullptr; // a new volume may sit where the old one was
    if (m_device.makeCurrent())
        m_outsideBodyMaskTexture.release();
    m_pendingVolume = volume;
    // Picks and measurements need the geometry before the first show uploads anything.
    if (!m_deviceReady)
        takeGeometry(volume);
    if (m_deviceReady)
        uploadPendingVolume();
}

void D3DVolumeRenderWidget::setVolume(std::shared_ptr<const MprVolume> volume, double windowCenter,
                                      double windowWidth)
{
    const MprVolume* raw = volume.get();
    if (raw)
        m_shared = std::move(volume); // held before the upload starts: it may take several turns
    setVolume(raw, windowCenter, windowWidth);
    if (raw)
        requestBlockRanges(); // ready by the time the page is first shown
}

void D3DVolumeRenderWidget::uploadPendingVolume()
{
    const MprVolume* v = m_pendingVolume;
    m_pendingVolume = nullptr;
    if (!v)
        return;
    takeGeometry(v);
    cancelBandedFrame(); // its bands would read the texture being written
    ++m_uploadGeneration;
    m_incomingVolume = nullptr;
    // A volume of the shown grid (cleansed voxels, another window setting of the same series) is
    // written over the shown texture: making a new one costs seconds on a software rasteriser.
    m_uploadInPlace = m_volumeTexture.view() && m_volumeTexture.width() == v->width
                      && m_volumeTexture.height() == v->height && m_volumeTexture.depth() == v->depth;
    QString error;
    if (!m_device.makeCurrent()
        || (!m_uploadInPlace && !m_volumeTexture.allocateVolume(m_device.device(), v, &error))) {
        m_volumeTexture.release();
        emit initializationFailed(error);
        return;
    }
    m_incomingVolume = v;
    m_incomingSlice = 0;
    // Only a shared volume surely outlives the turns of the event loop; a plain one goes at once.
    if (m_shared.get() != v) {
        m_slabSlices = v->depth;
        uploadNextSlab(m_uploadGeneration);
    } else {
        queueNextSlab(m_uploadGeneration); // the caller's turn stays short
    }
}

void D3DVolumeRenderWidget::takeGeometry(const MprVolume* v)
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

void D3DVolumeRenderWidget::setVrtPreset(const TransferFunctionPreset& preset)
{
    m_currentPreset = preset;
    if (!m_deviceReady) {
        m_pendingPreset = preset;
        m_hasPendingPreset = true;
        return;
    }
    applyPreset(preset);
}

void D3DVolumeRenderWidget::applyPreset(const TransferFunctionPreset& preset)
{
    // Writing a texture the rasteriser still reads waits for it on the GUI thread: with a frame
    // in flight the preset goes up before the next frame is drawn.
    if (frameInFlight() && m_transferFunctionTexture.view())
        m_transferPending = true;
    else if (!uploadTransferFunction(preset))
        return;
    m_transferTexels = GpuTexture::bakeTransferFunction(preset, m_volumeMinValue, m_volumeMaxValue);
    m_occupancyDirty = true;
    m_projectionMode = 2;
    m_hideOutsideBody = preset.masksOutsideAir;
    updateOutsideBodyMask();
    scheduleFrame();
}

bool D3DVolumeRenderWidget::uploadTransferFunction(const TransferFunctionPreset& preset)
{
    m_transferPending = false;
    QString error;
    if (!m_device.makeCurrent()
        || !m_transferFunctionTexture.uploadTransferFunction(m_device.device(), preset, m_volumeMinValue,
                                                             m_volumeMaxValue, &error)) {
        emit initializationFailed(error);
        return false;
    }
    return true;
}

void D3DVolumeRenderWidget::updateOutsideBodyMask()
{
    if (!m_hideOutsideBody || !m_volume || !m_volume->isValid())
        return;
    if (m_maskVolume == m_volume && m_outsideBodyMaskTexture.view())
        return;
    if (m_shared) {
        // Computed once per volume off the GUI thread; the picture shows the air until it comes.
        if (auto mask = AirMaskCache::instance()->request(m_shared)) {
            uploadMaskBytes(*mask);
            return;
        }
        return; // uploaded by onMaskReady when it comes
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::vector<std::uint8_t> mask = computeOutsideBodyMask(*m_volume, 3.0);
    QApplication::restoreOverrideCursor();
    uploadMaskBytes(mask);
}

void D3DVolumeRenderWidget::uploadMaskBytes(const std::vector<std::uint8_t>& mask)
{
    QString error; // a failed mask upload only leaves the air visible
    const bool ok = m_device.makeCurrent() && mask.size() == size_t(m_volume->width) * m_volume->height * m_volume->depth
                    && m_outsideBodyMaskTexture.uploadMask(m_device.device(), m_volume->width, m_volume->height,
                                                           m_volume->depth, mask.data(), &error);
    m_maskVolume = ok ? m_volume : nullptr;
}

void D3DVolumeRenderWidget::resetView()
{
    m_rotation = volumecamera::orientationFromAngles(0, 89);
    m_zoom = 0.6f;
    m_panU = m_panV = 0.0f;
    m_rollDeg = 0.0;
    resetVrtWindow();
    scheduleFrame();
}

void D3DVolumeRenderWidget::resetVrtWindow()
{
    m_vrtWindowCenter = (m_volumeMinValue + m_volumeMaxValue) / 2.0;
    m_vrtWindowWidth = std::max(m_volumeMaxValue - m_volumeMinValue, 1.0);
}

void D3DVolumeRenderWidget::setViewPreset(VolumeViewPreset preset)
{
    viewPresetRotation(int(preset), &m_rotation);
    m_zoom = 0.6f;
    m_panU = m_panV = 0.0f;
    m_rollDeg = 0.0;
    scheduleFrame();
}

void D3DVolumeRenderWidget::setRotationMode(D3DRotationMode mode)
{
    m_rotationMode = mode;
    m_rollDeg = 0.0;
    scheduleFrame();
}

void D3DVolumeRenderWidget::setCameraState(const VolumeCameraState& state)
{
    m_rotation = state.rotation;
    m_zoom = float(state.zoom);
    m_panU = float(state.panX);
    m_panV = float(state.panY);
    scheduleFrame();
}

VolumeCameraState D3DVolumeRenderWidget::cameraState() const { return {m_rotation, m_zoom, m_panU, m_panV}; }

QImage D3DVolumeRenderWidget::grabFrame()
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

D3DVolumeRenderWidget::Basis D3DVolumeRenderWidget::cameraBasis() const
{
    const VolumeCameraBasis b =
        volumecamera::basis(m_rotation, m_rotationMode == InPlaneRotation ? m_rollDeg : 0.0);
    return {b.forward, b.right, b.up};
}

bool D3DVolumeRenderWidget::interacting() const
{
    return m_rotating || m_panning || m_windowing || m_rightDragging || m_settleTimer->isActive();
}

int D3DVolumeRenderWidget::stepCount() const
{
    const float minVoxel = std::min({m_voxelSizeMm[0], m_voxelSizeMm[1], m_voxelSizeMm[2]});
    int n = int(std::ceil(m_radiusMm * 2.4f / std::max(minVoxel * 0.5f, 0.15f)));
    n = std::clamp(n, 220, 800);
    if (m_outlineInProgress)
        return std::min(n, 120);
    if (interacting())
        return std::max(n / 4, 160);
    return n;
}

void D3DVolumeRenderWidget::paintEvent(QPaintEvent*)
{
    // While a banded frame or anything else is on its way, an expose shows the last finished
    // picture again (changes ask for frames themselves); while the rasteriser is busy, once it is
    // done: the copy to the window would wait for it here.
    if ((m_bandRow >= 0 || frameInFlight()) && !m_device.captureRequested()) {
        if (frameInFlight())
            m_exposeWanted = true;
        else
            m_device.present();
        return;
    }
    renderFrame();
}

// The view presents its own frames: a change asks for one frame on the next turn of the event
// loop (however many changes came meanwhile) instead of waiting for a paint event, which a
// native surface without a paint engine does not reliably get.
void D3DVolumeRenderWidget::scheduleFrame()
{
    if (m_frameQueued)
        return;
    m_frameQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_frameQueued = false;
            if (isVisible())
                renderFrame();
        },
        Qt::QueuedConnection);
}

void D3DVolumeRenderWidget::renderFrame()
{
    if (!m_deviceReady)
        return;
    if (m_device.captureRequested()) {
        dropFrameInFlight(); // the capture shows the newest state at once
    } else if (frameInFlight()) {
        m_frameWanted = true; // the last picture stays until the one in flight is shown
        return;
    }
    if (m_transferPending && !uploadTransferFunction(m_currentPreset))
        return;
    if (m_incomingVolume && m_uploadInPlace && !m_device.captureRequested()) {
        m_device.present(); // the last picture until the texture holds the new volume
        return;
    }
    if (!m_volumeTexture.view() || m_incomingVolume) {
        cancelBandedFrame();
        m_device.clearAndPresent(0.05f, 0.1f, 0.25f, 1.0f);
        return;
    }
    // A change while a banded frame is on its way (a fly-through, a synchronised camera) shows a
    // smaller frame now and starts the full one again once the changes stop.
    const bool moving = interacting() || (m_lookPressed && m_lookMoved);
    const bool restarted = m_bandRow >= 0 && !m_device.captureRequested(); // a capture wants the full frame
    const bool reduced = moving || restarted;
    updateOrientationCube();
    // A slow full frame is drawn in bands between events; a capture wants it now.
    if (!reduced && !m_device.captureRequested() && !m_outlineInProgress && m_fullFrameMs > kBandBudgetMs
        && startBandedFrame())
        return;
    cancelBandedFrame();
    const qint64 startedNs = m_frameClock.nsecsElapsed();
    // A moving frame goes to the rasteriser and is shown when it is drawn; the GUI thread does
    // not wait for it.
    if (reduced && !m_device.captureRequested() && m_device.makeCurrent() && drawReducedFrame()) {
        submitToRasteriser(startedNs, [this](qint64 ms) { presentReducedFrame(ms); });
        return;
    }
    QElapsedTimer frameClock;
    frameClock.start();
    m_device.beginFrame(0, 0, 0, 1);
    if (reduced && drawReducedFrame())
        endReducedFrame();
    else
        drawVolume();
    drawOverlayAndPresent();
    if (QOpenGLFunctions_3_3_Core* f = m_device.context())
        f->glFinish(); // the time of the frame, not of queueing it
    if (!reduced)
        m_fullFrameMs = frameClock.elapsed();
    adaptDragScale(reduced, frameClock.elapsed());
    if (restarted && !moving)
        scheduleFrame();
}

void D3DVolumeRenderWidget::updateOrientationCube()
{
    const Basis b = m_perspectiveEnabled ? perspectiveBasis() : cameraBasis();
    const bool cube = !m_perspectiveEnabled && m_volume && m_volume->isValid();
    if (cube && (m_cubeVolume != m_volume || m_cubeForward != b.forward || m_cubeUp != b.up)) {
        m_orientationCube->setViewAxes(*m_volume, b.right, b.up, -b.forward);
        m_orientationCube->placeInCorner(true, 8);
        m_cubeVolume = m_volume;
        m_cubeForward = b.forward;
        m_cubeUp = b.up;
    }
    if (m_orientationCube->isHidden() == cube)
        m_orientationCube->setVisible(cube);
}

void D3DVolumeRenderWidget::drawVolume()
{
    const Basis b = m_perspectiveEnabled ? perspectiveBasis() : cameraBasis();
    float forward[3], right[3], up[3];
    toFloats(b.forward, forward);
    toFloats(b.right, right);
    toFloats(b.up, up);
    const int n = stepCount();
    uploadPendingCrops();
    GpuCropParams crops[MaxCrops];
    for (int i = 0; i < m_cropCount; ++i) {
        const CropSlot& c = m_crops[size_t(i)];
        crops[i].view = c.mask.view();
        toFloats(c.direction, crops[i].dir);
        toFloats(c.right, crops[i].right);
        toFloats(c.up, crops[i].up);
        crops[i].halfExtentMm = c.halfExtentMm;
        crops[i].panU = c.panU;
        crops[i].panV = c.panV;
    }
    if (m_projectionMode == 2 && m_transferFunctionTexture.view()) {
        PerspectiveCamera persp;
        persp.enabled = m_perspectiveEnabled;
        toFloats(m_cameraPosMm, persp.cameraPosMm);
        persp.fovDeg = m_fovDeg;
        persp.surfaceMode = m_surfaceMode;
        persp.surfaceHu = m_surfaceHu;
        persp.lightRangeMm = m_lightRangeMm;
        const GLuint mask = m_hideOutsideBody ? m_outsideBodyMaskTexture.view() : 0;
        updateBlockOccupancy();
        m_vrtRenderer.draw(m_device.context(), m_volumeTexture.view(), m_transferFunctionTexture.view(), forward,
                           right, up, m_extentMm, m_voxelSizeMm, m_radiusMm, m_zoom, m_panU, m_panV,
                           float(m_vrtWindowCenter - m_vrtWindowWidth / 2), float(m_vrtWindowCenter + m_vrtWindowWidth / 2),
                           !m_outlineInProgress, n, crops, m_cropCount, &persp, mask);
    } else {
        m_mipRenderer.draw(m_device.context(), m_volumeTexture.view(), forward, right, up, m_extentMm, m_radiusMm,
                           m_zoom, m_panU, m_panV, float(m_windowCenter), float(m_windowWidth), n, 0, crops,
                           m_cropCount);
    }
}

void D3DVolumeRenderWidget::drawOverlayAndPresent(qint64 startedNs)
{
    if (m_lineRenderer.isValid())
        for (const QList<QPoint>& line : overlayLines())
            m_lineRenderer.draw(m_device.device(), m_device.context(), line, width(), height());
    if (startedNs < 0) {
        m_device.present();
        ++m_framesPresented;
        return;
    }
    // The copy to the window is the rasteriser's work too (tens of milliseconds on a busy
    // machine): the GUI thread queues it and swaps once it is drawn.
    if (!m_device.compose()) {
        ++m_framesPresented; // no window to swap: the frame is done
        return;
    }
    submitToRasteriser(startedNs, [this](qint64) {
        m_exposeWanted = false; // this is the newest picture
        m_device.swap();
        ++m_framesPresented;
    });
}

QList<QList<QPoint>> D3DVolumeRenderWidget::overlayLines() const
{
    QList<QList<QPoint>> lines;
    if (m_outlineInProgress && m_cropOutline.size() >= 2)
        lines.append(m_cropOutline);
    if (m_perspectiveEnabled) {
        for (int i = 0; i < m_measurements.size(); ++i)
            if (m_measurements[i].visible)
                lines.append({m_measurements[i].screenA, m_measurements[i].screenB});
        if (m_creatingMeasurement)
            lines.append({m_pressScreen, m_currentScreen});
    }
    return lines;
}

void D3DVolumeRenderWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_orientationCube->placeInCorner(true, 8);
    refreshPerspectiveMeasurements();
    if (m_deviceReady) {
        m_device.resize(width(), height());
        scheduleFrame();
    }
}

void D3DVolumeRenderWidget::mousePressEvent(QMouseEvent* event)
{
    if (m_perspectiveEnabled) {
        perspectiveMousePress(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_cropDrawingActive) {
        m_outlineInProgress = true;
        m_cropOutline = {pos};
        return;
    }
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)) {
        m_rotating = true;
        m_lastArcballVector = volumecamera::arcballVector(pos, width(), height());
        m_lastMousePos = pos;
    } else if (event->button() == Qt::LeftButton) {
        m_panning = true;
        m_lastMousePos = pos;
    } else if (event->button() == Qt::MiddleButton) {
        m_windowing = true;
        m_lastMousePos = pos;
    } else if (event->button() == Qt::RightButton) {
        m_rightDragging = true;
        const double s = std::min(width(), height());
        const QPointF c(width() / 2.0, height() / 2.0);
        const double dist = std::hypot(pos.x() - c.x(), pos.y() - c.y());
        m_rightDragZooms = s > 0 && dist / (s / 2.0) > 0.5;
        m_lastMousePos = pos;
    }
}

void D3DVolumeRenderWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_perspectiveEnabled) {
        perspectiveMouseMove(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (m_outlineInProgress) {
        m_cropOutline.append(pos);
        scheduleFrame();
        return;
    }
    const QPoint d = pos - m_lastMousePos;
    if (m_rotating) {
        if (m_rotationMode == FreeRotation) {
            const QVector3D b = volumecamera::arcballVector(pos, width(), height());
            m_rotation = volumecamera::arcballStep(m_rotation, m_lastArcballVector, b, -1.0);
            m_lastArcballVector = b;
        } else {
            m_rollDeg += volumecamera::wrappedAngleDifference(volumecamera::angleFromCenter(pos, width(), height()),
                                                              volumecamera::angleFromCenter(m_lastMousePos, width(),
                                                                                            height()));
            m_lastMousePos = pos;
        }
    } else if (m_panning || (m_rightDragging && !m_rightDragZooms)) {
        m_panU -= 0.6f * d.x();
        m_panV += 0.6f * d.y();
        m_lastMousePos = pos;
    } else if (m_rightDragging) {
        m_zoom = std::clamp(m_zoom * std::pow(1.003f, float(d.y())), 0.3f, 2.5f);
        m_lastMousePos = pos;
    } else if (m_windowing) {
        double& w = m_projectionMode == 2 ? m_vrtWindowWidth : m_windowWidth;
        double& c = m_projectionMode == 2 ? m_vrtWindowCenter : m_windowCenter;
        w = std::max(w + 3.0 * d.x(), 1.0);
        c += 3.0 * d.y();
        m_lastMousePos = pos;
    } else {
        return;
    }
    scheduleFrame();
}

void D3DVolumeRenderWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_perspectiveEnabled) {
        perspectiveMouseRelease(event);
        return;
    }
    if (event->button() == Qt::LeftButton && m_outlineInProgress) {
        m_outlineInProgress = false;
        commitCropPolygon();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const bool ended = m_rotating || m_panning;
        m_rotating = m_panning = false;
        scheduleFrame();
        if (ended)
            emit cameraSettled();
    } else if (event->button() == Qt::MiddleButton) {
        m_windowing = false;
        scheduleFrame();
    } else if (event->button() == Qt::RightButton) {
        m_rightDragging = false;
        scheduleFrame();
        emit cameraSettled();
    }
}

void D3DVolumeRenderWidget::wheelEvent(QWheelEvent* event)
{
    if (m_perspectiveEnabled) {
        m_fovDeg = std::clamp(m_fovDeg * (event->angleDelta().y() > 0 ? 0.92f : 1.08f), 30.0f, 140.0f);
        refreshPerspectiveMeasurements();
        scheduleFrame();
        return;
    }
    m_zoom = std::clamp(m_zoom * (event->angleDelta().y() > 0 ? 0.9f : 1.1f), 0.3f, 2.5f);
    scheduleFrame();
    m_settleTimer->start(150);
}

void D3DVolumeRenderWidget::setCropDrawingActive(bool active)
{
    m_cropDrawingActive = active;
    m_cropOutline.clear();
    m_outlineInProgress = false;
}

void D3DVolumeRenderWidget::undoLastCrop()
{
    if (m_cropCount <= 0)
        return;
    --m_cropCount;
    m_crops[size_t(m_cropCount)].pendingMask = QImage();
    scheduleFrame();
}

void D3DVolumeRenderWidget::clearCrop()
{
    m_device.makeCurrent();
    for (CropSlot& c : m_crops) {
        c.mask.release();
        c.pendingMask = QImage();
    }
    m_cropCount = 0;
    scheduleFrame();
}
