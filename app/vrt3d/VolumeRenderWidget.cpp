/*
 * Shows a volume as a square picture that the mouse turns, pans, zooms and windows. Setters change
 * m_params and ask for a full picture; gestures ask for small quick ones and get a full one when
 * they end. A volume held by plain pointer is drawn on the GUI thread, a shared one on pool
 * threads whose tasks keep it alive. A generation counter marks the results that a newer request
 * has overtaken. Painting stretches the latest picture and adds the roll, texts and crop outline
 * on top.
 */
#include "vrt3d/VolumeRenderWidget.h"

#include "mpr/OrientationCubeWidget.h"
#include "render/ImageStretch.h"
#include "render/OutsideBodyMask.h"
#include "render/render.h"
#include "services/jobs.h"
#include "vrt3d/AirMaskCache.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kQuickSize = 160;
constexpr int kQuickSteps = 70;
constexpr int kFullSize = 420;
constexpr int kFullSteps = 220;
} // namespace

using namespace render;

VolumeRenderWidget::VolumeRenderWidget(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setMinimumSize(120, 120);
    m_params.rotation = QQuaternion();
    m_params.windowCenter = 0.0;
    m_params.windowWidth = 0.0;
    m_params.projection = ProjectionMode::Maximum;
    m_params.zoom = 1.0;
    m_params.compositeMode = 0;

    m_dragRerenderTimer = new QTimer(this);
    m_dragRerenderTimer->setSingleShot(true);
    // Serves volumes held by plain pointer. The moves that arrive while it runs merge into one
    // quick picture of the newest parameters, and a fullRender in between clears the flag and
    // stops the timer.
    connect(m_dragRerenderTimer, &QTimer::timeout, this, [this] {
        if (!m_rerenderPending)
            return;
        m_rerenderPending = false;
        dropPendingFull();
        quickRender();
        update();
    });
    m_settleTimer = new QTimer(this);
    m_settleTimer->setSingleShot(true);
    // The wheel has no release event, so this timer marks its end: the full picture and
    // cameraSettled come once the notches stop.
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        if (volumeValid())
            fullRender();
        else
            m_image = QImage();
        update();
        emit cameraSettled();
    });

    m_projectionCombo = new QComboBox(this);
    m_projectionCombo->addItems({QStringLiteral("MIP"), QStringLiteral("MinIP"), QStringLiteral("Среднее (Avg)")});
    m_projectionCombo->setStyleSheet(QStringLiteral("QComboBox { color: #ffd633; font-size: 11px; background: "
                                                    "rgba(0,0,0,120); border: 1px solid #555; padding: 1px 4px; }"));
    m_projectionCombo->setToolTip(QStringLiteral("Способ проекции 3D-объёма"));
    m_projectionCombo->move(8, 26);
    m_projectionCombo->resize(110, 20);
    // The index is cast straight to ProjectionMode, so the order of the items must follow the
    // enum's values. The range check also drops the -1 that Qt sends when nothing is selected.
    connect(m_projectionCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index >= 0 && index <= 2)
            setProjectionMode(ProjectionMode(index));
    });
    m_orientationCube = new OrientationCubeWidget(this, false);
    m_orientationCube->hide();
    connect(AirMaskCache::instance(), &AirMaskCache::maskReady, this, &VolumeRenderWidget::onMaskReady);
}

// The cache serves the whole program, so this may be about another view's volume. It is also
// ignored when the preset no longer wants a mask or one is already here. Otherwise it starts the
// full picture that fullRender had held back for the mask.
void VolumeRenderWidget::onMaskReady(const MprVolume* volume)
{
    if (volume != m_volume || !m_shared || m_sharedMask || !m_params.preset.masksOutsideAir)
        return;
    m_sharedMask = AirMaskCache::instance()->ready(volume);
    m_maskVolume = m_sharedMask ? volume : nullptr;
    if (!m_sharedMask)
        return;
    m_params.outsideMask = m_sharedMask.get();
    fullRender();
    update();
}

