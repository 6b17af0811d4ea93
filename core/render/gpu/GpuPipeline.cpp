#include "render/gpu/GpuPipeline.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

GpuPipeline::~GpuPipeline()
{
    release();
}

QOpenGLFunctions_3_3_Core* GpuPipeline::functions() const
{
    return render::gpushader::functionsFor(m_owner.data());
}

bool GpuPipeline::usable(QOpenGLFunctions_3_3_Core* context) const
{
    return context && m_program && m_owner && QOpenGLContext::currentContext() == m_owner.data();
}

void GpuPipeline::release()
{
    QOpenGLFunctions_3_3_Core* f = nullptr;
    if (m_owner && QOpenGLContext::currentContext() == m_owner.data())
        f = render::gpushader::functionsFor(m_owner.data());
    // Without the owning context current the names die with the context.
    if (f) {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            GLuint name = it->name;
            switch (it->kind) {
            case Kind::Shader: f->glDeleteShader(name); break;
            case Kind::Program: f->glDeleteProgram(name); break;
            case Kind::VertexArray: f->glDeleteVertexArrays(1, &name); break;
            case Kind::Sampler: f->glDeleteSamplers(1, &name); break;
            case Kind::Buffer: f->glDeleteBuffers(1, &name); break;
            case Kind::Texture: f->glDeleteTextures(1, &name); break;
            }
        }
    }
    m_objects.clear();
    m_owner = nullptr;
    m_vertexShader = m_pixelShader = m_program = m_vertexArray = 0;
}

bool GpuPipeline::build(QOpenGLContext* device, const QString& programName, const QString& vertexFailedText,
                        const QString& pixelFailedText, QString* error)
{
    release();
    QOpenGLFunctions_3_3_Core* f = render::gpushader::functionsFor(device);
    if (!f) {
        if (error)
            *error = QStringLiteral("Устройство OpenGL 3.3 не готово.");
        return false;
    }
    m_owner = device;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        release();
        return false;
    };
    GLuint vertex = 0;
    if (!render::gpushader::compileEntry(f, programName, "VSMain", &vertex, vertexFailedText, error)) {
        release();
        return false;
    }
    track(Kind::Shader, vertex);
    GLuint pixel = 0;
    if (!render::gpushader::compileEntry(f, programName, "PSMain", &pixel, pixelFailedText, error)) {
        release();
        return false;
    }
    track(Kind::Shader, pixel);

    // The vertex stage in use: its shader and the vertex array every draw needs in a core
    // profile (empty for the full-screen triangle).
    render::gpushader::takeError(f);
    GLuint vertexArray = 0;
    f->glGenVertexArrays(1, &vertexArray);
    if (!vertexArray || render::gpushader::takeError(f) != GL_NO_ERROR)
        return fail(vertexFailedText);
    track(Kind::VertexArray, vertexArray);
    m_vertexShader = vertex;
    m_vertexArray = vertexArray;

    const GLuint program = render::gpushader::linkProgram(f, vertex, pixel);
    if (!program)
        return fail(pixelFailedText);
    track(Kind::Program, program);
    m_pixelShader = pixel;
    m_program = program;
    return true;
}

GLuint GpuPipeline::addSampler()
{
    QOpenGLFunctions_3_3_Core* f = functions();
    if (!f)
        return 0;
    const GLuint sampler = render::gpushader::createSampler(f);
    if (sampler)
        track(Kind::Sampler, sampler);
    return sampler;
}

GLuint GpuPipeline::addUniformBuffer(const char* blockName, int sizeBytes)
{
    QOpenGLFunctions_3_3_Core* f = functions();
    if (!f || !m_program)
        return 0;
    const GLuint buffer = render::gpushader::createUniformBlockBuffer(f, m_program, blockName, sizeBytes);
    if (buffer)
        track(Kind::Buffer, buffer);
    return buffer;
}

GLuint GpuPipeline::addBuffer()
{
    QOpenGLFunctions_3_3_Core* f = functions();
    if (!f)
        return 0;
    GLuint buffer = 0;
    f->glGenBuffers(1, &buffer);
    if (buffer)
        track(Kind::Buffer, buffer);
    return buffer;
}

GLuint GpuPipeline::addDummyTexture2D()
{
    QOpenGLFunctions_3_3_Core* f = functions();
    if (!f)
        return 0;
    render::gpushader::takeError(f);
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    if (!texture)
        return 0;
    const unsigned char white = 255;
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, &white);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (render::gpushader::takeError(f) != GL_NO_ERROR) {
        f->glDeleteTextures(1, &texture);
        return 0;
    }
    track(Kind::Texture, texture);
    return texture;
}

void GpuPipeline::setSamplerUnit(const char* name, int unit)
{
    if (QOpenGLFunctions_3_3_Core* f = functions())
        render::gpushader::setSamplerUnit(f, m_program, name, unit);
}
