#pragma once
// The OpenGL 3.3 volume view (the class keeps its historical name): a native child window into
// which the GPU renderers draw a maximum-intensity projection or a volume rendering, with an
// orthographic camera the user turns, zooms and pans; crops traced on the picture; and, for the
// endoscopy window, a perspective camera inside the volume with 3D distance measurements.
// Everything runs on the GUI thread, which never waits for the rasteriser on the interactive
// path: a moving frame or a band is flushed with a fence and shown once the fence signals.
// The widget never paints with QPainter.

#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeCameraState.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeViewPreset.h"
#include "render/gpu/GpuDevice.h"
#include "render/gpu/GpuEmptySpace.h"
#include "render/gpu/GpuLineRenderer.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/GpuVrtRenderer.h"
#include "vrt3d/VolumeRotationMode.h"

#include <QElapsedTimer>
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
class QLabel;
class QTimer;

class D3DVolumeRenderWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxCrops = 6;

    struct Measurement {
        QPoint screenA;
        QPoint screenB;
        QVector3D a;
        QVector3D b;
        bool visible = true;
        QLabel* label = nullptr;
    };

    explicit D3DVolumeRenderWidget(QWidget* parent = nullptr);
    ~D3DVolumeRenderWidget() override;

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
    void setRotationMode(D3DRotationMode mode);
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
    bool emptySpaceSkipping() const { return m_emptySpaceSkipping; }
    // The block grid the walk crosses empty space with is in place (made off the GUI thread for
    // a shared volume; until then every sample is walked).
    bool emptySpaceReady() const { return m_blockRanges != nullptr; }
    // Frames drawn and presented so far, the smaller ones while the camera moves included.
    int framesPresented() const { return m_framesPresented; }
    // A frame is asked for, being drawn or drawn in bands, or a volume is still going up: the
    // screen may not show the last state yet.
    bool isDrawing() const { return m_frameQueued || m_frameFence || m_bandRow >= 0 || m_incomingVolume; }

    bool isDeviceReady() const { return m_deviceReady; }
    bool initAttempted() const { return m_initAttempted; }
    int projectionMode() const { return m_projectionMode; }
    double rollDeg() const { return m_rollDeg; }
    OrientationCubeWidget* orientationCube() const { return m_orientationCube; }

    // Crops (orthographic camera).
    void setCropDrawingActive(bool active);
    void undoLastCrop();
    void clearCrop();
    int cropCount() const { return m_cropCount; }
    // A crop traced on the other page of the 3D window (its mask goes up with the next frame).
    void addCrop(const render::VolumeCrop& crop);

    // Perspective camera (endoscopy).
    void setPerspectiveCamera(bool enabled, const QVector3D& positionMm, const QVector3D& forward,
                              const QVector3D& up, float fovDeg);
    void updatePerspectivePose(const QVector3D& positionMm, const QVector3D& forward, const QVector3D& up);
    void resetPerspectiveLook();
    void lookAt(const QVector3D& targetMm);
    void setSurfaceRendering(bool enabled, float isoHu, float lightRangeMm);
    QVector3D perspectiveViewDirection() const;
    QVector3D cameraPosMm() const { return m_cameraPosMm; }
    QList<QVector3D> sampleVisibleSurface(int n, float maxDistanceMm) const;
    float fovDeg() const { return m_fovDeg; }
    float lookYawDeg() const { return m_lookYawDeg; }
    float lookPitchDeg() const { return m_lookPitchDeg; }

    // Measurements (perspective camera).
    void setMeasurementModeActive(bool active);
    void deleteSelectedMeasurement();
    double selectedMeasurementLengthMm() const;
    const QList<Measurement>& measurements() const { return m_measurements; }

    // A ray from origin into the volume until the wall (perspective surface mode) or until the
    // preset's accumulated opacity reaches 0.5; maxDistanceMm <= 0 takes 2.5 radii (at least 10).
    bool rayMarchToSurface(const QVector3D& origin, const QVector3D& direction, QVector3D* hit,
                           float maxDistanceMm) const;
    QVector3D perspectiveRayDirectionForPixel(const QPoint& p) const;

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
    struct CropSlot {
        QVector3D direction;
        QVector3D right;
        QVector3D up;
        float halfExtentMm = 0;
        float panU = 0;
        float panV = 0;
        GpuTexture mask;
        QImage pendingMask; // not uploaded yet
    };
    struct Basis {
        QVector3D forward;
        QVector3D right;
        QVector3D up;
    };

    void initializeDevice();
    void uploadPendingVolume();
    // A volume goes up in slabs of slices, one slab per turn of the event loop
    // (D3DVolumeSlabUpload.cpp). One of the shown grid is written into the shown texture, whose
    // memory is already in place, and the last picture stays until it is complete.
    void queueNextSlab(quint64 generation);
    void uploadNextSlab(quint64 generation);
    void finishPendingUpload();
    void takeGeometry(const render::MprVolume* volume);
    void applyPreset(const render::TransferFunctionPreset& preset);
    bool uploadTransferFunction(const render::TransferFunctionPreset& preset);
    void updateOutsideBodyMask();
    void onMaskReady(const render::MprVolume* volume);
    void uploadMaskBytes(const std::vector<std::uint8_t>& mask);
    Basis cameraBasis() const;
    Basis perspectiveBasis() const;
    bool interacting() const;
    int stepCount() const;
    void renderFrame();
    void updateOrientationCube();
    void drawVolume(); // into the current target and viewport
    // startedNs >= 0: the copy to the window goes to the rasteriser as the frame in flight.
    void drawOverlayAndPresent(qint64 startedNs = -1);
    void scheduleFrame();
    // Full frames drawn a band of rows per turn of the event loop (D3DVolumeBandedFrame.cpp).
    bool startBandedFrame();
    void drawNextBand(quint64 generation);
    void finishBand(quint64 generation, int rows, qint64 ms);
    // The device made current for the next band; null (and the bands given up) when the device
    // is gone or was resized since the bands began.
    QOpenGLFunctions_3_3_Core* bandContext();
    void cancelBandedFrame();
    void releaseBandTarget();
    // Moving frames (D3DVolumeMovingFrame.cpp): drawn smaller, in strips that the rasteriser's
    // threads share, and stretched onto the square.
    bool ensureDragTarget();
    bool drawReducedFrame();
    void endReducedFrame();
    void warmMovingFramePath();
    void releaseDragTarget();
    void adaptDragScale(bool reduced, qint64 ms);
    // One frame or band at a time is with the rasteriser (D3DVolumeFrameFence.cpp): it is
    // flushed, fenced and polled from a timer; `done` runs on the GUI thread once it is drawn,
    // with the time since startedNs (on m_frameClock). Requests meanwhile are folded into one later frame.
    void submitToRasteriser(qint64 startedNs, std::function<void(qint64 ms)> done);
    void pollRasteriser();
    void dropFrameInFlight();
    bool frameInFlight() const { return m_frameFence != nullptr; }
    void presentReducedFrame(qint64 ms);
    void commitCropPolygon();
    void uploadPendingCrops(); // with the device current
    // The block grid of the shown volume and preset for the volume renderer; its value ranges
    // are made once per volume (off the GUI thread for a shared one).
    void updateBlockOccupancy();
    void requestBlockRanges();
    bool surfaceGridReady(); // binds nothing; uploads the surface's grid once it is made
    // Perspective and measurements (D3DVolumePerspective.cpp).
    bool perspectiveMousePress(QMouseEvent* event);
    bool perspectiveMouseMove(QMouseEvent* event);
    bool perspectiveMouseRelease(QMouseEvent* event);
    int hitTestMeasurements(const QPointF& point, bool* onHandle, int* endpoint) const;
    void updateMeasurementLabel(Measurement& m);
    void refreshMeasurementLabelStyles();
    bool projectToScreen(const QVector3D& point, QPoint* screen) const;
    void refreshPerspectiveMeasurements();
    QList<QList<QPoint>> overlayLines() const;

    GpuDevice m_device;
    GpuVolumeTexture m_volumeTexture;
    GpuVolumeTexture m_outsideBodyMaskTexture;
    GpuTexture m_transferFunctionTexture;
    GpuSliceRenderer m_sliceRenderer;
    GpuMipRenderer m_mipRenderer;
    GpuVrtRenderer m_vrtRenderer;
    GpuLineRenderer m_lineRenderer;
    GpuVolumeTexture m_blockOccupancyTexture;
    GpuVolumeTexture m_allOccupiedTexture; // 1 x 1 x 1: the grid while there is none
    GpuVolumeTexture m_surfaceGridTexture;
    GpuVolumeTexture m_surfaceStandIn; // the surface's grid size, all held: the walk without it
    bool m_deviceReady = false;
    bool m_initAttempted = false;

    const render::MprVolume* m_pendingVolume = nullptr;
    const render::MprVolume* m_incomingVolume = nullptr; // being uploaded
    int m_incomingSlice = 0;                             // the next slice to write
    bool m_uploadInPlace = false;                        // into the texture of the last picture
    int m_slabSlices = 4;
    quint64 m_uploadGeneration = 0;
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

    QQuaternion m_rotation;
    float m_zoom = 0.6f;
    float m_panU = 0.0f;
    float m_panV = 0.0f;
    D3DRotationMode m_rotationMode = FreeRotation;
    double m_rollDeg = 0.0;
    bool m_rotating = false;
    bool m_panning = false;
    bool m_windowing = false;
    bool m_rightDragging = false;
    bool m_rightDragZooms = false;
    QPoint m_lastMousePos;
    QVector3D m_lastArcballVector;
    QTimer* m_settleTimer = nullptr;
    bool m_frameQueued = false;
    double m_dragScale = 4.0;  // side divisor of frames drawn while the camera moves
    GLuint m_dragFramebuffer = 0;
    GLuint m_dragTexture = 0;
    int m_dragSide = 0;       // side of the moving frame's square
    int m_dragStripRows = 0;  // rows of the square per strip
    bool m_dragTargetClean = false;
    GLuint m_frameTarget = 0;
    GLsync m_frameFence = nullptr;          // the frame or band with the rasteriser
    std::function<void(qint64)> m_frameDone;
    std::function<void(const QImage&)> m_captureDone; // of a capture in flight
    QTimer* m_fenceTimer = nullptr;
    qint64 m_frameSubmittedNs = 0;          // when the frame in flight was begun
    QElapsedTimer m_frameClock;             // started with the widget
    bool m_frameWanted = false;             // asked for while one was in flight
    bool m_exposeWanted = false;            // an expose came while one was in flight
    int m_framesPresented = 0;
    static constexpr qint64 kBandBudgetMs = 40; // GUI-thread time one band may take
    qint64 m_fullFrameMs = 0;                   // the last full frame drawn at once
    GLuint m_bandFramebuffer = 0;
    GLuint m_bandTexture = 0;
    int m_bandWidth = 0;
    int m_bandHeight = 0;
    int m_bandRow = -1; // next row of the square from its bottom; -1 when no banded frame runs
    int m_bandRows = 16;
    qint64 m_bandTotalMs = 0;
    quint64 m_bandGeneration = 0;
    bool m_emptySpaceSkipping = true;
    std::shared_ptr<const GpuBlockRanges> m_blockRanges;
    const render::MprVolume* m_blockRangesVolume = nullptr; // the volume they are (being) made for
    std::vector<quint16> m_transferTexels; // the baked preset, for the block grid
    bool m_occupancyDirty = true;
    float m_occupancyHuMin = 0.0f;
    float m_occupancyHuMax = 0.0f;
    std::shared_ptr<const GpuSurfaceBlocks> m_surfaceBlocks;
    std::shared_ptr<const std::vector<std::uint8_t>> m_surfaceGrid; // distances at m_surfaceGridIso
    std::shared_ptr<const GpuSurfaceBlocks> m_surfaceGridOf;        // the blocks it is (being) made of
    float m_surfaceGridIso = 0.0f;
    bool m_surfaceGridPending = false;
    bool m_surfaceGridUploaded = false;
    quint64 m_surfaceGridGeneration = 0;
    OrientationCubeWidget* m_orientationCube = nullptr;
    const render::MprVolume* m_cubeVolume = nullptr; // the camera the cube shows
    QVector3D m_cubeForward;
    QVector3D m_cubeUp;

    bool m_cropDrawingActive = false;
    bool m_outlineInProgress = false;
    QList<QPoint> m_cropOutline;
    int m_cropCount = 0;
    std::array<CropSlot, MaxCrops> m_crops;

    bool m_perspectiveEnabled = false;
    QVector3D m_cameraPosMm;
    QVector3D m_baseForward{0, 0, 1};
    QVector3D m_baseUp{0, 1, 0};
    float m_fovDeg = 90.0f;
    bool m_surfaceMode = true;
    float m_surfaceHu = -500.0f;
    float m_lightRangeMm = 60.0f;
    float m_lookYawDeg = 0.0f;
    float m_lookPitchDeg = 0.0f;
    bool m_lookPressed = false;
    bool m_lookMoved = false;
    QPoint m_lookPressPos;
    QPoint m_lastLookPos;

    bool m_measurementModeActive = false;
    QList<Measurement> m_measurements;
    int m_selectedMeasurement = -1;
    int m_draggedMeasurement = -1;
    int m_draggedEndpoint = 0;
    bool m_creatingMeasurement = false;
    QPoint m_pressScreen;
    QVector3D m_pressHitMm;
    QPoint m_currentScreen;
};
