#pragma once

#include <QPointer>
#include <QString>
#include <qopengl.h>

#include <vector>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

// The GL objects every GPU pipeline is built from: the two compiled stages linked into a
// program, a vertex array object, and the pipeline's own buffers, samplers and textures, all
// owned once and released in reverse creation order. The renderers compose one each.
class GpuPipeline
{
public:
    GpuPipeline() = default;
    ~GpuPipeline();
    GpuPipeline(const GpuPipeline&) = delete;
    GpuPipeline& operator=(const GpuPipeline&) = delete;

    // Releases what was held, then: no device (or not current) -> "Устройство OpenGL 3.3 не
    // готово."; compiles "VSMain", then "PSMain" of the program text; makes the vertex stage
    // (with its vertex array) and the linked program, failing with the given texts.
    bool build(QOpenGLContext* device, const QString& programName, const QString& vertexFailedText,
               const QString& pixelFailedText, QString* error);

    // Pipeline objects made after build(); 0 on failure (the caller reports its own text).
    GLuint addSampler();
    GLuint addUniformBuffer(const char* blockName, int sizeBytes);
    GLuint addBuffer();
    GLuint addDummyTexture2D(); // 1 x 1 white GL_R8, for crop units that hold no mask

    void setSamplerUnit(const char* name, int unit);
    void release();

    // True when the pipeline was built and its context is current with the given table.
    bool usable(QOpenGLFunctions_3_3_Core* context) const;
    QOpenGLFunctions_3_3_Core* functions() const;

    GLuint vertexShader() const { return m_vertexShader; }
    GLuint pixelShader() const { return m_pixelShader; }
    GLuint program() const { return m_program; }
    GLuint vertexArray() const { return m_vertexArray; }

private:
    enum class Kind { Shader, Program, VertexArray, Sampler, Buffer, Texture };
    struct Object {
        Kind kind;
        GLuint name;
    };
    void track(Kind kind, GLuint name) { m_objects.push_back({kind, name}); }

    QPointer<QOpenGLContext> m_owner;
    GLuint m_vertexShader = 0;
    GLuint m_pixelShader = 0;
    GLuint m_program = 0;
    GLuint m_vertexArray = 0;
    std::vector<Object> m_objects; // in creation order
};
