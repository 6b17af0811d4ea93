#pragma once
// A fence after the commands queued so far: the caller goes on with other work and asks later,
// without waiting, whether the rasteriser has drawn them. The device's context must be current to
// insert, poll and release it; it is released on destruction, so an owner destroys it while that
// context is current.

#include <QPointer>
#include <qopengl.h>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

class GpuFence
{
public:
    GpuFence() = default;
    ~GpuFence();
    GpuFence(const GpuFence&) = delete;
    GpuFence& operator=(const GpuFence&) = delete;

    // Fences the commands queued so far (dropping an older fence) and flushes them, so that the
    // rasteriser starts now. False when the context can make no fence.
    bool insert(QOpenGLContext* device);
    // Asks without waiting. True once the commands are drawn, or when the wait itself fails (what
    // there is is then shown rather than polled for ever); false while they are still drawn or
    // when no fence is held.
    bool signalled();
    void release();
    // Waits until everything queued on the current context is drawn: the slower form where no
    // fence can be made, or where a frame's own time is measured.
    static void finish(QOpenGLContext* device);

    bool isPending() const { return m_sync != nullptr; }

private:
    GLsync m_sync = nullptr;
    QPointer<QOpenGLContext> m_owner;
    QOpenGLFunctions_3_3_Core* m_functions = nullptr; // the owner's, looked up once per fence

};
