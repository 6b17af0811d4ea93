#include "render/gpu/GpuFence.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

GpuFence::~GpuFence()
{
    release();
}

bool GpuFence::insert(QOpenGLContext* device)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f)
        return false;
    m_sync = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!m_sync)
        return false;
    f->glFlush();
    m_owner = device;
    m_functions = f;
    return true;
}

bool GpuFence::signalled()
{
    // Asked every few milliseconds: the function table found at insert() serves while its
    // context is the current one.
    if (!m_sync || !m_owner || QOpenGLContext::currentContext() != m_owner.data())
        return false;
    return m_functions->glClientWaitSync(m_sync, 0, 0) != GL_TIMEOUT_EXPIRED;
}

void GpuFence::release()
{
    if (m_sync && m_owner && QOpenGLContext::currentContext() == m_owner.data())
        m_functions->glDeleteSync(m_sync);
    m_sync = nullptr;
    m_owner = nullptr;
    m_functions = nullptr;
}

void GpuFence::finish(QOpenGLContext* device)
{
    if (QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device))
        f->glFinish();
}
