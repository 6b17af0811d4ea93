#pragma once

#include <QPointer>
#include <QString>
#include <qopengl.h>

#include <vector>

class QImage;
class QOpenGLContext;

namespace render {
struct TransferFunctionPreset;
}

// A 2D crop mask (GL_R8: white keeps, black cuts), the 1D transfer function (GL_RGBA16, 4096
// texels over a value range) or an RGBA8 colour target. Immutable: a new mask or preset makes a
// new texture. The device's context must be current for uploads and releases; a texture released
// (or destroyed) while its context is not current leaves the name to die with that context.
class GpuTexture
{
public:
    static constexpr int TransferFunctionTexels = 4096;

    GpuTexture() = default;
    ~GpuTexture();
    GpuTexture(const GpuTexture&) = delete;
    GpuTexture& operator=(const GpuTexture&) = delete;

    bool uploadCropMask(QOpenGLContext* device, const QImage& mask, QString* error);
    bool uploadTransferFunction(QOpenGLContext* device, const render::TransferFunctionPreset& preset,
                                double valueMin, double valueMax, QString* error);
    // An empty RGBA8 2D texture to draw into (a framebuffer's colour), sampled with `filter`
    // (GL_NEAREST or GL_LINEAR).
    bool allocateColour(QOpenGLContext* device, int width, int height, GLenum filter, QString* error);
    void release();

    // The texture name the renderers bind (0 when empty) and its target (GL_TEXTURE_2D or
    // GL_TEXTURE_1D).
    GLuint view() const { return m_texture; }
    GLenum target() const { return m_target; }

    // The texels the transfer function is baked into: red, green, blue, opacity as 16-bit
    // unsigned values, 4096 texels from valueMin to valueMax.
    static std::vector<quint16> bakeTransferFunction(const render::TransferFunctionPreset& preset,
                                                     double valueMin, double valueMax);

private:
    GLuint m_texture = 0;
    GLenum m_target = 0;
    QPointer<QOpenGLContext> m_owner;
};
