#include "render/gpu/GpuVolumeTexture.h"

#include "render/MprVolume.h"
#include "render/gpu/gpushader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <vector>

namespace {
enum Step : GLenum { CreateStep = 1, ViewStep = 2 };
}

GpuVolumeTexture::~GpuVolumeTexture()
{
    release();
}

void GpuVolumeTexture::release()
{
    if (m_texture && m_owner && QOpenGLContext::currentContext() == m_owner.data()) {
        if (QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(m_owner.data()))
            f->glDeleteTextures(1, &m_texture);
    }
    // Otherwise the context is gone or elsewhere: the name dies with its context.
    m_texture = 0;
    m_owner = nullptr;
    m_width = m_height = m_depth = 0;
}

bool GpuVolumeTexture::createTexture(QOpenGLContext* device, GLenum internalFormat, GLenum type,
                                     const void* data, GLenum* failedStep, quint32* code)
{
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    render::gpushader::takeError(f);
    f->glGenTextures(1, &m_texture);
    if (!m_texture) {
        *failedStep = CreateStep;
        *code = render::gpushader::takeError(f);
        return false;
    }
    m_owner = device;
    f->glBindTexture(GL_TEXTURE_3D, m_texture);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f->glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    f->glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
    f->glTexImage3D(GL_TEXTURE_3D, 0, GLint(internalFormat), m_width, m_height, m_depth, 0, GL_RED, type, data);
    GLenum e = render::gpushader::takeError(f);
    if (e != GL_NO_ERROR) {
        f->glBindTexture(GL_TEXTURE_3D, 0);
        *failedStep = CreateStep;
        *code = e;
        return false;
    }
    // One level, linear, clamped: what the samplers expect of every data texture.
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    f->glBindTexture(GL_TEXTURE_3D, 0);
    e = render::gpushader::takeError(f);
    if (e != GL_NO_ERROR) {
        *failedStep = ViewStep;
        *code = e;
        return false;
    }
    return true;
}

bool GpuVolumeTexture::uploadVolume(QOpenGLContext* device, const render::MprVolume* volume, QString* error)
{
    return createVolume(device, volume, true, error);
}

bool GpuVolumeTexture::allocateVolume(QOpenGLContext* device, const render::MprVolume* volume, QString* error)
{
    return createVolume(device, volume, false, error);
}

bool GpuVolumeTexture::writeVolumeSlices(QOpenGLContext* device, const render::MprVolume* volume, int firstSlice,
                                         int count, QString* error)
{
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f || !volume || !m_texture || m_owner.data() != device || volume->width != m_width
        || volume->height != m_height || volume->depth != m_depth || firstSlice < 0 || count < 0
        || firstSlice + count > m_depth
        || volume->voxels.size() < size_t(m_width) * size_t(m_height) * size_t(m_depth)) {
        if (error)
            *error = QStringLiteral("Объём пуст или устройство OpenGL 3.3 не готово.");
        return false;
    }
    if (count == 0)
        return true;
    render::gpushader::takeError(f);
    f->glBindTexture(GL_TEXTURE_3D, m_texture);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, firstSlice, m_width, m_height, count, GL_RED, GL_FLOAT,
                       volume->voxels.data() + size_t(m_width) * size_t(m_height) * size_t(firstSlice));
    f->glBindTexture(GL_TEXTURE_3D, 0);
    const GLenum e = render::gpushader::takeError(f);
    if (e != GL_NO_ERROR) {
        if (error)
            *error = QStringLiteral("Не удалось создать 3D-текстуру объёма %1×%2×%3 (код 0x%4) — возможно, не "
                                    "хватает видеопамяти.")
                         .arg(m_width)
                         .arg(m_height)
                         .arg(m_depth)
                         .arg(render::gpushader::hexCode(e));
        return false;
    }
    return true;
}

bool GpuVolumeTexture::createVolume(QOpenGLContext* device, const render::MprVolume* volume, bool withData,
                                    QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    // A voxel array shorter than its sizes would be read past its end: treat it as empty.
    if (!f || !volume || volume->width <= 0 || volume->height <= 0 || volume->depth <= 0
        || volume->voxels.size() < size_t(volume->width) * size_t(volume->height) * size_t(volume->depth)) {
        if (error)
            *error = QStringLiteral("Объём пуст или устройство OpenGL 3.3 не готово.");
        return false;
    }
    GLint glLimit = 0;
    f->glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &glLimit);
    const int limit = glLimit > 0 ? std::min(MaxSide, int(glLimit)) : MaxSide;
    if (volume->width > limit || volume->height > limit || volume->depth > limit) {
        if (error)
            *error = QStringLiteral("Объём %1×%2×%3 превышает максимальный размер 3D-текстуры OpenGL 3.3 (%4 по "
                                    "каждой стороне).")
                         .arg(volume->width)
                         .arg(volume->height)
                         .arg(volume->depth)
                         .arg(limit);
        return false;
    }
    m_width = volume->width;
    m_height = volume->height;
    m_depth = volume->depth;
    GLenum step = 0;
    quint32 code = 0;
    if (!createTexture(device, GL_R32F, GL_FLOAT, withData ? volume->voxels.data() : nullptr, &step, &code)) {
        if (error) {
            if (step == ViewStep)
                *error = QStringLiteral("Не удалось создать Shader Resource View для текстуры объёма (код 0x%1).")
                             .arg(render::gpushader::hexCode(code));
            else
                *error = QStringLiteral("Не удалось создать 3D-текстуру объёма %1×%2×%3 (код 0x%4) — возможно, не "
                                        "хватает видеопамяти.")
                             .arg(m_width)
                             .arg(m_height)
                             .arg(m_depth)
                             .arg(render::gpushader::hexCode(code));
        }
        release();
        return false;
    }
    return true;
}

bool GpuVolumeTexture::uploadMask(QOpenGLContext* device, int width, int height, int depth,
                                  const unsigned char* mask, QString* error)
{
    std::vector<unsigned char> bytes;
    if (mask && width > 0 && height > 0 && depth > 0) {
        bytes.resize(size_t(width) * size_t(height) * size_t(depth));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = mask[i] ? 255 : 0;
    }
    return uploadBytes(device, width, height, depth, bytes.empty() ? nullptr : bytes.data(), error);
}

bool GpuVolumeTexture::uploadBytes(QOpenGLContext* device, int width, int height, int depth,
                                   const unsigned char* bytes, QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f || !bytes || width <= 0 || height <= 0 || depth <= 0) {
        if (error)
            *error = QStringLiteral("Маска пуста или устройство OpenGL 3.3 не готово.");
        return false;
    }
    m_width = width;
    m_height = height;
    m_depth = depth;
    GLenum step = 0;
    quint32 code = 0;
    if (!createTexture(device, GL_R8, GL_UNSIGNED_BYTE, bytes, &step, &code)) {
        if (error)
            *error = QStringLiteral("Не удалось создать 3D-текстуру маски (код 0x%1).").arg(render::gpushader::hexCode(code));
        release();
        return false;
    }
    return true;
}
