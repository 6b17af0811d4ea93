#pragma once
// A framebuffer object with one RGBA8 colour texture: an off-window target a view draws parts of
// a frame into and blits from. The device's context must be current to create and release it; it
// is released on destruction, so an owner destroys it while that context is current (a name
// released with another context current is left to die with its own).

#include "render/gpu/GpuTexture.h"

#include <QPointer>
#include <QString>
#include <qopengl.h>

class QOpenGLContext;

class GpuFramebuffer
{
public:
    GpuFramebuffer() = default;
    ~GpuFramebuffer();
    GpuFramebuffer(const GpuFramebuffer&) = delete;
    GpuFramebuffer& operator=(const GpuFramebuffer&) = delete;

    // A target of width x height whose texture is sampled with `filter`; false (and nothing held)
    // when the texture cannot be made or the framebuffer is not complete.
    bool create(QOpenGLContext* device, int width, int height, GLenum filter, QString* error = nullptr);
    void release();

    bool isValid() const { return m_framebuffer != 0; }
    GLuint name() const { return m_framebuffer; }
    GLuint texture() const { return m_colour.view(); }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    GpuTexture m_colour;
    GLuint m_framebuffer = 0;
    int m_width = 0;
    int m_height = 0;
    QPointer<QOpenGLContext> m_owner;
};
