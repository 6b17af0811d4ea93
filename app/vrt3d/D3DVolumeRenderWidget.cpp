#include "vrt3d/D3DVolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"
#include "render/OutsideBodyMask.h"
#include "vrt3d/AirMaskCache.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace render;

D3DVolumeRenderWidget::D3DVolumeRenderWidget(QWidget* parent)
    : QWidget(parent),
      m_emptySpace(this, [this] { scheduleFrame(); }),
      m_frames(m_device, {[this] {
                               if (isVisible())
                                   renderFrame();
                           },
                           [this] { dropFrameInFlight(); }, [this] { drawVolume(); },
                           [this](qint64 startedNs) { drawOverlayAndPresent(startedNs); },
                           [this] { return interacting() || m_perspective.lookMoving(); },
                           [this] { return m_deviceReady; }})
{
    setMinimumSize(120, 120);
    setMouseTracking(true);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The native window exists from here on; GL needs its surface type before it is created.
    if (QWindow* w = windowHandle())
        w->setSurfaceType(QSurface::OpenGLSurface);
    m_settleTimer = new QTimer(this);
    m_settleTimer->setSingleShot(true);
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        emit cameraSettled();
        scheduleFrame();
    });
    m_measurements = new D3DVolumeMeasurements(
        this, [this](const QPoint& p, QVector3D* hit) { return pickWall(p, hit); },
        [this](const QVector3D& point, QPoint* screen) { return projectToScreen(point, screen); });
    connect(m_measurements, &D3DVolumeMeasurements::selectionChanged, this,
            &D3DVolumeRenderWidget::measurementSelectionChanged);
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
    // The GL objects the members own are deleted with the context current; the device goes last
    // (declared first).
    m_device.makeCurrent();
    m_captureDone = nullptr; // nobody is left to hand it to
    dropFrameInFlight();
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
    m_frames.prepare(!softwareRendererName().isEmpty());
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
    m_emptySpace.forgetVolume();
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
        m_emptySpace.requestRanges(m_volume, m_shared); // ready by the time the page is first shown
}

void D3DVolumeRenderWidget::uploadPendingVolume()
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
        emit initializationFailed(error);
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

void D3DVolumeRenderWidget::uploadNextSlab(quint64 generation)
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
        emit initializationFailed(error);
        return;
    case GpuSlabUpload::Step::More:
        queueNextSlab(generation);
        return;
    case GpuSlabUpload::Step::Done:
        scheduleFrame();
        return;
    }
}

void D3DVolumeRenderWidget::queueNextSlab(quint64 generation)
{
    // A timer, not a posted call: a chain of posted calls is delivered in one pass of the event
    // loop, with no timer (frames, a flight) and no input between its slabs.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, generation] { uploadNextSlab(generation); });
}

void D3DVolumeRenderWidget::finishPendingUpload()
{
    if ((m_pendingVolume || m_slabUpload.volume()) && m_deviceReady)
        dropFrameInFlight(); // the rest goes up at once, after the frame in flight
    if (m_pendingVolume && m_deviceReady)
        uploadPendingVolume();
    while (m_slabUpload.volume()) {
        m_slabUpload.takeRestAtOnce();
        uploadNextSlab(m_slabUpload.generation());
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
    if (m_frames.inFlight() && m_transferFunctionTexture.view())
        m_transferPending = true;
    else if (!uploadTransferFunction(preset))
        return;
    m_emptySpace.setTransferTexels(GpuTexture::bakeTransferFunction(preset, m_volumeMinValue, m_volumeMaxValue));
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

void D3DVolumeRenderWidget::setEmptySpaceSkipping(bool enabled)
{
    m_emptySpace.setEnabled(enabled);
    scheduleFrame();
}
