#pragma once

#include <QPointer>
#include <QString>
#include <qopengl.h>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace render {
struct MprVolume;
class VoxelMask;
}

// A 3D texture the shaders sample: the volume, or the outside-body mask as 8-bit values (GL_R8,
// 1.0 on outside air). A float volume goes up as 32-bit floats (GL_R32F); a volume of 16-bit codes
// goes up at half that size, as signed (GL_R16_SNORM) or unsigned (GL_R16) normalised values of
// its voxel values, which the shaders scale back (gpushader::boundVolumeValueScale). Only codes
// whose values fit neither go up as floats. Immutable: a new volume or mask makes a new
// texture. The device's context must be current for uploads and releases.
class GpuVolumeTexture
{
public:
    // Neither GL nor the renderers take a volume texture beyond this on an axis.
    static constexpr int MaxSide = 2048;

    GpuVolumeTexture() = default;
    ~GpuVolumeTexture();
    GpuVolumeTexture(const GpuVolumeTexture&) = delete;
    GpuVolumeTexture& operator=(const GpuVolumeTexture&) = delete;

    bool uploadVolume(QOpenGLContext* device, const render::MprVolume* volume, QString* error);
    // The same in parts, so that a caller can spread a large upload over several turns of its
    // event loop: allocateVolume makes the texture for the volume's grid (contents undefined),
    // writeVolumeSlices writes count slices from firstSlice on into a texture of that grid.
    bool allocateVolume(QOpenGLContext* device, const render::MprVolume* volume, QString* error);
    bool writeVolumeSlices(QOpenGLContext* device, const render::MprVolume* volume, int firstSlice, int count,
                           QString* error);
    // mask: width x height x depth bytes, x fastest, then y, then z; non-zero = outside air.
    bool uploadMask(QOpenGLContext* device, int width, int height, int depth, const unsigned char* mask,
                    QString* error);
    // The same from one bit per voxel (the mask's size must be width x height x depth), unpacked a
    // few slices at a time.
    bool uploadMask(QOpenGLContext* device, int width, int height, int depth, const render::VoxelMask& mask,
                    QString* error);
    // The same layout, the bytes as they are (GL_R8: byte / 255 when read).
    bool uploadBytes(QOpenGLContext* device, int width, int height, int depth, const unsigned char* bytes,
                     QString* error);
    void release();

    // The texture name the renderers bind (0 when empty).
    GLuint view() const { return m_texture; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int depth() const { return m_depth; }
    // GL_R32F, GL_R16_SNORM or GL_R16 for a volume, GL_R8 for bytes; 0 when empty.
    GLenum internalFormat() const { return m_format; }
    // Bytes the texture's texels take.
    qint64 textureBytes() const;
    // The format a volume goes up in.
    static GLenum volumeFormat(const render::MprVolume& volume);

private:
    bool writeSlices(QOpenGLFunctions_3_3_Core* f, const render::MprVolume* volume, int firstSlice, int count);
    bool createVolume(QOpenGLContext* device, const render::MprVolume* volume, bool withData, QString* error);
    bool createTexture(QOpenGLContext* device, GLenum internalFormat, GLenum type, const void* data,
                       GLenum* failedStep, quint32* code);

    GLuint m_texture = 0;
    int m_width = 0;
    int m_height = 0;
    int m_depth = 0;
    GLenum m_format = 0;
    QPointer<QOpenGLContext> m_owner; // the context the texture belongs to
};
