#pragma once
// The perspective camera of the OpenGL volume view inside the volume (endoscopy): a pose set by
// the window (position, base forward and up) and a look the user turns around it by dragging,
// with the surface the walk stops at. Pixels are those of the view's centred square.

#include "vrt3d/GlVolumeCameraBasis.h"

#include <QPoint>
#include <QSize>
#include <QVector3D>

class GlVolumePerspectiveCamera
{
public:
    void set(bool enabled, const QVector3D& positionMm, const QVector3D& forward, const QVector3D& up, float fovDeg);
    void updatePose(const QVector3D& positionMm, const QVector3D& forward, const QVector3D& up);
    void resetLook();
    // Turns the look towards a point; false when it is where the camera is.
    bool lookAt(const QVector3D& targetMm);
    void setSurface(bool enabled, float isoHu, float lightRangeMm);
    void zoomByWheel(int angleDelta);

    // The look dragged with the left button: a press that moves less than a few pixels is a click.
    void pressLook(const QPoint& pos);
    // True once the drag turned the look (false for a press not yet past the click's slack).
    bool dragLook(const QPoint& pos);
    // Ends the drag; true when it was a click.
    bool releaseLook();
    bool lookPressed() const { return m_lookPressed; }
    bool lookMoving() const { return m_lookPressed && m_lookMoved; }

    GlVolumeCameraBasis basis() const;
    QVector3D rayForPixel(const QPoint& p, const QSize& view) const;
    // Where a point lands on the view; false behind the camera.
    bool project(const QVector3D& point, const QSize& view, QPoint* screen) const;
    // Directions of an n x n grid of rays over the field of view, row by row from the bottom.
    QList<QVector3D> rayGrid(int n) const;

    bool enabled() const { return m_enabled; }
    QVector3D positionMm() const { return m_positionMm; }
    QVector3D baseForward() const { return m_baseForward; }
    float fovDeg() const { return m_fovDeg; }
    float yawDeg() const { return m_yawDeg; }
    float pitchDeg() const { return m_pitchDeg; }
    bool surfaceMode() const { return m_surfaceMode; }
    float surfaceHu() const { return m_surfaceHu; }
    float lightRangeMm() const { return m_lightRangeMm; }

private:
    bool m_enabled = false;
    QVector3D m_positionMm;
    QVector3D m_baseForward{0, 0, 1};
    QVector3D m_baseUp{0, 1, 0};
    float m_fovDeg = 90.0f;
    bool m_surfaceMode = true;
    float m_surfaceHu = -500.0f;
    float m_lightRangeMm = 60.0f;
    float m_yawDeg = 0.0f;
    float m_pitchDeg = 0.0f;
    bool m_lookPressed = false;
    bool m_lookMoved = false;
    QPoint m_lookPressPos;
    QPoint m_lastLookPos;
};
