/*
 * Sets up the OpenGL volume widget and routes calls and Qt events to the objects that do the work.
 * The constructor wires them with callbacks, which end in a frame request to the scheduler or in a
 * signal of the widget. GL itself starts at the first show, because it needs the native window;
 * until then the device counts as not ready. Pointer events go to the camera inside the volume
 * while that one is enabled, otherwise to the orbit input. Setters change the state of a
 * collaborator first and then ask for a frame, which is drawn later from the newest state.
 */
#include "vrt3d/GlVolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace render;

// The callbacks capture this and read the members when they are called, not here. That is why they
// may name m_settleTimer, which is created only in the body below.
GlVolumeRenderWidget::GlVolumeRenderWidget(QWidget* parent)
    : QWidget(parent),
      m_frames(m_device, {[this] {
                               if (isVisible())
                                   renderFrame();
                           },
                           [this] { dropFrameInFlight(); }, [this] { drawVolume(); },
                           [this](qint64 startedNs) { drawOverlayAndPresent(startedNs); },
                           [this] { return interacting() || m_perspective.camera().lookMoving(); },
                           [this] { return m_deviceReady; }}),
      m_scene(m_device, m_frames),
      m_perspective(this, m_scene, {[this] { scheduleFrame(); }, [this] { m_settleTimer->start(150); }}),
      m_orbitInput(this, m_orbit, m_crops, m_scene,
                   {[this] { scheduleFrame(); }, [this] { m_settleTimer->start(150); },
                    [this] { emit cameraSettled(); },
                    [this](const VolumeCrop& crop) {
                        // addCrop() emits nothing, so the signal is sent only for a crop traced
                        // here. A crop handed in from outside through addCrop() is therefore not
                        // reported back to its sender.
                        addCrop(crop);
                        emit cropAdded(crop);
                    },
                    [this](const QString& message) { emit statusMessage(message); }})
{
    setMinimumSize(120, 120);
    setMouseTracking(true);
    // Together with paintEngine() returning null, these attributes keep Qt from painting or
    // erasing the surface that GL draws on.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The native window exists from here on; GL needs its surface type before it is created.
    if (QWindow* w = windowHandle())
        w->setSurfaceType(QSurface::OpenGLSurface);
    // Each start(150) begins the wait anew, so the timeout comes 150 ms after the last wheel step
    // or pose. While the timer runs, interacting() is true and frames take fewer steps; at the
    // timeout it is inactive again, and the frame asked for there is drawn in full.
    m_settleTimer = new QTimer(this);
    m_settleTimer->setSingleShot(true);
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        emit cameraSettled();
        scheduleFrame();
    });
    connect(&m_perspective, &GlVolumePerspectiveView::measurementSelectionChanged, this,
            &GlVolumeRenderWidget::measurementSelectionChanged);
    connect(&m_perspective, &GlVolumePerspectiveView::navigateRequested, this,
            &GlVolumeRenderWidget::navigateRequested);
    connect(&m_perspective, &GlVolumePerspectiveView::perspectiveViewChanged, this,
            &GlVolumeRenderWidget::perspectiveViewChanged);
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
    // Must be cleared before the drop: dropFrameInFlight() would otherwise queue another
    // grabFrame() for the waiting capture.
    m_captureDone = nullptr; // nobody is left to hand it to
    dropFrameInFlight();
}

QString GlVolumeRenderWidget::softwareRendererName()
{
    static bool asked = false;
    static QString name;
    if (asked)
        return name;
    // Set before the attempt, so a failure is remembered as well: without a usable context the
    // empty name is returned from then on and no second context is tried.
    asked = true;
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface))
        return name;
    // glGetString() may return null, which gives an empty name and so counts as no software
    // rasteriser. The text is copied into a QString while the context is still current.
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    // Only the comparison is in lower case; the caller gets the driver's own spelling. A renderer
    // string such as "llvmpipe (LLVM)" matches the first test and is returned whole.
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
    // Set before the attempt and never taken back, so a failed start is reported once and not
    // repeated each time the widget is shown again.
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
    // The chain stops at the first renderer that fails, so the error text belongs to that one.
    // m_deviceReady goes back to false because frames, captures and resizes test it before they
    // touch the device.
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

// Used before a capture, which has to show the volume last set. A capture already waiting on the
// dropped frame is not lost, since dropFrameInFlight() queues it again.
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

// Resets the orbit camera and the volume rendering window; the camera inside the volume and the
// crops stay as they are.
void GlVolumeRenderWidget::resetView()
{
    m_orbit.reset();
    resetVrtWindow();
    scheduleFrame();
}

void GlVolumeRenderWidget::resetVrtWindow()
{
    m_scene.resetVrtWindow();
}

void GlVolumeRenderWidget::setViewPreset(VolumeViewPreset preset)
{
    m_orbit.setViewPreset(preset);
    scheduleFrame();
}

void GlVolumeRenderWidget::setRotationMode(GlRotationMode mode)
{
    m_orbit.setRotationMode(mode);
    scheduleFrame();
}

void GlVolumeRenderWidget::setCameraState(const VolumeCameraState& state)
{
    m_orbit.setState(state);
    scheduleFrame();
}

VolumeCameraState GlVolumeRenderWidget::cameraState() const { return m_orbit.state(); }

void GlVolumeRenderWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_orientationCube->placeInCorner(true, 8);
    m_perspective.refreshPerspectiveMeasurements();
    // Before the device is ready there is nothing to resize: initializeDevice() reads the widget's
    // size itself.
    if (m_deviceReady) {
        m_device.resize(width(), height());
        scheduleFrame();
    }
}

void GlVolumeRenderWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_perspective.camera().enabled())
        m_perspective.mousePress(event->button(), event->modifiers(), pos);
    else
        m_orbitInput.press(event->button(), event->modifiers(), pos);
}

void GlVolumeRenderWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_perspective.camera().enabled())
        m_perspective.mouseMove(pos);
    else
        m_orbitInput.move(pos);
}

void GlVolumeRenderWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_perspective.camera().enabled())
        m_perspective.mouseRelease(event->button(), event->position().toPoint());
    else
        m_orbitInput.release(event->button());
}

void GlVolumeRenderWidget::wheelEvent(QWheelEvent* event)
{
    if (m_perspective.camera().enabled())
        m_perspective.wheel(event->angleDelta().y());
    else
        m_orbitInput.wheel(event->angleDelta().y());
}

// ---- Crops --------------------------------------------------------------------------------------

void GlVolumeRenderWidget::setCropDrawingActive(bool active)
{
    m_crops.setDrawingActive(active);
}

void GlVolumeRenderWidget::undoLastCrop()
{
    if (m_crops.undoLast())
        scheduleFrame();
}

void GlVolumeRenderWidget::clearCrop()
{
    // GL objects can be deleted only with their context current, and this call may come from
    // outside any frame.
    m_device.makeCurrent();
    m_crops.clear();
    scheduleFrame();
}

// Asks for a frame only if the crop was taken, and emits no signal in either case.
void GlVolumeRenderWidget::addCrop(const VolumeCrop& crop)
{
    if (m_crops.add(crop))
        scheduleFrame();
}
