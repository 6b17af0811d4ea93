#include "render/gpu/GpuSliceRenderer.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLFunctions_3_3_Core>

bool GpuSliceRenderer::initialize(QOpenGLContext* device, QString* error)
{
    m_valid = false;
    m_constantBuffer = m_sampler = 0;
    if (!m_pipeline.build(device, QStringLiteral("GpuSliceRenderer"), QStringLiteral("Не удалось создать вершинный шейдер."),
                          QStringLiteral("Не удалось создать пиксельный шейдер."), error))
        return false;
    auto fail = [&](const char* text) {
        if (error)
            *error = QString::fromUtf8(text);
        m_pipeline.release();
        m_constantBuffer = m_sampler = 0;
        return false;
    };
    m_constantBuffer = m_pipeline.addUniformBuffer("SliceParams", int(sizeof(SliceParams)));
    if (!m_constantBuffer)
        return fail("Не удалось создать константный буфер параметров среза.");
    m_sampler = m_pipeline.addSampler();
    if (!m_sampler)
        return fail("Не удалось создать sampler state.");
    m_pipeline.setSamplerUnit("VolumeTexture", 0);
    m_valueScaleLocation = m_pipeline.functions()->glGetUniformLocation(m_pipeline.program(), "VolumeValueScale");
    m_valid = true;
    return true;
}

void GpuSliceRenderer::draw(QOpenGLFunctions_3_3_Core* context, GLuint volumeView, float sliceZ01,
                            float windowCenter, float windowWidth)
{
    if (!m_valid || !volumeView || !m_pipeline.usable(context))
        return;
    QOpenGLFunctions_3_3_Core* f = context;
    const SliceParams params{sliceZ01, windowCenter, windowWidth, 0.0f};
    // A failed map keeps the previous parameters; the draw goes on.
    render::gpushader::writeUniformBuffer(f, m_constantBuffer, &params, int(sizeof(params)));

    f->glUseProgram(m_pipeline.program());
    f->glBindVertexArray(m_pipeline.vertexArray());
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_3D, volumeView);
    if (m_valueScaleLocation >= 0)
        f->glUniform1f(m_valueScaleLocation, render::gpushader::boundVolumeValueScale(f));
    f->glBindSampler(0, m_sampler);
    f->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_constantBuffer);
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    f->glBindVertexArray(0);
    f->glUseProgram(0);
}