VolumeRenderWidget::VolumeRenderWidget(std::shared_ptr<const MprVolume> volume, double windowCenter,
                                       double windowWidth, QWidget* parent)
    : VolumeRenderWidget(parent)
{
    setVolume(std::move(volume), windowCenter, windowWidth);
    resetView();
}

VolumeRenderWidget::~VolumeRenderWidget() = default;

bool VolumeRenderWidget::volumeValid() const { return m_volume && m_volume->isValid(); }

// The widget does not own this volume: the caller must keep it alive until another one is set or
// the widget is gone. The picture is finished before the call returns.
void VolumeRenderWidget::setVolume(const MprVolume* volume, double windowCenter, double windowWidth)
{
    m_shared.reset();
    m_sharedMask.reset();
    m_volume = volume;
    // Forgetting the mask's owner forces a new mask even if the new volume happens to sit at the
    // address of the old one.
    m_maskVolume = nullptr;
    updateOutsideBodyMask();
    m_params.windowCenter = windowCenter;
    m_params.windowWidth = std::max(windowWidth, 1.0);
    fullRender();
    update();
}

void VolumeRenderWidget::setVolume(std::shared_ptr<const MprVolume> volume, double windowCenter, double windowWidth)
{
    // The plain pointer is taken before the move, which leaves the argument empty. m_volume is set
    // for both kinds of volume; m_shared tells them apart.
    m_volume = volume.get();
    m_shared = std::move(volume);
    m_sharedMask.reset();
    m_maskVolume = nullptr;
    updateOutsideBodyMask();
    m_params.windowCenter = windowCenter;
    m_params.windowWidth = std::max(windowWidth, 1.0);
    fullRender();
    update();
}

// Points m_params at the mask that fits the preset and the volume, or at nothing. A shared volume
// takes its mask from the cache, which may not have it yet; for a plain pointer it is computed
// here, blocking under a wait cursor. A preset without masking clears the pointer but keeps the
// mask, so switching back costs nothing.
void VolumeRenderWidget::updateOutsideBodyMask()
{
    m_params.outsideMask = nullptr;
    if (!m_params.preset.masksOutsideAir || !volumeValid())
        return;
    if (m_shared) {
        if (!m_sharedMask || m_maskVolume != m_volume) {
            m_sharedMask = AirMaskCache::instance()->request(m_shared);
            m_maskVolume = m_sharedMask ? m_volume : nullptr;
            // Without it the picture is drawn unmasked until the mask arrives (onMaskReady).
        }
        m_params.outsideMask = m_sharedMask.get();
        return;
    }
    if (m_maskVolume != m_volume) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_ownMask = computeOutsideBodyMask(*m_volume, 3.0);
        QApplication::restoreOverrideCursor();
        m_maskVolume = m_volume;
    }
    m_params.outsideMask = &m_ownMask;
}

// The common end of the setters. It cancels any waiting drag picture and raises the generation, so
// that results still under way cannot replace what is asked for now. Without a valid volume the
// view goes empty.
void VolumeRenderWidget::fullRender()
{
    m_dragRerenderTimer->stop();
    m_rerenderPending = false;
    ++m_renderGeneration;
    if (!volumeValid()) {
        m_image = QImage();
        m_fullPending = false;
        return;
    }
    // Nothing here could keep a plain-pointer volume alive for a pool task, so it is drawn at once
    // and pictureReady leaves before the return.
    if (!m_shared) {
        VolumeRenderParams p = m_params;
        p.imageSize = kFullSize;
        p.steps = kFullSteps;
        p.highQuality = true;
        m_image = VolumeRenderer::render(*m_volume, p);
        m_fullPending = false;
        emit pictureReady();
        return;
    }
    // Off the GUI thread, once per turn of the event loop however many setters asked for it.
    m_fullPending = true;
    if (m_params.preset.masksOutsideAir && !m_sharedMask) {
        // The full picture waits for the mask (onMaskReady) instead of competing with it for the
        // cores; a quick unmasked one shows meanwhile.
        requestDragRerender();
        return;
    }
    if (!m_fullQueued) {
        m_fullQueued = true;
        QMetaObject::invokeMethod(this, &VolumeRenderWidget::startFullRender, Qt::QueuedConnection);
    }
    // Something on screen soon, drawn on the pool as well: even the small picture reads a large
    // volume for longer than the GUI thread may stop, and the first one of a volume makes its
    // block ranges, a pass over every voxel.
    if (m_image.isNull() && !m_quickRunning)
        startQuickRender(true);
}

