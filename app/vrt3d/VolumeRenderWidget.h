#pragma once
// The CPU volume view: a projection or a volume rendering of a volume by the CPU ray caster,
// quick small pictures while the user drags and a full picture when the interaction ends. The
// in-plane roll only turns the finished picture. The 3D window's fallback page and the MPR
// window's 3D cell.
//
// Given a shared volume, the full picture and the outside-air mask are computed off the GUI
// thread (the quick picture stays on screen meanwhile); given a plain pointer, the caller owns the
// volume and everything runs on the GUI thread.

#include "render/MprVolume.h"
#include "render/VolumeCameraState.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeViewPreset.h"
#include "vrt3d/VolumeRotationMode.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QVector3D>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class OrientationCubeWidget;
class QComboBox;
class QTimer;

class VolumeRenderWidget : public QWidget
{
    Q_OBJECT
public:
    explicit VolumeRenderWidget(QWidget* parent = nullptr);
    // A view on a volume shared with its window (the MPR window's 3D cell): set up, reset and
    // rendered at once.
    VolumeRenderWidget(std::shared_ptr<const render::MprVolume> volume, double windowCenter, double windowWidth,
                       QWidget* parent = nullptr);
    ~VolumeRenderWidget() override;

    void setVolume(const render::MprVolume* volume, double windowCenter, double windowWidth);
    void setVolume(std::shared_ptr<const render::MprVolume> volume, double windowCenter, double windowWidth);

    // The last picture (null without a volume); true while a full picture is being computed.
    QImage currentImage() const { return m_image; }
    bool isRendering() const { return m_fullPending; }
    const render::VolumeRenderParams& renderParams() const { return m_params; }
    double rollDeg() const { return m_rollDeg; }
    OrientationCubeWidget* orientationCube() const { return m_orientationCube; }

    // Crops, as on the OpenGL view: an outline traced with the left button removes what lies
    // inside it along the viewing direction of that moment; at most six at once.
    static constexpr int MaxCrops = render::kMaxVolumeCrops;
    void setCropDrawingActive(bool active);
    void undoLastCrop();
    void clearCrop();
    // A crop traced on the other page of the 3D window.
    void addCrop(const render::VolumeCrop& crop);
    int cropCount() const { return int(m_params.crops.size()); }

public slots:
    void setProjectionMode(render::ProjectionMode mode);
    void setVrtPreset(const render::TransferFunctionPreset& preset);
    void resetView();
    void setViewPreset(render::VolumeViewPreset preset);
    void setRotationMode(VolumeRotationMode mode);
    render::VolumeCameraState cameraState() const;
    void setCameraState(const render::VolumeCameraState& state);

signals:
    void doubleClicked();
    void cameraSettled();
    // A full picture arrived (also after a synchronous render).
    void pictureReady();
    // The user traced a crop here.
    void cropAdded(const render::VolumeCrop& crop);
    void statusMessage(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool volumeValid() const;
    void fullRender();
    void startFullRender();
    void quickRender();
    // A full picture still on its way would show an older camera: it is dropped.
    void dropPendingFull();
    void requestDragRerender();
    // A quick picture on the pool; a stop-gap only fills a view that shows nothing yet, never
    // replaces a full picture, and holds back the full one until it lands.
    void startQuickRender(bool stopgap = false);
    void updateOutsideBodyMask();
    void onMaskReady(const render::MprVolume* volume);
    void updateOrientationCube();
    void commitCropOutline();

    const render::MprVolume* m_volume = nullptr;
    std::shared_ptr<const render::MprVolume> m_shared; // set when the volume is shared
    render::VoxelMask m_ownMask; // plain-pointer volumes
    std::shared_ptr<const render::VoxelMask> m_sharedMask;
    const render::MprVolume* m_maskVolume = nullptr;
    render::VolumeRenderParams m_params;
    QImage m_image;
    QImage m_scaled;        // m_image smoothly stretched to the view, made with it on the pool
    qint64 m_scaledKey = 0; // the cache key of the picture m_scaled shows
    VolumeRotationMode m_rotationMode = FreeRotation;
    double m_rollDeg = 0.0;
    bool m_rotating = false;
    bool m_panning = false;
    bool m_windowing = false;
    QPoint m_lastMousePos;
    QVector3D m_lastArcballVector;
    bool m_rerenderPending = false;
    QTimer* m_dragRerenderTimer = nullptr;
    QTimer* m_settleTimer = nullptr;
    QComboBox* m_projectionCombo = nullptr;
    OrientationCubeWidget* m_orientationCube = nullptr;
    const render::MprVolume* m_cubeVolume = nullptr; // the camera the cube shows
    QQuaternion m_cubeRotation;
    double m_cubeRoll = 0.0;
    quint64 m_renderGeneration = 0; // a newer picture request makes older results stale
    bool m_fullPending = false;
    bool m_fullQueued = false;
    bool m_quickRunning = false;
    bool m_stopgapRunning = false; // a full picture waits for it (startQuickRender)
    bool m_cropDrawingActive = false;
    bool m_outlineInProgress = false;
    QList<QPoint> m_cropOutline;
};
