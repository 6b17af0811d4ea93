#include "render/gpu/GpuMipRenderer.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstring>

namespace render::gpucrop {

void writeCropBlocks(GpuCropBlock* blocks, const GpuCropParams* crops, int count)
{
    if (!crops)
        return;
    for (int i = 0; i < count; ++i) {
        std::memcpy(blocks[i].CropDir, crops[i].dir, sizeof(blocks[i].CropDir));
        std::memcpy(blocks[i].CropRight, crops[i].right, sizeof(blocks[i].CropRight));
        std::memcpy(blocks[i].CropUp, crops[i].up, sizeof(blocks[i].CropUp));
        blocks[i].CropHalfExtentMm = std::max(crops[i].halfExtentMm, 0.1f);
        blocks[i].CropPanU = crops[i].panU;
        blocks[i].CropPanV = crops[i].panV;
    }
}

} // namespace render::gpucrop

bool GpuMipRenderer::initialize(QOpenGLContext* device, QString* error)
{
    m_valid = false;
    m_constantBuffer = m_volumeSampler = m_cropSampler = m_emptyCrop = 0;
    if (!m_pipeline.build(device, QStringLiteral("GpuMipRenderer"), QStringLiteral("Не удалось создать вершинный шейдер."),
                          QStringLiteral("Не удалось создать пиксельный шейдер."), error))
        return false;
    auto fail = [&](const char* text) {
        if (error)
            *error = QString::fromUtf8(text);
        m_pipeline.release();
        m_constantBuffer = m_volumeSampler = m_cropSampler = m_emptyCrop = 0;
        return false;
    };
    m_constantBuffer = m_pipeline.addUniformBuffer("CameraParams", int(sizeof(CameraParams)));
    if (!m_constantBuffer)
        return fail("Не удалось создать константный буфер параметров камеры.");
    m_volumeSampler = m_pipeline.addSampler();
    if (!m_volumeSampler)
        return fail("Не удалось создать sampler state.");
    m_cropSampler = m_pipeline.addSampler();
    // A unit may not serve two sampler types: crop units without a mask get a 2D stand-in.
    m_emptyCrop = m_cropSampler ? m_pipeline.addDummyTexture2D() : 0;
    if (!m_cropSampler || !m_emptyCrop)
        return fail("Не удалось создать sampler state маски обрезки.");
    m_pipeline.setSamplerUnit("VolumeTexture", 0);
    m_valueScaleLocation = m_pipeline.functions()->glGetUniformLocation(m_pipeline.program(), "VolumeValueScale");
    for (int i = 0; i < MaxCrops; ++i)
        m_pipeline.setSamplerUnit(QByteArray("CropMask" + QByteArray::number(i)).constData(), 1 + i);
    m_valid = true;
    return true;
}

CameraParams GpuMipRenderer::makeParams(const float* cameraDir, const float* cameraRight, const float* cameraUp,
                                        const float* volumeExtentMm, float radius, float zoom, float panU, float panV,
                                        float windowCenter, float windowWidth, int stepCount, int mode,
                                        const GpuCropParams* crops, int cropCount)
{
    CameraParams p;
    std::memset(&p, 0, sizeof(p));
    std::memcpy(p.CameraDir, cameraDir, sizeof(p.CameraDir));
    std::memcpy(p.CameraRight, cameraRight, sizeof(p.CameraRight));
    std::memcpy(p.CameraUp, cameraUp, sizeof(p.CameraUp));
    std::memcpy(p.VolumeExtentMm, volumeExtentMm, sizeof(p.VolumeExtentMm));
    p.HalfExtentMm = radius * std::max(zoom, 0.1f);
    p.RayStartMm = -1.2f * radius;
    p.RayLengthMm = 2.4f * radius;
    p.NumSteps = std::max(stepCount, 2);
    p.PanU = panU;
    p.PanV = panV;
    p.WindowCenter = windowCenter;
    p.WindowWidth = windowWidth;
    p.Mode = mode;
    p.CropCount = std::clamp(cropCount, 0, MaxCrops);
    render::gpucrop::writeCropBlocks(p.Crops, crops, crops ? p.CropCount : 0);
    if (!crops)
        p.CropCount = 0; // no records to read: no crop can be tested
    return p;
}

void GpuMipRenderer::draw(QOpenGLFunctions_3_3_Core* context, GLuint volumeView, const float* cameraDir,
                          const float* cameraRight, const float* cameraUp, const float* volumeExtentMm, float radius,
                          float zoom, float panU, float panV, float windowCenter, float windowWidth, int stepCount,
                          int mode, const GpuCropParams* crops, int cropCount)
{
    if (!m_valid || !volumeView || !m_pipeline.usable(context) || !cameraDir || !cameraRight || !cameraUp
        || !volumeExtentMm)
        return;
    QOpenGLFunctions_3_3_Core* f = context;
    const CameraParams params = makeParams(cameraDir, cameraRight, cameraUp, volumeExtentMm, radius, zoom, panU,
                                           panV, windowCenter, windowWidth, stepCount, mode, crops, cropCount);
    render::gpushader::writeUniformBuffer(f, m_constantBuffer, &params, int(sizeof(params)));

    f->glUseProgram(m_pipeline.program());
    f->glBindVertexArray(m_pipeline.vertexArray());
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_3D, volumeView);
    if (m_valueScaleLocation >= 0)
        f->glUniform1f(m_valueScaleLocation, render::gpushader::boundVolumeValueScale(f));
    f->glBindSampler(0, m_volumeSampler);
    for (int i = 0; i < MaxCrops; ++i) {
        const bool has = i < params.CropCount && crops[i].view;
        f->glActiveTexture(GLenum(GL_TEXTURE1 + i));
        f->glBindTexture(GL_TEXTURE_2D, has ? crops[i].view : m_emptyCrop);
        f->glBindSampler(GLuint(1 + i), m_cropSampler);
    }
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_constantBuffer);
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    f->glBindVertexArray(0);
    f->glUseProgram(0);
}
