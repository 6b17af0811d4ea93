#include "render/gpu/GpuFramebuffer.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

GpuFramebuffer::~GpuFramebuffer()
{
    release();
}

bool GpuFramebuffer::create(QOpenGLContext* device, int width, int height, GLenum filter, QString* error)
{
    release();
    if (!m_colour.allocateColour(device, width, height, filter, error))
        return false;
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    f->glGenFramebuffers(1, &m_framebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colour.view(), 0);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_owner = device;
    if (!complete) {
        release();
        if (error)
            *error = QStringLiteral("Буфер кадра %1 x %2 неполон").arg(width).arg(height);
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

void GpuFramebuffer::release()
{
    if (m_framebuffer && m_owner && QOpenGLContext::currentContext() == m_owner.data()) {
        if (QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(m_owner.data()))
            f->glDeleteFramebuffers(1, &m_framebuffer);
    }
    m_colour.release();
    m_framebuffer = 0;
    m_width = 0;
    m_height = 0;
    m_owner = nullptr;
}