// Reached from the queued call or from a stop-gap's landing. Between the request and this moment a
// gesture may have dropped the full picture or the volume may have changed, so the conditions are
// checked again.
void VolumeRenderWidget::startFullRender()
{
    m_fullQueued = false;
    if (!m_fullPending || !volumeValid() || !m_shared)
        return;
    // A stop-gap on its way goes first (its landing starts this one): the first picture of a
    // volume makes the block ranges, which this one would otherwise make a second time beside it.
    if (m_stopgapRunning)
        return;
    VolumeRenderParams p = m_params;
    p.imageSize = kFullSize;
    p.steps = kFullSteps;
    p.highQuality = true;
    // The task holds the volume and the mask; a newer request makes its result stale.
    const quint64 generation = m_renderGeneration;
    // The smooth stretch to the view's size is made on the pool too, so that painting the
    // settled picture is a plain copy.
    const int side = std::min(width(), height());
    // The first function works on its captures alone, since the widget may change or be resized
    // while it runs. The widget's members are touched in the second one. p holds the mask as a
    // plain pointer, which is why the shared mask is captured beside it.
    jobs::run(
        this,
        [volume = m_shared, mask = m_sharedMask, p, side]() {
            const QImage image = VolumeRenderer::render(*volume, p);
            QImage scaled;
            if (side > 0 && !image.isNull())
                scaled = render::stretchSmooth(image, side);
            return qMakePair(image, scaled);
        },
        [this, generation](const QPair<QImage, QImage>& result) {
            if (generation != m_renderGeneration)
                return;
            m_image = result.first;
            m_scaled = result.second;
            // The key ties the stretched copy to this very picture. Once a quick picture replaces
            // m_image the keys differ, and paintEvent leaves the copy aside.
            m_scaledKey = m_image.cacheKey();
            m_fullPending = false;
            update();
            emit pictureReady();
        });
}

void VolumeRenderWidget::quickRender()
{
    if (!volumeValid()) {
        m_image = QImage();
        return;
    }
    VolumeRenderParams p = m_params;
    p.imageSize = kQuickSize;
    p.steps = kQuickSteps;
    p.highQuality = false;
    // Drawn here on the GUI thread so that something shows at once (a volume held by pointer; a
    // shared one's quick pictures are drawn on the pool): small enough (160², 70 steps) to need
    // no helpers, and the GUI thread must not wait on any.
    const render::SerialScope serial;
    m_image = VolumeRenderer::render(*m_volume, p);
}

// Both lines are needed: the new generation discards a full picture already being drawn, and the
// cleared flag stops one that is queued but not started. Nothing is asked for in its place, so
// whoever calls this must see to a fullRender when the gesture ends.
void VolumeRenderWidget::dropPendingFull()
{
    ++m_renderGeneration;
    m_fullPending = false;
}

void VolumeRenderWidget::requestDragRerender()
{
    m_rerenderPending = true;
    if (m_shared) {
        // On the pool, one at a time: when one lands, the newest camera goes next.
        if (!m_quickRunning)
            startQuickRender();
        return;
    }
    // A running timer is left alone rather than restarted; otherwise steady mouse movement would
    // push the picture back again and again. At 16 ms this allows about 60 pictures a second.
    if (!m_dragRerenderTimer->isActive())
        m_dragRerenderTimer->start(16);
}

