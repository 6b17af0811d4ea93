#include "render/gpu/GpuVolumeTexture.h"

#include "render/MprVolume.h"
#include "render/VoxelMask.h"
#include "render/gpu/gpushader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
enum Step : GLenum { CreateStep = 1, ViewStep = 2 };

// Whether the volume holds its values in one of the two forms.
bool holdsVoxels(const render::MprVolume* v)
{
    const size_t n = size_t(v->width) * size_t(v->height) * size_t(v->depth);
    return v->isInteger() ? v->codes.size() >= n : v->voxels.size() >= n;
}

// Slices converted per upload call: a few megabytes of staging, whatever the volume's size.
constexpr int kConvertSlices = 8;
} // namespace

GLenum GpuVolumeTexture::volumeFormat(const render::MprVolume& volume)
{
    if (!volume.isInteger())
        return GL_R32F;
    // Codes as they are when they are the values; -32768 alone would not survive the signed
    // normalised form (it reads as -32767).
    const double lo = volume.minValue, hi = volume.maxValue;
    const bool rangeKnown = std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
    if (volume.codeOffset == 0 && rangeKnown && lo > -32768.0)
        return GL_R16_SNORM;
    if (rangeKnown && lo >= -32767.0 && hi <= 32767.0)
        return GL_R16_SNORM;
    if (rangeKnown && lo >= 0.0 && hi <= 65535.0)
        return GL_R16;
    return GL_R32F;
}

qint64 GpuVolumeTexture::textureBytes() const
{
    const qint64 texels = qint64(m_width) * m_height * m_depth;
    switch (m_format) {
    case GL_R32F: return 4 * texels;
    case GL_R16_SNORM:
    case GL_R16: return 2 * texels;
    case GL_R8: return texels;
    default: return 0;
    }
}

bool GpuVolumeTexture::writeSlices(QOpenGLFunctions_3_3_Core* f, const render::MprVolume* v, int firstSlice,
                                   int count)
{
    const size_t slice = size_t(m_width) * size_t(m_height);
    if (!v->isInteger()) {
        f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, firstSlice, m_width, m_height, count, GL_RED, GL_FLOAT,
                           v->voxels.data() + slice * size_t(firstSlice));
        return true;
    }
    if (m_format == GL_R16_SNORM && v->codeOffset == 0) {
        f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, firstSlice, m_width, m_height, count, GL_RED, GL_SHORT,
                           v->codes.data() + slice * size_t(firstSlice));
        return true;
    }
    // The values in the texture's own form, a few slices at a time.
    std::vector<qint16> shorts;
    std::vector<float> floats;
    for (int z = firstSlice; z < firstSlice + count; z += kConvertSlices) {
        const int n = std::min(kConvertSlices, firstSlice + count - z);
        const qint16* in = v->codes.data() + slice * size_t(z);
        const size_t total = slice * size_t(n);
        const int offset = v->codeOffset;
        if (m_format == GL_R32F) {
            floats.resize(total);
            for (size_t i = 0; i < total; ++i)
                floats[i] = float(int(in[i]) + offset);
            f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, z, m_width, m_height, n, GL_RED, GL_FLOAT, floats.data());
        } else {
            // Signed: the value itself; unsigned: the value's 16 bits (0 ... 65535).
            shorts.resize(total);
            for (size_t i = 0; i < total; ++i)
                shorts[i] = qint16(quint16(int(in[i]) + offset));
            f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, z, m_width, m_height, n, GL_RED,
                               m_format == GL_R16 ? GL_UNSIGNED_SHORT : GL_SHORT, shorts.data());
        }
    }
    return true;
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
    m_format = 0;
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
        || firstSlice + count > m_depth || !holdsVoxels(volume)
        || (volumeFormat(*volume) != m_format && firstSlice != 0)) {
        if (error)
            *error = QStringLiteral("Объём пуст или устройство OpenGL 3.3 не готово.");
        return false;
    }
    if (count == 0)
        return true;
    render::gpushader::takeError(f);
    f->glBindTexture(GL_TEXTURE_3D, m_texture);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = volumeFormat(*volume);
    if (format != m_format) {
        // A volume of the same grid in the other form, written from its first slice: the texture
        // takes the new form under the same name, so the views bound to it keep it.
        const GLenum type = format == GL_R32F ? GL_FLOAT : (format == GL_R16 ? GL_UNSIGNED_SHORT : GL_SHORT);
        f->glTexImage3D(GL_TEXTURE_3D, 0, GLint(format), m_width, m_height, m_depth, 0, GL_RED, type, nullptr);
        m_format = format;
    }
    writeSlices(f, volume, firstSlice, count);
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
        || !holdsVoxels(volume)) {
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
    const GLenum format = volumeFormat(*volume);
    // Floats and codes that are their values go up in one call; others through a converted copy.
    const bool direct = !volume->isInteger() || (format == GL_R16_SNORM && volume->codeOffset == 0);
    const void* data = nullptr;
    if (withData && direct)
        data = volume->isInteger() ? static_cast<const void*>(volume->codes.data())
                                   : static_cast<const void*>(volume->voxels.data());
    const GLenum type = format == GL_R32F ? GL_FLOAT : (format == GL_R16 ? GL_UNSIGNED_SHORT : GL_SHORT);
    bool made = createTexture(device, format, type, data, &step, &code);
    if (made) {
        m_format = format;
        if (withData && !direct) {
            f->glBindTexture(GL_TEXTURE_3D, m_texture);
            writeSlices(f, volume, 0, m_depth);
            f->glBindTexture(GL_TEXTURE_3D, 0);
            code = render::gpushader::takeError(f);
            step = CreateStep;
            made = code == GL_NO_ERROR;
        }
    }
    if (!made) {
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

bool GpuVolumeTexture::uploadMask(QOpenGLContext* device, int width, int height, int depth,
                                  const render::VoxelMask& mask, QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    const size_t slice = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    if (!f || width <= 0 || height <= 0 || depth <= 0 || mask.size() != slice * size_t(depth)) {
        if (error)
            *error = QStringLiteral("Маска пуста или устройство OpenGL 3.3 не готово.");
        return false;
    }
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_format = GL_R8;
    GLenum step = 0;
    quint32 code = 0;
    if (!createTexture(device, GL_R8, GL_UNSIGNED_BYTE, nullptr, &step, &code)) {
        if (error)
            *error = QStringLiteral("Не удалось создать 3D-текстуру маски (код 0x%1).").arg(render::gpushader::hexCode(code));
        release();
        return false;
    }
    std::vector<unsigned char> bytes;
    f->glBindTexture(GL_TEXTURE_3D, m_texture);
    for (int z = 0; z < depth; z += kConvertSlices) {
        const int n = std::min(kConvertSlices, depth - z);
        bytes.resize(slice * size_t(n));
        mask.unpack(slice * size_t(z), bytes.size(), bytes.data(), 255);
        f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, z, width, height, n, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
    }
    f->glBindTexture(GL_TEXTURE_3D, 0);
    if (const GLenum e = render::gpushader::takeError(f); e != GL_NO_ERROR) {
        if (error)
            *error = QStringLiteral("Не удалось загрузить маску (код 0x%1).").arg(render::gpushader::hexCode(e));
        release();
        return false;
    }
    return true;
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
    m_format = GL_R8;
    if (!createTexture(device, GL_R8, GL_UNSIGNED_BYTE, bytes, &step, &code)) {
        if (error)
            *error = QStringLiteral("Не удалось создать 3D-текстуру маски (код 0x%1).").arg(render::gpushader::hexCode(code));
        release();
        return false;
    }
    return true;
}
