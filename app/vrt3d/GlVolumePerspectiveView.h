#pragma once
// The OpenGL volume view's camera inside the volume (endoscopy): the perspective camera the
// window places and the user turns, the walls its rays meet, and the 3D distance measurements
// on those walls. It owns that state; the view draws it and hands it the pointer.

#include "vrt3d/GlVolumeMeasurements.h"
#include "vrt3d/GlVolumePerspectiveCamera.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QVector3D>

#include <functional>

class GlVolumeScene;
class QWidget;

class GlVolumePerspectiveView : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> requestFrame;
        // A pose after pose: the view draws smaller frames until the poses stop.
        std::function<void()> poseMoving;
    };

    GlVolumePerspectiveView(QWidget* view, const GlVolumeScene& scene, Hooks hooks);

    void setPerspectiveCamera(bool enabled, const QVector3D& positionMm, const QVector3D& forward,
                              const QVector3D& up, float fovDeg);
    void updatePerspectivePose(const QVector3D& positionMm, const QVector3D& forward, const QVector3D& up);
    void resetPerspectiveLook();
    void lookAt(const QVector3D& targetMm);
    void setSurfaceRendering(bool enabled, float isoHu, float lightRangeMm);
    QVector3D perspectiveViewDirection() const { return m_camera.basis().forward; }
    QVector3D cameraPosMm() const { return m_camera.positionMm(); }
    QList<QVector3D> sampleVisibleSurface(int n, float maxDistanceMm) const;
    float fovDeg() const { return m_camera.fovDeg(); }
    float lookYawDeg() const { return m_camera.yawDeg(); }
    float lookPitchDeg() const { return m_camera.pitchDeg(); }
    const GlVolumePerspectiveCamera& camera() const { return m_camera; }

    void setMeasurementModeActive(bool active);
    void deleteSelectedMeasurement();
    double selectedMeasurementLengthMm() const { return m_measurements->selectedLengthMm(); }
    const QList<GlVolumeMeasurement>& measurements() const { return m_measurements->list(); }
    // The list itself, for the window that keeps it in the study; measurementsReplaced() draws it
    // anew after the window changed it.
    GlVolumeMeasurements& measurementList() { return *m_measurements; }
    void measurementsReplaced();

    // A ray from origin into the volume until the wall (perspective surface mode) or until the
    // preset's accumulated opacity reaches 0.5; maxDistanceMm <= 0 takes 2.5 radii (at least 10).
    bool rayMarchToSurface(const QVector3D& origin, const QVector3D& direction, QVector3D* hit,
                           float maxDistanceMm) const;
    QVector3D perspectiveRayDirectionForPixel(const QPoint& p) const;

    // Left-button gestures: the look, a click to fly to, measurements.
    void mousePress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos);
    void mouseMove(const QPoint& pos);
    void mouseRelease(Qt::MouseButton button, const QPoint& pos);
    void wheel(int angleDelta);
    // Places the measurements anew after the camera or the view changed.
    void refreshPerspectiveMeasurements();
    // The measurement lines to draw over the frame.
    void appendOverlayLines(QList<QList<QPoint>>* lines) const { m_measurements->appendOverlayLines(lines); }

signals:
    void measurementSelectionChanged(bool hasSelection);
    void navigateRequested(const QVector3D& hitMm, const QVector3D& cameraPosMm);
    void perspectiveViewChanged();

private:
    bool pickWall(const QPoint& pixel, QVector3D* hit) const;
    bool projectToScreen(const QVector3D& point, QPoint* screen) const;

    QWidget* m_view;
    const GlVolumeScene& m_scene;
    Hooks m_hooks;
    GlVolumePerspectiveCamera m_camera;
    GlVolumeMeasurements* m_measurements;
};
