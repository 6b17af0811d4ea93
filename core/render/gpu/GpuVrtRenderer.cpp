#include "render/gpu/GpuVrtRenderer.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstring>

namespace {
// Units: t0 volume, t1 transfer function, t2..t7 crops, t8 outside-body mask.
constexpr int VolumeUnit = 0;
constexpr int TransferFunctionUnit = 1;
constexpr int FirstCropUnit = 2;
constexpr int OutsideBodyUnit = 8;
constexpr int BlockOccupancyUnit = 9;
} // namespace

bool GpuVrtRenderer::initialize(QOpenGLContext* device, QString* error)
{
    m_valid = false;
    m_constantBuffer = m_volumeSampler = m_transferFunctionSampler = m_cropSampler = m_emptyCrop = 0;
    if (!m_pipeline.build(device, QStringLiteral("GpuVrtRenderer"), QStringLiteral("Не удалось создать вершинный шейдер."),
                          QStringLiteral("Не удалось создать пиксельный шейдер."), error))
        return false;
    auto fail = [&](const char* text) {
        if (error)
            *error = QString::fromUtf8(text);
        m_pipeline.release();
        m_constantBuffer = m_volumeSampler = m_transferFunctionSampler = m_cropSampler = m_emptyCrop = 0;
        return false;
    };
    m_constantBuffer = m_pipeline.addUniformBuffer("VrtParams", int(sizeof(VrtParams)));
    if (!m_constantBuffer)
        return fail("Не удалось создать константный буфер параметров VRT.");
    m_volumeSampler = m_pipeline.addSampler();
    if (!m_volumeSampler)
        return fail("Не удалось создать sampler state объёма.");
    m_transferFunctionSampler = m_pipeline.addSampler();
    if (!m_transferFunctionSampler)
        return fail("Не удалось создать sampler state transfer function.");
    m_cropSampler = m_pipeline.addSampler();
    // A unit may not serve two sampler types: crop units without a mask get a 2D stand-in.
    m_emptyCrop = m_cropSampler ? m_pipeline.addDummyTexture2D() : 0;
    if (!m_cropSampler || !m_emptyCrop)
        return fail("Не удалось создать sampler state маски обрезки.");
    m_pipeline.setSamplerUnit("VolumeTexture", VolumeUnit);
    m_pipeline.setSamplerUnit("TransferFunctionTexture", TransferFunctionUnit);
    for (int i = 0; i < MaxCrops; ++i)
        m_pipeline.setSamplerUnit(QByteArray("CropMask" + QByteArray::number(i)).constData(), FirstCropUnit + i);
    m_pipeline.setSamplerUnit("OutsideBodyMask", OutsideBodyUnit);
    m_pipeline.setSamplerUnit("BlockOccupancy", BlockOccupancyUnit);
    m_valueScaleLocation = m_pipeline.functions()->glGetUniformLocation(m_pipeline.program(), "VolumeValueScale");
    m_fastWalkLocation = m_pipeline.functions()->glGetUniformLocation(m_pipeline.program(), "FastWalk");
    m_blockVoxelsLocation = m_pipeline.functions()->glGetUniformLocation(m_pipeline.program(), "BlockVoxels");
    m_transferLevelsLocation =
        m_pipeline.functions()->glGetUniformLocation(m_pipeline.program(), "TransferFunctionLevels");
    m_blockOccupancy = 0;
    m_valid = true;
    return true;
}

VrtParams GpuVrtRenderer::makeParams(const float* cameraDir, const float* cameraRight, const float* cameraUp,
                                     const float* volumeExtentMm, const float* voxelSizeMm, float radius, float zoom,
                                     float panU, float panV, float huMin, float huMax, bool shading, int stepCount,
                                     const GpuCropParams* crops, int cropCount, const PerspectiveCamera* perspective,
                                     bool hideOutsideBody)
{
    const PerspectiveCamera none{};
    const PerspectiveCamera& cam = perspective ? *perspective : none;
    const bool perspectiveOn = perspective && perspective->enabled;
    VrtParams p;
    std::memset(&p, 0, sizeof(p));
    std::memcpy(p.CameraDir, cameraDir, sizeof(p.CameraDir));
    p.LightRangeMm = cam.lightRangeMm;
    std::memcpy(p.CameraRight, cameraRight, sizeof(p.CameraRight));
    std::memcpy(p.CameraUp, cameraUp, sizeof(p.CameraUp));
    std::memcpy(p.VolumeExtentMm, volumeExtentMm, sizeof(p.VolumeExtentMm));
    std::memcpy(p.VoxelSizeMm, voxelSizeMm, sizeof(p.VoxelSizeMm));
    p.HalfExtentMm = radius * std::max(zoom, 0.1f);
    p.RayStartMm = perspectiveOn ? 0.0f : -1.2f * radius;
    p.RayLengthMm = 2.4f * radius;
    p.NumSteps = std::max(stepCount, 2);
    p.PanU = panU;
    p.PanV = panV;
    p.HuMin = huMin;
    p.HuMax = huMax;
    p.EnableShading = shading ? 1.0f : 0.0f;
    p.CropCount = std::clamp(cropCount, 0, MaxCrops);
    p.OpacityRefStepMm = 0.5f;
    p.JitterEnabled = 1.0f;
    p.PerspectiveEnabled = perspectiveOn ? 1.0f : 0.0f;
    p.HideOutsideBody = hideOutsideBody ? 1.0f : 0.0f;
    p.SurfaceMode = perspectiveOn && cam.surfaceMode ? 1.0f : 0.0f;
    p.SurfaceHu = cam.surfaceHu;
    std::memcpy(p.CameraPosMm, cam.cameraPosMm, sizeof(p.CameraPosMm));
    p.FovDeg = cam.fovDeg;
    render::gpucrop::writeCropBlocks(p.Crops, crops, crops ? p.CropCount : 0);
    if (!crops)
        p.CropCount = 0; // no records to read: no crop can be tested
    return p;
}

