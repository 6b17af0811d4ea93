#pragma once
// Pointer gestures of the OpenGL volume view's orthographic camera: the camera turned, panned
// and zoomed, the projection's window dragged with the middle button, and crop outlines traced
// with the crop tool on, each made into a crop over the picture the camera shows.

#include "render/VolumeRenderer.h"

#include <QPoint>
#include <QString>

#include <functional>

class GlVolumeCrops;
class GlVolumeOrbitCamera;
class GlVolumeScene;
class QWidget;

class GlVolumeOrbitInput
{
public:
    struct Hooks {
        std::function<void()> requestFrame;
        // The camera moves by steps (the wheel): the full picture follows once they stop.
        std::function<void()> stepped;
        std::function<void()> settled;
        std::function<void(const render::VolumeCrop&)> cropTraced;
        std::function<void(const QString&)> status;
    };

    GlVolumeOrbitInput(QWidget* view, GlVolumeOrbitCamera& orbit, GlVolumeCrops& crops, GlVolumeScene& scene,
                       Hooks hooks);

    void press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& pos);
    void move(const QPoint& pos);
    void release(Qt::MouseButton button);
    void wheel(int angleDelta);
    bool windowing() const { return m_windowing; }

private:
    void commitCropPolygon();

    QWidget* m_view;
    GlVolumeOrbitCamera& m_orbit;
    GlVolumeCrops& m_crops;
    GlVolumeScene& m_scene;
    Hooks m_hooks;
    bool m_windowing = false; // a middle drag sets the window
    QPoint m_lastWindowingPos;
};