// Draws one small picture on the pool. With stopgap set it fills an empty view while the full
// picture is still wanted; without it, it follows a gesture and replaces the full one.
void VolumeRenderWidget::startQuickRender(bool stopgap)
{
    m_rerenderPending = false;
    if (!volumeValid())
        return;
    const bool moving = m_rotating || m_panning || m_windowing;
    // Comes before the generation is copied below; the other way round this picture would be stale
    // from the start.
    if (moving && !stopgap)
        dropPendingFull();
    VolumeRenderParams p = m_params;
    p.imageSize = kQuickSize;
    p.steps = kQuickSteps;
    p.highQuality = false;
    m_quickRunning = true;
    m_stopgapRunning = stopgap;
    const quint64 generation = m_renderGeneration;
    // On landing the flags are cleared first, then the picture is shown if it still counts, then
    // waiting work goes on: another quick one if the camera has moved, and the full one that had
    // stepped aside for a stop-gap. If its queued call is still to come, that call does the work.
    jobs::run(
        this, [volume = m_shared, mask = m_sharedMask, p]() { return VolumeRenderer::render(*volume, p); },
        [this, generation, stopgap](const QImage& image) {
            m_quickRunning = false;
            m_stopgapRunning = false;
            // A full picture asked for since then (the drag ended) wins over this one; a stop-gap
            // shows only while the view has nothing else.
            if (stopgap ? m_image.isNull() : generation == m_renderGeneration) {
                m_image = image;
                update();
            }
            if (m_rerenderPending)
                startQuickRender();
            if (stopgap && m_fullPending && !m_fullQueued)
                startFullRender();
        });
}

// Switches from the preset's rendering to a projection. The preset itself stays in m_params.
void VolumeRenderWidget::setProjectionMode(ProjectionMode mode)
{
    m_params.compositeMode = 0;
    m_params.projection = mode;
    fullRender();
    update();
}

void VolumeRenderWidget::setVrtPreset(const TransferFunctionPreset& preset)
{
    m_params.compositeMode = 1;
    m_params.preset = preset;
    // Reads the preset just stored and must run before fullRender, which decides by the mask
    // whether to start or to wait.
    updateOutsideBodyMask();
    fullRender();
    update();
}

void VolumeRenderWidget::resetView()
{
    m_params.rotation = volumecamera::orientationFromAngles(25, 15);
    // Zoom scales the visible half extent, as commitCropOutline computes it: 0.6 shows 60 percent
    // of the volume's radius, so smaller numbers magnify.
    m_params.zoom = 0.6;
    m_params.panX = m_params.panY = 0.0;
    m_rollDeg = 0.0;
    fullRender();
    update();
}

void VolumeRenderWidget::setViewPreset(VolumeViewPreset preset)
{
    viewPresetRotation(int(preset), &m_params.rotation);
    m_params.zoom = 0.6;
    m_params.panX = m_params.panY = 0.0;
    m_rollDeg = 0.0;
    fullRender();
    update();
}

// The roll is applied in painting and not in rendering, so clearing it needs a repaint and no new
// picture.
void VolumeRenderWidget::setRotationMode(VolumeRotationMode mode)
{
    m_rotationMode = mode;
    m_rollDeg = 0.0;
    update();
}

VolumeCameraState VolumeRenderWidget::cameraState() const
{
    return {m_params.rotation, m_params.zoom, m_params.panX, m_params.panY};
}

// Sends no cameraSettled, so a listener of that signal can copy the camera to another view without
// being answered by an echo. The in-plane roll is not part of the state and stays as it is.
void VolumeRenderWidget::setCameraState(const VolumeCameraState& state)
{
    m_params.rotation = state.rotation;
    m_params.zoom = state.zoom;
    m_params.panX = state.panX;
    m_params.panY = state.panY;
    fullRender();
    update();
}

