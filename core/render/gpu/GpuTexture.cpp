#include "render/gpu/GpuTexture.h"

#include "render/TransferFunctionPreset.h"
#include "render/gpu/gpushader.h"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>

namespace {

// 4096 texels: levels 0 to 12.
constexpr int kTransferFunctionLevels = 12;

// Creates the texture from its data and sets the one-level, linear, clamped sampling the
// pipelines expect. *viewFailed tells a failed parameter set-up from a failed allocation.
GLuint createTexture(QOpenGLFunctions_3_3_Core* f, GLenum target, GLenum internalFormat, int width,
                     int height, GLenum format, GLenum type, const void* data, int rowLengthPixels,
                     bool* viewFailed, quint32* code)
{
    *viewFailed = false;
    render::gpushader::takeError(f);
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    if (!texture) {
        *code = render::gpushader::takeError(f);
        return 0;
    }
    f->glBindTexture(target, texture);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLengthPixels);
    f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    if (target == GL_TEXTURE_1D)
        f->glTexImage1D(target, 0, GLint(internalFormat), width, 0, format, type, data);
    else
        f->glTexImage2D(target, 0, GLint(internalFormat), width, height, 0, format, type, data);
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    GLenum e = render::gpushader::takeError(f);
    if (e == GL_NO_ERROR) {
        f->glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        f->glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        f->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        e = render::gpushader::takeError(f);
        *viewFailed = e != GL_NO_ERROR;
    }
    f->glBindTexture(target, 0);
    if (e != GL_NO_ERROR) {
        f->glDeleteTextures(1, &texture);
        *code = e;
        return 0;
    }
    return texture;
}

} // namespace

GpuTexture::~GpuTexture()
{
    release();
}

void GpuTexture::release()
{
    if (m_texture && m_owner && QOpenGLContext::currentContext() == m_owner.data()) {
        if (QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(m_owner.data()))
            f->glDeleteTextures(1, &m_texture);
    }
    // Otherwise the context is gone or elsewhere: the name dies with its context.
    m_texture = 0;
    m_target = 0;
    m_owner = nullptr;
}

bool GpuTexture::allocateColour(QOpenGLContext* device, int width, int height, GLenum filter, QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f || width <= 0 || height <= 0) {
        if (error)
            *error = QStringLiteral("Нет устройства OpenGL для текстуры %1 x %2").arg(width).arg(height);
        return false;
    }
    render::gpushader::takeError(f);
    f->glGenTextures(1, &m_texture);
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    f->glBindTexture(GL_TEXTURE_2D, 0);
    m_target = GL_TEXTURE_2D;
    m_owner = device;
    const GLenum e = render::gpushader::takeError(f);
    if (!m_texture || e != GL_NO_ERROR) {
        release();
        if (error)
            *error = QStringLiteral("Не удалось создать текстуру %1 x %2 (код 0x%3)")
                         .arg(width)
                         .arg(height)
                         .arg(e, 0, 16);
        return false;
    }
    return true;
}

bool GpuTexture::uploadCropMask(QOpenGLContext* device, const QImage& mask, QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f || mask.isNull()) {
        if (error)
            *error = QStringLiteral("Устройство OpenGL 3.3 не готово или маска пуста.");
        return false;
    }
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    bool viewFailed = false;
    quint32 code = 0;
    // Image row 0 (the top) becomes texture row 0, which the shaders address from the top.
    m_texture = createTexture(f, GL_TEXTURE_2D, GL_R8, grey.width(), grey.height(), GL_RED, GL_UNSIGNED_BYTE,
                              grey.constBits(), int(grey.bytesPerLine()), &viewFailed, &code);
    if (!m_texture) {
        if (error)
            *error = viewFailed ? QStringLiteral("Не удалось создать Shader Resource View для маски обрезки (код 0x%1).")
                                      .arg(render::gpushader::hexCode(code))
                                : QStringLiteral("Не удалось создать текстуру маски обрезки (код 0x%1).")
                                      .arg(render::gpushader::hexCode(code));
        return false;
    }
    m_target = GL_TEXTURE_2D;
    m_owner = device;
    return true;
}

std::vector<quint16> GpuTexture::bakeTransferFunction(const render::TransferFunctionPreset& preset, double valueMin,
                                                      double valueMax)
{
    std::vector<quint16> texels(size_t(TransferFunctionTexels) * 4);
    const double span = std::max(valueMax - valueMin, 1e-6);
    const bool hasStops = !preset.stops.isEmpty();
    for (int i = 0; i < TransferFunctionTexels; ++i) {
        // Texel 0 sits at valueMin, the last one at valueMax.
        const double v = double(i) / double(TransferFunctionTexels - 1) * span + valueMin;
        const QVector3D colour = preset.colorAt(v);
        const double opacity = hasStops ? render::presetOpacityAt(preset, v) : 0.0;
        quint16* t = &texels[size_t(i) * 4];
        t[0] = quint16(std::lroundf(std::clamp(colour.x(), 0.0f, 1.0f) * 65535.0f));
        t[1] = quint16(std::lroundf(std::clamp(colour.y(), 0.0f, 1.0f) * 65535.0f));
        t[2] = quint16(std::lroundf(std::clamp(colour.z(), 0.0f, 1.0f) * 65535.0f));
        t[3] = quint16(std::lround(std::clamp(opacity, 0.0, 1.0) * 65535.0));
    }
    return texels;
}

bool GpuTexture::uploadTransferFunction(QOpenGLContext* device, const render::TransferFunctionPreset& preset,
                                        double valueMin, double valueMax, QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f) {
        if (error)
            *error = QStringLiteral("Устройство OpenGL 3.3 не готово.");
        return false;
    }
    const std::vector<quint16> texels = bakeTransferFunction(preset, valueMin, valueMax);
    bool viewFailed = false;
    quint32 code = 0;
    m_texture = createTexture(f, GL_TEXTURE_1D, GL_RGBA16, TransferFunctionTexels, 1, GL_RGBA, GL_UNSIGNED_SHORT,
                              texels.data(), 0, &viewFailed, &code);
    if (!m_texture) {
        if (error)
            *error = viewFailed
                         ? QStringLiteral("Не удалось создать Shader Resource View для transfer function (код 0x%1).")
                               .arg(render::gpushader::hexCode(code))
                         : QStringLiteral("Не удалось создать 1D-текстуру transfer function (код 0x%1).")
                               .arg(render::gpushader::hexCode(code));
        return false;
    }
    // Averaged levels: the volume shader asks one texel of a level whether any value of a wide
    // span shows at all before it classifies the values across a sharp edge one by one.
    f->glBindTexture(GL_TEXTURE_1D, m_texture);
    f->glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAX_LEVEL, kTransferFunctionLevels);
    f->glGenerateMipmap(GL_TEXTURE_1D);
    if (render::gpushader::takeError(f) != GL_NO_ERROR)
        f->glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAX_LEVEL, 0);
    f->glBindTexture(GL_TEXTURE_1D, 0);
    m_target = GL_TEXTURE_1D;
    m_owner = device;
    return true;
}
