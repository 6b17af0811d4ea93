#include "vrt3d/GlVolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace render;

GlVolumeRenderWidget::GlVolumeRenderWidget(QWidget* parent)
    : QWidget(parent),
      m_frames(m_device, {[this] {
                               if (isVisible())
                                   renderFrame();
                           },
                           [this] { dropFrameInFlight(); }, [this] { drawVolume(); },
                           [this](qint64 startedNs) { drawOverlayAndPresent(startedNs); },
                           [this] { return interacting() || m_perspective.lookMoving(); },
                           [this] { return m_deviceReady; }}),
      m_scene(m_device, m_frames)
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
    m_measurements = new GlVolumeMeasurements(
        this, [this](const QPoint& p, QVector3D* hit) { return pickWall(p, hit); },
        [this](const QVector3D& point, QPoint* screen) { return projectToScreen(point, screen); });
    connect(m_measurements, &GlVolumeMeasurements::selectionChanged, this,
            &GlVolumeRenderWidget::measurementSelectionChanged);
    // Opaque and native: a plain child would not show above the GL surface.
    m_orientationCube = new OrientationCubeWidget(this, true);
    m_orientationCube->hide();
    connect(&m_scene, &GlVolumeScene::failed, this, &GlVolumeRenderWidget::initializationFailed);
}

GlVolumeRenderWidget::~GlVolumeRenderWidget()
{
    // The GL objects the members own are deleted with the context current; the device goes last
    // (declared first).
    m_device.makeCurrent();
    m_captureDone = nullptr; // nobody is left to hand it to
    dropFrameInFlight();
}

QString GlVolumeRenderWidget::softwareRendererName()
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

void GlVolumeRenderWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_initAttempted)
        return;
    m_initAttempted = true;
    initializeDevice();
}

void GlVolumeRenderWidget::initializeDevice()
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
    m_scene.setDeviceReady();
    scheduleFrame();
}

void GlVolumeRenderWidget::setVolume(const MprVolume* volume, double windowCenter, double windowWidth)
{
    m_scene.setVolume(volume, windowCenter, windowWidth);
}

void GlVolumeRenderWidget::setVolume(std::shared_ptr<const MprVolume> volume, double windowCenter,
                                      double windowWidth)
{
    m_scene.setVolume(std::move(volume), windowCenter, windowWidth);
}

void GlVolumeRenderWidget::setVrtPreset(const TransferFunctionPreset& preset)
{
    m_scene.setPreset(preset);
}

void GlVolumeRenderWidget::finishPendingUpload()
{
    if (m_scene.uploadWaiting())
        dropFrameInFlight(); // the rest goes up at once, after the frame in flight
    m_scene.finishPendingUpload();
}

void GlVolumeRenderWidget::setEmptySpaceSkipping(bool enabled)
{
    m_scene.emptySpace().setEnabled(enabled);
    scheduleFrame();
}
