#pragma once
// The OpenGL 3.3 volume view (the class keeps its historical name): a native child window into
// which the GPU renderers draw a maximum-intensity projection or a volume rendering, with an
// orthographic camera the user turns, zooms and pans; crops traced on the picture; and, for the
// endoscopy window, a perspective camera inside the volume with 3D distance measurements.
// Everything runs on the GUI thread, which never waits for the rasteriser on the interactive
// path: a moving frame or a band is flushed with a fence and shown once the fence signals.
// The widget never paints with QPainter. It wires its collaborators: the orbit camera and its
// pointer gestures, the crops, the camera inside the volume with its measurements (perspective()),
// the empty-space grids and the frame scheduler with its moving and banded frames.
// Every GL object is destroyed with the device's context current: the destructor makes it
// current and the device, declared first, goes last.

#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeCameraState.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeViewPreset.h"
#include "render/gpu/GpuDevice.h"
#include "render/gpu/GpuLineRenderer.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuVrtRenderer.h"
#include "vrt3d/GlVolumeCrops.h"
#include "vrt3d/GlVolumeFrameScheduler.h"
#include "vrt3d/GlVolumeOrbitCamera.h"
#include "vrt3d/GlVolumeOrbitInput.h"
#include "vrt3d/GlVolumePerspectiveView.h"
#include "vrt3d/GlVolumeScene.h"
#include "vrt3d/VolumeRotationMode.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QQuaternion>
#include <QVector3D>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class OrientationCubeWidget;
class QTimer;

class GlVolumeRenderWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxCrops = GlVolumeCrops::Max;

    explicit GlVolumeRenderWidget(QWidget* parent = nullptr);
    ~GlVolumeRenderWidget() override;

    // The name of the software rasteriser the machine's OpenGL runs on, or empty for a hardware
    // device (or no OpenGL at all). Asked once per process; creates a context of its own.
    static QString softwareRendererName();

    void setVolume(const render::MprVolume* volume, double windowCenter, double windowWidth);
    // The same for a volume shared with its window; its outside-air mask is then shared too and
    // computed off the GUI thread.
    void setVolume(std::shared_ptr<const render::MprVolume> volume, double windowCenter, double windowWidth);
    void setVrtPreset(const render::TransferFunctionPreset& preset);
    void resetView();
    void resetVrtWindow();
    void setViewPreset(render::VolumeViewPreset preset);
    void setRotationMode(GlRotationMode mode);
    void setCameraState(const render::VolumeCameraState& state);
    render::VolumeCameraState cameraState() const;
    QImage grabFrame();
    // The same picture without waiting for the rasteriser: drawn now, handed to `done` on a later
    // turn of the event loop once it is finished (a null image if the device is lost). The GUI
    // thread meanwhile does other work, a video its encoding.
    void captureFrame(std::function<void(const QImage&)> done);

    // Empty-space skipping of the volume rendering (on by default; the picture is the same
    // either way, only slower without it).
    void setEmptySpaceSkipping(bool enabled);
    bool emptySpaceSkipping() const { return m_scene.emptySpace().enabled(); }
    // The block grid the walk crosses empty space with is in place (made off the GUI thread for
    // a shared volume; until then every sample is walked).
    bool emptySpaceReady() const { return m_scene.emptySpace().rangesReady(); }
    // Frames drawn and presented so far, the smaller ones while the camera moves included.
    int framesPresented() const { return m_frames.framesPresented(); }
    // A frame is asked for, being drawn or drawn in bands, or a volume is still going up: the
    // screen may not show the last state yet.
    bool isDrawing() const
    {
        return m_frames.frameQueued() || m_frames.inFlight() || m_frames.bandedFrameRunning() || m_scene.uploading();
    }

    bool isDeviceReady() const { return m_deviceReady; }
    bool initAttempted() const { return m_initAttempted; }
    int projectionMode() const { return m_scene.projectionMode(); }
    double rollDeg() const { return m_orbit.rollDeg(); }
    OrientationCubeWidget* orientationCube() const { return m_orientationCube; }

    // Crops (orthographic camera).
    void setCropDrawingActive(bool active);
    void undoLastCrop();
    void clearCrop();
    int cropCount() const { return m_crops.count(); }
    // A crop traced on the other page of the 3D window (its mask goes up with the next frame).
    void addCrop(const render::VolumeCrop& crop);

    // The camera inside the volume (endoscopy), its wall picks and its measurements.
    GlVolumePerspectiveView& perspective() { return m_perspective; }

signals:
    void initializationFailed(const QString& errorMessage);
    void statusMessage(const QString& message);
    void cameraSettled();
    void measurementSelectionChanged(bool hasSelection);
    void navigateRequested(const QVector3D& hitMm, const QVector3D& cameraPosMm);
    void perspectiveViewChanged();
    // The user traced a crop here.
    void cropAdded(const render::VolumeCrop& crop);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QPaintEngine* paintEngine() const override { return nullptr; }

private:
    void initializeDevice();
    void finishPendingUpload();
    GlVolumeCameraBasis viewBasis() const; // of the camera in use
    bool interacting() const;
    int stepCount() const;
    void renderFrame();
    void updateOrientationCube();
    void drawVolume(); // into the current target and viewport
    // startedNs >= 0: the copy to the window goes to the rasteriser as the frame in flight.
    void drawOverlayAndPresent(qint64 startedNs = -1);
    void scheduleFrame() { m_frames.requestFrame(); }
    void dropFrameInFlight();

    GpuDevice m_device;
    GpuSliceRenderer m_sliceRenderer;
    GpuMipRenderer m_mipRenderer;
    GpuVrtRenderer m_vrtRenderer;
    GpuLineRenderer m_lineRenderer;
    GlVolumeCrops m_crops;
    GlVolumeFrameScheduler m_frames;
    GlVolumeScene m_scene;
    bool m_deviceReady = false;
    bool m_initAttempted = false;

    GlVolumeOrbitCamera m_orbit;
    GlVolumePerspectiveView m_perspective;
    GlVolumeOrbitInput m_orbitInput;
    QTimer* m_settleTimer = nullptr;
    std::function<void(const QImage&)> m_captureDone; // of a capture in flight
    OrientationCubeWidget* m_orientationCube = nullptr;
    const render::MprVolume* m_cubeVolume = nullptr; // the camera the cube shows
    QVector3D m_cubeForward;
    QVector3D m_cubeUp;
};
