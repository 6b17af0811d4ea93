#pragma once
// Crops of the OpenGL volume view: outlines traced on the orthographic picture (or on the other
// page of the 3D window), each a mask over the picture the camera showed then. Masks go up with
// the next frame, with the view's context current; they are released with it current too (the
// owner destroys this before its device).

#include "render/VolumeRenderer.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuTexture.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QVector3D>

#include <array>
#include <functional>

class QOpenGLContext;

class GlVolumeCrops
{
public:
    static constexpr int Max = 6;

    // Tracing with the left button (on by the crop tool).
    void setDrawingActive(bool active);
    bool drawingActive() const { return m_drawingActive; }
    void beginOutline(const QPoint& pos);
    void extendOutline(const QPoint& pos);
    // Ends the outline and gives it back (empty while none was traced).
    QList<QPoint> takeOutline();
    bool outlineInProgress() const { return m_outlineInProgress; }
    const QList<QPoint>& outline() const { return m_outline; }

    // False when all slots are taken or the mask is empty.
    bool add(const render::VolumeCrop& crop);
    bool undoLast();
    // With the context current.
    void clear();
    int count() const { return m_count; }

    // Uploads masks added since the last frame; `failed` gets the message of each that failed,
    // which then cuts nothing.
    void uploadPending(QOpenGLContext* device, const std::function<void(const QString&)>& failed);
    // The crops as the renderers take them; returns their count.
    int params(GpuCropParams* out) const;

private:
    struct Slot {
        QVector3D direction;
        QVector3D right;
        QVector3D up;
        float halfExtentMm = 0;
        float panU = 0;
        float panV = 0;
        GpuTexture mask;
        QImage pendingMask; // not uploaded yet
    };

    bool m_drawingActive = false;
    bool m_outlineInProgress = false;
    QList<QPoint> m_outline;
    int m_count = 0;
    std::array<Slot, Max> m_slots;
};