// Turning the mode on or off discards an outline that is half drawn.
void VolumeRenderWidget::setCropDrawingActive(bool active)
{
    m_cropDrawingActive = active;
    m_cropOutline.clear();
    m_outlineInProgress = false;
    update();
}

void VolumeRenderWidget::undoLastCrop()
{
    if (m_params.crops.isEmpty())
        return;
    m_params.crops.removeLast();
    fullRender();
    update();
}

void VolumeRenderWidget::clearCrop()
{
    if (m_params.crops.isEmpty())
        return;
    m_params.crops.clear();
    fullRender();
    update();
}

// A crop beyond the limit or without a mask is ignored in silence. No signal is sent from here, so
// crops can be passed between views without a loop.
void VolumeRenderWidget::addCrop(const VolumeCrop& crop)
{
    if (cropCount() >= MaxCrops || crop.mask.isNull())
        return;
    m_params.crops.append(crop);
    fullRender();
    update();
}

// Turns the drawn outline into a crop. The outline is copied and cleared first, so each early
// return leaves the view ready for a new one. Fewer than three points enclose no area and are
// dropped.
void VolumeRenderWidget::commitCropOutline()
{
    const QList<QPoint> outline = m_cropOutline;
    m_cropOutline.clear();
    m_outlineInProgress = false;
    const int side = std::min(width(), height());
    if (outline.size() < 3 || !volumeValid() || side < 1) {
        update();
        return;
    }
    if (cropCount() >= MaxCrops) {
        emit statusMessage(QStringLiteral("Достигнут предел одновременных обрезок (%1) — сначала уберите одну кнопкой "
                                          "«Убрать обрезку».")
                               .arg(MaxCrops));
        update();
        return;
    }
    // The mask covers the rendered picture's square; the picture on screen is turned by the
    // in-plane roll, so the outline is turned back onto it.
    QTransform back;
    if (m_rotationMode == InPlaneRotation && std::abs(m_rollDeg) > 1e-6)
        back.rotate(-m_rollDeg);
    // Moves points from widget coordinates to the centred square. In a 600×400 view the side is
    // 400, and (300, 100) lies at (0, -100) from the centre, so it lands at (200, 100) in the
    // mask; with a roll of 90 degrees it is turned back to (100, 200).
    const QPointF centre(width() / 2.0, height() / 2.0), half(side / 2.0, side / 2.0);
    QPolygonF polygon;
    for (const QPoint& p : outline)
        polygon << back.map(QPointF(p) - centre) + half;
    const QImage mask = VolumeCrop::maskFromOutline(polygon, side);
    // The crop records the axes, extent and pan it was drawn under, because it stays in m_params
    // while the camera moves on.
    const VolumeCameraBasis b = volumecamera::basis(m_params.rotation);
    VolumeCrop crop;
    crop.forward = b.forward;
    crop.right = b.right;
    crop.up = b.up;
    crop.halfExtentMm = std::max(m_params.zoom, 0.1)
        * volumecamera::volumeRadiusMm(m_volume->width, m_volume->height, m_volume->depth, m_volume->spacingX,
                                       m_volume->spacingY, m_volume->spacingZ);
    crop.panU = m_params.panX;
    crop.panV = m_params.panY;
    crop.mask = mask;
    addCrop(crop);
    emit cropAdded(crop);
}

void VolumeRenderWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Drawing a crop takes the left button before rotation does; panning and windowing stay
    // available on the other buttons.
    if (event->button() == Qt::LeftButton && m_cropDrawingActive) {
        m_outlineInProgress = true;
        m_cropOutline = {pos};
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_rotating = true;
        m_lastMousePos = pos;
        if (m_rotationMode == FreeRotation)
            m_lastArcballVector = volumecamera::arcballVector(pos, width(), height());
    } else if (event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastMousePos = pos;
    } else if (event->button() == Qt::RightButton) {
        m_windowing = true;
        m_lastMousePos = pos;
    }
}

