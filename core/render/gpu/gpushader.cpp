#include "render/gpu/gpushader.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <cstring>

// The shader texts live in a static library: pull their resource initialiser in explicitly.
static void initGpuShaderResources()
{
    Q_INIT_RESOURCE(gpushaders);
}

namespace render::gpushader {

namespace {

struct Overrides {
    QMutex mutex;
    QHash<QString, QByteArray> texts;
};

Overrides& overrides()
{
    static Overrides o;
    return o;
}

} // namespace

QByteArray programText(const QString& programName)
{
    {
        Overrides& o = overrides();
        QMutexLocker lock(&o.mutex);
        const auto it = o.texts.constFind(programName);
        if (it != o.texts.constEnd())
            return *it;
    }
    static const bool resourcesReady = (initGpuShaderResources(), true);
    Q_UNUSED(resourcesReady);
    QFile file(QStringLiteral(":/shaders/%1.glsl").arg(programName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void setProgramTextOverride(const QString& programName, const QByteArray& text)
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    if (text.isNull())
        o.texts.remove(programName);
    else
        o.texts.insert(programName, text);
}

QOpenGLFunctions_3_3_Core* functionsFor(QOpenGLContext* device)
{
    if (!device || QOpenGLContext::currentContext() != device)
        return nullptr;
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(device);
    if (!f || !f->initializeOpenGLFunctions())
        return nullptr;
    return f;
}

bool compileEntry(QOpenGLFunctions_3_3_Core* f, const QString& programName, const char* entryPoint,
                  GLuint* shader, const QString& createFailedText, QString* error)
{
    *shader = 0;
    const bool vertex = qstrcmp(entryPoint, "VSMain") == 0;
    const GLuint object = f->glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (!object) {
        if (error)
            *error = createFailedText;
        return false;
    }
    // The texts hold both stages; "#line 1" keeps the log's line numbers those of the text.
    QByteArray source = QByteArrayLiteral("#version 330 core\n#define QW_STAGE_") + entryPoint
                        + QByteArrayLiteral(" 1\n#line 1\n");
    source += programText(programName);
    source += QByteArrayLiteral("\nvoid main() { ") + entryPoint + QByteArrayLiteral("(); }\n");
    const char* text = source.constData();
    const GLint length = GLint(source.size());
    f->glShaderSource(object, 1, &text, &length);
    f->glCompileShader(object);
    GLint ok = GL_FALSE;
    f->glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) {
        *shader = object;
        return true;
    }
    if (error) {
        GLint logLength = 0;
        f->glGetShaderiv(object, GL_INFO_LOG_LENGTH, &logLength);
        QByteArray log(qMax(logLength, 1), '\0');
        GLsizei written = 0;
        f->glGetShaderInfoLog(object, GLsizei(log.size()), &written, log.data());
        log.truncate(qMax(written, 0));
        QString message = QString::fromLocal8Bit(log).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("(нет подробностей от компилятора шейдеров)");
        *error = QStringLiteral("Ошибка компиляции шейдера \"%1\": %2")
                     .arg(QString::fromLatin1(entryPoint), message);
    }
    f->glDeleteShader(object);
    return false;
}

GLuint linkProgram(QOpenGLFunctions_3_3_Core* f, GLuint vertexShader, GLuint pixelShader)
{
    const GLuint program = f->glCreateProgram();
    if (!program)
        return 0;
    f->glAttachShader(program, vertexShader);
    f->glAttachShader(program, pixelShader);
    f->glBindFragDataLocation(program, 0, "fragColor");
    f->glLinkProgram(program);
    GLint ok = GL_FALSE;
    f->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        f->glDeleteProgram(program);
        return 0;
    }
    return program;
}

GLuint createSampler(QOpenGLFunctions_3_3_Core* f)
{
    takeError(f);
    GLuint sampler = 0;
    f->glGenSamplers(1, &sampler);
    if (!sampler)
        return 0;
    // Linear within the single level: the textures carry no mipmaps.
    f->glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    f->glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, 0.0f);
    f->glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    f->glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, 1000.0f);
    if (takeError(f) != GL_NO_ERROR) {
        f->glDeleteSamplers(1, &sampler);
        return 0;
    }
    return sampler;
}

void setSamplerUnit(QOpenGLFunctions_3_3_Core* f, GLuint program, const char* name, int unit)
{
    const GLint location = f->glGetUniformLocation(program, name);
    if (location < 0)
        return;
    f->glUseProgram(program);
    f->glUniform1i(location, unit);
    f->glUseProgram(0);
}

GLuint createUniformBlockBuffer(QOpenGLFunctions_3_3_Core* f, GLuint program, const char* blockName,
                                int sizeBytes)
{
    const GLuint index = f->glGetUniformBlockIndex(program, blockName);
    if (index == GL_INVALID_INDEX)
        return 0;
    GLint blockSize = 0;
    f->glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &blockSize);
    // The host struct is written byte for byte: a compiled layout of another size is unusable.
    if (blockSize != sizeBytes)
        return 0;
    f->glUniformBlockBinding(program, index, 0);
    takeError(f);
    GLuint buffer = 0;
    f->glGenBuffers(1, &buffer);
    if (!buffer)
        return 0;
    f->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    f->glBufferData(GL_UNIFORM_BUFFER, sizeBytes, nullptr, GL_DYNAMIC_DRAW);
    f->glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (takeError(f) != GL_NO_ERROR) {
        f->glDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

bool writeUniformBuffer(QOpenGLFunctions_3_3_Core* f, GLuint buffer, const void* data, int sizeBytes)
{
    f->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    void* target = f->glMapBufferRange(GL_UNIFORM_BUFFER, 0, sizeBytes,
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    bool ok = false;
    if (target) {
        std::memcpy(target, data, size_t(sizeBytes));
        ok = f->glUnmapBuffer(GL_UNIFORM_BUFFER) == GL_TRUE;
    }
    f->glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return ok;
}

float boundVolumeValueScale(QOpenGLFunctions_3_3_Core* f)
{
    GLint format = 0;
    f->glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    switch (format) {
    case GL_R16_SNORM: return 32767.0f;
    case GL_R16: return 65535.0f;
    default: return 1.0f;
    }
}

GLenum takeError(QOpenGLFunctions_3_3_Core* f)
{
    GLenum first = GL_NO_ERROR;
    for (int i = 0; i < 32; ++i) { // bounded: a lost context may report errors forever
        const GLenum e = f->glGetError();
        if (e == GL_NO_ERROR)
            break;
        if (first == GL_NO_ERROR)
            first = e;
    }
    return first;
}

QString hexCode(quint32 code)
{
    return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0'));
}

} // namespace render::gpushader
