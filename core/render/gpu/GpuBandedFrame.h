#pragma once
// Full frames of the OpenGL volume view drawn in bands: on a software rasteriser one frame takes
// seconds, so it is drawn a few rows at a time, one band per turn of the event loop, into a
// target of its own; the previous picture stays on screen until the last band is in. Every band
// sees the same viewport and fragment positions as a frame drawn at once, so the picture is the
// same. The band's height follows the measured time of the last one.

#include "render/gpu/GpuFramebuffer.h"

#include <QtGlobal>

#include <functional>

class GpuDevice;

class GpuBandedFrame
{
public:
    static constexpr qint64 BudgetMs = 40; // GUI-thread time one band may take

    // Clears the band target (made for the device's size) and starts at the bottom row; false
    // when no target can be made: the frame is drawn at once then. Anything that changed the
    // picture restarts it: an older band's turn finds a newer generation.
    bool begin(GpuDevice& device);
    // Draws the next band (drawVolume draws into the bound target and viewport); the rows drawn,
    // 0 (and the bands given up) when the device is gone or was resized since they began.
    int drawBand(GpuDevice& device, const std::function<void()>& drawVolume);
    enum class Progress { Lost, More, Complete };
    // Counts a drawn band. Complete: the frame is blitted into the device's newly begun frame.
    Progress finishBand(GpuDevice& device, int rows, qint64 ms);
    void cancel();
    // With the device's context current.
    void release();

    bool running() const { return m_row >= 0; }
    quint64 generation() const { return m_generation; }
    qint64 totalMs() const { return m_totalMs; }

private:
    bool usable(GpuDevice& device);

    GpuFramebuffer m_target;
    int m_row = -1; // next row of the square from its bottom; -1 when no banded frame runs
    int m_rows = 16;
    qint64 m_totalMs = 0;
    quint64 m_generation = 0;
};
