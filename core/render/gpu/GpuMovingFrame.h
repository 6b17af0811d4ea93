#pragma once
// Frames of the OpenGL volume view drawn while the camera moves: a smaller square, stretched onto
// the view. A software rasteriser gives each 64 x 64 tile of its target to one thread, so a small
// square drawn in one piece keeps one or two threads busy; it is therefore drawn as horizontal
// strips, each in a tile row of its own in a fixed-size target, and every strip is stretched to
// its place. A strip is drawn with one row of its neighbours above and below, which the linear
// stretch reads at the seams. The scale follows the measured frame time.

#include "render/gpu/GpuFramebuffer.h"

#include <QtGlobal>

#include <functional>

class GpuDevice;

class GpuMovingFrame
{
public:
    // Draws the strips (drawVolume draws into the bound target and viewport); false when the
    // view is too small to shrink or the target cannot be made: the full-size frame then.
    bool draw(GpuDevice& device, const std::function<void()>& drawVolume);
    // Stretches the drawn square onto the target that was bound when it was drawn.
    void stretch(GpuDevice& device);
    // Begins the device's frame and stretches the drawn square onto it.
    bool stretchOntoNewFrame(GpuDevice& device);
    // Compiles the stretch's shader on the software rasteriser while the device is being made:
    // its first use while the user drags would otherwise stall the GUI thread.
    void warm(GpuDevice& device);
    // With the device's context current.
    void release();

    // The scale follows the measured time so that a moving frame takes 15-40 ms.
    void adapt(qint64 ms);
    void setScale(double scale) { m_scale = scale; }
    double scale() const { return m_scale; }

private:
    bool ensureTarget(GpuDevice& device);

    GpuFramebuffer m_target;
    double m_scale = 4.0;       // side divisor of frames drawn while the camera moves
    int m_side = 0;             // side of the moving frame's square
    int m_stripRows = 0;        // rows of the square per strip
    bool m_targetClean = false;
    unsigned m_returnTarget = 0; // the device's framebuffer the square is stretched onto (not owned)
};