// An outline in progress takes the move first. Otherwise each step is relative to the previous
// event, so the last position, or the arcball vector in free rotation, has to be refreshed after
// use.
void VolumeRenderWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_outlineInProgress) {
        m_cropOutline.append(pos);
        update();
        return;
    }
    const QPoint d = pos - m_lastMousePos;
    if (m_rotating) {
        if (m_rotationMode == FreeRotation) {
            const QVector3D b = volumecamera::arcballVector(pos, width(), height());
            m_params.rotation = volumecamera::arcballStep(m_params.rotation, m_lastArcballVector, b, +1.0);
            m_lastArcballVector = b;
            requestDragRerender();
        } else {
            // Adds the angle swept around the view's centre since the last event. No picture is
            // rendered for it, as paintEvent turns the one it has.
            m_rollDeg += volumecamera::wrappedAngleDifference(volumecamera::angleFromCenter(pos, width(), height()),
                                                              volumecamera::angleFromCenter(m_lastMousePos, width(),
                                                                                            height()));
            m_lastMousePos = pos;
            update();
        }
    } else if (m_panning) {
        // Moving 10 pixels right lowers panX by 6. The signs differ because screen y grows
        // downwards.
        m_params.panX -= 0.6 * d.x();
        m_params.panY += 0.6 * d.y();
        m_lastMousePos = pos;
        requestDragRerender();
    } else if (m_windowing) {
        // Three units per pixel: 20 pixels to the right widen the window by 60, and the width
        // never falls below 1. Vertical movement shifts the centre.
        m_params.windowWidth = std::max(m_params.windowWidth + 3.0 * d.x(), 1.0);
        m_params.windowCenter += 3.0 * d.y();
        m_lastMousePos = pos;
        requestDragRerender();
    }
}

void VolumeRenderWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_outlineInProgress) {
        commitCropOutline();
        return;
    }
    if (event->button() == Qt::LeftButton && m_rotating) {
        // The flag is cleared before fullRender, because paintEvent and startQuickRender read it
        // to tell whether the view is still moving. An in-plane turn needs no new picture and
        // sends no cameraSettled.
        m_rotating = false;
        if (m_rotationMode == FreeRotation) {
            fullRender();
            update();
            emit cameraSettled();
        }
    } else if (event->button() == Qt::MiddleButton && m_panning) {
        m_panning = false;
        fullRender();
        update();
        emit cameraSettled();
    } else if (event->button() == Qt::RightButton && m_windowing) {
        // The window is not part of the camera, so this gesture ends without cameraSettled.
        m_windowing = false;
        fullRender();
        update();
    }
}

void VolumeRenderWidget::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }

void VolumeRenderWidget::wheelEvent(QWheelEvent* event)
{
    const double factor = event->angleDelta().y() > 0 ? 0.9 : 1.1;
    // A notch up multiplies by 0.9 and magnifies: from 0.6 to 0.54, then on until the seventh
    // notch, which would give 0.287 and is held at 0.3.
    m_params.zoom = std::clamp(m_params.zoom * factor, 0.3, 2.5);
    // Needed here because no button flag is set during a wheel turn, so startQuickRender would not
    // drop the full picture by itself.
    dropPendingFull();
    if (m_shared)
        requestDragRerender(); // on the pool, as while dragging
    else
        quickRender();
    update();
    // Each notch starts the 250 ms again, so a series of them ends in one full picture.
    m_settleTimer->start(250);
}

