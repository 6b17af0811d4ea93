/*
 * Routes each pointer event of the orthographic view to the crop outline, the projection's window
 * or the camera, and asks for a frame through the hooks. An outline comes first, then the camera's
 * own drag, then windowing. When the left button is released over an outline, the traced pixels
 * are joined with the camera's current axes, zoom and pan into a crop, which is handed to the
 * cropTraced hook.
 */
#include "vrt3d/GlVolumeOrbitInput.h"

#include "vrt3d/GlVolumeCrops.h"
#include "vrt3d/GlVolumeOrbitCamera.h"
#include "vrt3d/GlVolumeScene.h"

#include <QPolygonF>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace render;

GlVolumeOrbitInput::GlVolumeOrbitInput(QWidget* view, GlVolumeOrbitCamera& orbit, GlVolumeCrops& crops,
                                       GlVolumeScene& scene, Hooks hooks)
    : m_view(view), m_orbit(orbit), m_crops(crops), m_scene(scene), m_hooks(std::move(hooks))
{
}

void GlVolumeOrbitInput::press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos)
{
    if (button == Qt::LeftButton && m_crops.drawingActive()) {
        m_crops.beginOutline(pos);
        return;
    }
    if (button == Qt::MiddleButton) {
        m_windowing = true;
        m_lastWindowingPos = pos;
        return;
    }
    m_orbit.press(button, modifiers, pos, m_view->size());
}

void GlVolumeOrbitInput::move(const QPoint& pos)
{
    if (m_crops.outlineInProgress()) {
        m_crops.extendOutline(pos);
        m_hooks.requestFrame();
        return;
    }
    // A running camera drag takes the move, so the window changes only while the camera has no
    // drag of its own.
    if (!m_orbit.drag(pos, m_view->size())) {
        if (!m_windowing)
            return;
        m_scene.dragWindow(pos - m_lastWindowingPos);
        m_lastWindowingPos = pos;
    }
    m_hooks.requestFrame();
}

void GlVolumeOrbitInput::release(Qt::MouseButton button)
{
    if (button == Qt::LeftButton && m_crops.outlineInProgress()) {
        commitCropPolygon();
        return;
    }
    if (button == Qt::MiddleButton) {
        m_windowing = false;
        m_hooks.requestFrame();
    } else if (button == Qt::LeftButton || button == Qt::RightButton) {
        // The frame is asked for in either case, but settled() follows only when the camera
        // reports that a drag ended.
        const bool settled = m_orbit.release(button);
        m_hooks.requestFrame();
        if (settled)
            m_hooks.settled();
    }
}

void GlVolumeOrbitInput::wheel(int angleDelta)
{
    m_orbit.wheel(angleDelta);
    m_hooks.requestFrame();
    m_hooks.stepped();
}

void GlVolumeOrbitInput::commitCropPolygon()
{
    const QList<QPoint> outline = m_crops.takeOutline();
    // Fewer than three points enclose no area, so no crop is made.
    if (outline.size() < 3) {
        m_hooks.requestFrame();
        return;
    }
    if (m_crops.count() >= GlVolumeCrops::Max) {
        m_hooks.status(QStringLiteral("Достигнут предел одновременных обрезок (%1) — сначала уберите одну кнопкой "
                                      "«Убрать обрезку».")
                           .arg(GlVolumeCrops::Max));
        m_hooks.requestFrame();
        return;
    }
    const GlVolumeCameraBasis b = m_orbit.basis();
    const int width = m_view->width(), height = m_view->height();
    const float s = float(std::min(width, height));
    // The mask has at least one pixel a side, even when the view is empty.
    const int side = std::max(1, int(std::lround(s)));
    // Outline points move from the view into its centred square, which the mask covers. In an 800
    // x 600 view s is 600, ox 100 and oy 0, so pixel (400, 300) becomes (300, 300), the middle of
    // the mask.
    const float ox = (width - s) / 2.0f, oy = (height - s) / 2.0f;
    QPolygonF polygon;
    for (const QPoint& p : outline)
        polygon << QPointF(std::lround(p.x() - ox), std::lround(p.y() - oy));
    VolumeCrop crop;
    crop.forward = b.forward;
    crop.right = b.right;
    crop.up = b.up;
    // Half the width of the square in mm: zoom 0.6 over a radius of 200 mm gives 120. The floor of
    // 0.1 keeps the extent from collapsing when setState() brought in a tiny zoom.
    crop.halfExtentMm = std::max(m_orbit.zoom(), 0.1f) * m_scene.radiusMm();
    crop.panU = m_orbit.panU();
    crop.panV = m_orbit.panV();
    crop.mask = VolumeCrop::maskFromOutline(polygon, side);
    m_hooks.cropTraced(crop);
}