void GpuVrtRenderer::draw(QOpenGLFunctions_3_3_Core* context, GLuint volumeView, GLuint transferFunctionView,
                          const float* cameraDir, const float* cameraRight, const float* cameraUp,
                          const float* volumeExtentMm, const float* voxelSizeMm, float radius, float zoom, float panU,
                          float panV, float huMin, float huMax, bool shading, int stepCount,
                          const GpuCropParams* crops, int cropCount, const PerspectiveCamera* perspective,
                          GLuint outsideBodyMaskView)
{
    if (!m_valid || !volumeView || !transferFunctionView || !m_pipeline.usable(context) || !cameraDir
        || !cameraRight || !cameraUp || !volumeExtentMm || !voxelSizeMm)
        return;
    QOpenGLFunctions_3_3_Core* f = context;
    const VrtParams params = makeParams(cameraDir, cameraRight, cameraUp, volumeExtentMm, voxelSizeMm, radius, zoom,
                                        panU, panV, huMin, huMax, shading, stepCount, crops, cropCount, perspective,
                                        outsideBodyMaskView != 0);
    render::gpushader::writeUniformBuffer(f, m_constantBuffer, &params, int(sizeof(params)));

    f->glUseProgram(m_pipeline.program());
    f->glBindVertexArray(m_pipeline.vertexArray());
    f->glActiveTexture(GL_TEXTURE0 + VolumeUnit);
    f->glBindTexture(GL_TEXTURE_3D, volumeView);
    if (m_valueScaleLocation >= 0)
        f->glUniform1f(m_valueScaleLocation, render::gpushader::boundVolumeValueScale(f));
    f->glBindSampler(VolumeUnit, m_volumeSampler);
    f->glActiveTexture(GL_TEXTURE0 + TransferFunctionUnit);
    f->glBindTexture(GL_TEXTURE_1D, transferFunctionView);
    f->glBindSampler(TransferFunctionUnit, m_transferFunctionSampler);
    if (m_transferLevelsLocation >= 0) {
        // A texture made elsewhere may carry no averaged levels: the shader then skips the test.
        GLint levels = 0;
        f->glGetTexParameteriv(GL_TEXTURE_1D, GL_TEXTURE_MAX_LEVEL, &levels);
        f->glUniform1i(m_transferLevelsLocation, levels >= 12 ? 12 : 0);
    }
    for (int i = 0; i < MaxCrops; ++i) {
        const bool has = i < params.CropCount && crops[i].view;
        f->glActiveTexture(GLenum(GL_TEXTURE0 + FirstCropUnit + i));
        f->glBindTexture(GL_TEXTURE_2D, has ? crops[i].view : m_emptyCrop);
        f->glBindSampler(GLuint(FirstCropUnit + i), m_cropSampler);
    }
    // Without a mask the volume stands in on its unit; HideOutsideBody is 0 and it is never read.
    f->glActiveTexture(GL_TEXTURE0 + OutsideBodyUnit);
    f->glBindTexture(GL_TEXTURE_3D, outsideBodyMaskView ? outsideBodyMaskView : volumeView);
    f->glBindSampler(OutsideBodyUnit, m_volumeSampler);
    // Likewise the volume stands in for a missing block grid; FastWalk is 0 then.
    f->glActiveTexture(GL_TEXTURE0 + BlockOccupancyUnit);
    f->glBindTexture(GL_TEXTURE_3D, m_blockOccupancy ? m_blockOccupancy : volumeView);
    f->glBindSampler(BlockOccupancyUnit, m_volumeSampler);
    if (m_fastWalkLocation >= 0)
        f->glUniform1i(m_fastWalkLocation, m_blockOccupancy ? 1 : 0);
    if (m_blockVoxelsLocation >= 0)
        f->glUniform1i(m_blockVoxelsLocation, m_blockVoxels);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_constantBuffer);
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    f->glBindVertexArray(0);
    f->glUseProgram(0);
}