void VolumeRenderWidget::updateOrientationCube()
{
    const bool visible = volumeValid() && !m_image.isNull();
    const double roll = m_rotationMode == InPlaneRotation ? -m_rollDeg : 0.0;
    // Only a changed camera turns the cube: its repaint would repaint this view, which is painting.
    if (volumeValid() && (m_cubeVolume != m_volume || m_cubeRotation != m_params.rotation || m_cubeRoll != roll)) {
        // The picture is turned by the roll in 2D, so the cube turns the other way round its axes.
        const VolumeCameraBasis b = volumecamera::basis(m_params.rotation, roll);
        m_orientationCube->setViewAxes(*m_volume, b.right, b.up, -b.forward);
        m_orientationCube->placeInCorner(true, 8);
        m_cubeVolume = m_volume;
        m_cubeRotation = m_params.rotation;
        m_cubeRoll = roll;
    }
    // Equal values mean the cube's state is the opposite of what is wanted, so setVisible is
    // called for a real change and not on each paint.
    if (m_orientationCube->isHidden() == visible)
        m_orientationCube->setVisible(visible);
}

void VolumeRenderWidget::paintEvent(QPaintEvent*)
{
    updateOrientationCube();
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 20, 20));
    if (m_image.isNull()) {
        p.setPen(QColor(140, 140, 140));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("3D — нет объёма\n(постройте MPR из серии)"));
        return;
    }
    // Quick pictures while the camera moves are stretched without smoothing: at full screen the
    // smoothing costs more than the picture itself.
    const bool moving = m_rotating || m_panning || m_windowing || m_settleTimer->isActive();
    p.setRenderHint(QPainter::SmoothPixmapTransform, !moving);
    const int s = std::min(width(), height());
    // The picture is square and sits in the middle of the widget; commitCropOutline relies on the
    // same geometry.
    const QRect target((width() - s) / 2, (height() - s) / 2, s, s);
    if (m_rotationMode == InPlaneRotation && std::abs(m_rollDeg) > 1e-6) {
        // Turning enlarges the image to its bounding box: 420 pixels at 45 degrees become about
        // 594. Cutting 87 from each side leaves the middle 420, so the scale on screen stays the
        // same during a roll.
        const QImage turned = m_image.transformed(QTransform().rotate(m_rollDeg), Qt::SmoothTransformation);
        const QRect middle((turned.width() - m_image.width()) / 2, (turned.height() - m_image.height()) / 2,
                           m_image.width(), m_image.height());
        p.drawImage(target, turned, middle);
    } else if (!moving && m_scaledKey == m_image.cacheKey() && m_scaled.size() == target.size()) {
        // The copy from the pool already has the target's size, so it goes out unscaled. After a
        // resize the sizes differ and the last branch stretches the picture instead.
        p.drawImage(target.topLeft(), m_scaled);
    } else {
        p.drawImage(target, m_image);
    }
    p.setPen(QColor(255, 214, 51));
    QString title;
    if (m_params.compositeMode == 1)
        title = QStringLiteral("3D VRT: %1").arg(m_params.preset.name);
    else
        title = QStringLiteral("3D (%1)")
                    .arg(m_params.projection == ProjectionMode::Maximum   ? QStringLiteral("MIP")
                         : m_params.projection == ProjectionMode::Minimum ? QStringLiteral("MinIP")
                                                                          : QStringLiteral("AvgIP"));
    p.drawText(QPoint(8, 18), title);
    QFont f = p.font();
    f.setPointSize(8);
    p.setFont(f);
    p.setPen(QColor(150, 150, 150));
    const QString mode = m_rotationMode == InPlaneRotation ? QStringLiteral("ЛКМ — поворот в плоскости")
                                                           : QStringLiteral("ЛКМ — свободный поворот");
    p.drawText(QRect(8, height() - 20, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("%1 · СКМ — перемещение · колесо — масштаб · ПКМ — яркость").arg(mode));
    // One point makes no line, so the outline appears from the second one on. It stays in widget
    // coordinates, where it was drawn, whatever the roll.
    if (m_outlineInProgress && m_cropOutline.size() >= 2) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 214, 51), 1.5));
        p.drawPolyline(QPolygon(m_cropOutline));
    }
}

// No new picture is asked for: painting stretches the present one to the new square until
// something else calls for a full render.
void VolumeRenderWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_orientationCube)
        m_orientationCube->placeInCorner(true, 8);
}
