#pragma once

#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuPipeline.h"

#include <QString>
#include <qopengl.h>

#include <cstddef>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

// Host-side perspective settings of the volume renderer (virtual endoscopy).
struct PerspectiveCamera {
    bool enabled = false;
    float cameraPosMm[3] = {0, 0, 0}; // eye in the volume's centred mm coordinates
    float fovDeg = 90.0f;             // full field of view across the viewport square
    bool surfaceMode = true;
    float surfaceHu = -500.0f;        // air/wall threshold in voxel units
    float lightRangeMm = 60.0f;       // distance scale of the light fall-off
};

// The volume shader's std140 uniform block, written byte for byte. Flags are 0.0 or 1.0.
struct VrtParams {
    float CameraDir[3];
    float LightRangeMm;
    float CameraRight[3];
    float _pad1;
    float CameraUp[3];
    float _pad2;
    float VolumeExtentMm[3];
    float _pad3;
    float VoxelSizeMm[3];
    float _pad4;
    float HalfExtentMm;
    float RayStartMm;
    float RayLengthMm;
    qint32 NumSteps;
    float PanU;
    float PanV;
    float HuMin;
    float HuMax;
    float EnableShading;
    qint32 CropCount;
    float OpacityRefStepMm;
    float JitterEnabled;
    float PerspectiveEnabled;
    float HideOutsideBody;
    float SurfaceMode;
    float SurfaceHu;
    float CameraPosMm[3];
    float FovDeg;
    GpuCropBlock Crops[6];
};
static_assert(sizeof(VrtParams) == 544, "VrtParams must match its uniform block");
static_assert(offsetof(VrtParams, HalfExtentMm) == 80 && offsetof(VrtParams, PerspectiveEnabled) == 128
                  && offsetof(VrtParams, CameraPosMm) == 144 && offsetof(VrtParams, Crops) == 160,
              "VrtParams offsets");

// Ray casting through the baked transfer function with gradient shading, front-to-back
// compositing and early termination; perspective and surface modes for endoscopy.
class GpuVrtRenderer
{
public:
    static constexpr int MaxCrops = 6;

    GpuVrtRenderer() = default;

    bool initialize(QOpenGLContext* device, QString* error);
    bool isValid() const { return m_valid; }
    // crops: six records; perspective may be null (orthographic); outsideBodyMaskView may be 0.
    void draw(QOpenGLFunctions_3_3_Core* context, GLuint volumeView, GLuint transferFunctionView,
              const float* cameraDir, const float* cameraRight, const float* cameraUp, const float* volumeExtentMm,
              const float* voxelSizeMm, float radius, float zoom, float panU, float panV, float huMin, float huMax,
              bool shading, int stepCount, const GpuCropParams* crops, int cropCount,
              const PerspectiveCamera* perspective, GLuint outsideBodyMaskView);

    // Empty-space skipping for the following draws: a GL_R8 3D texture of one byte per block of
    // blockVoxels^3 voxels, or 0 to walk every sample. Compositing reads GpuBlockRanges::occupancy
    // (0 = nothing there can show), the endoscopic surface GpuSurfaceBlocks::distances.
    void setBlockOccupancy(GLuint view, int blockVoxels = 8)
    {
        m_blockOccupancy = view;
        m_blockVoxels = blockVoxels;
    }
    GLuint blockOccupancy() const { return m_blockOccupancy; }

    // The parameter block draw() writes, exposed for tests of the host side.
    static VrtParams makeParams(const float* cameraDir, const float* cameraRight, const float* cameraUp,
                                const float* volumeExtentMm, const float* voxelSizeMm, float radius, float zoom,
                                float panU, float panV, float huMin, float huMax, bool shading, int stepCount,
                                const GpuCropParams* crops, int cropCount, const PerspectiveCamera* perspective,
                                bool hideOutsideBody);

private:
    GpuPipeline m_pipeline;
    GLuint m_constantBuffer = 0;
    GLuint m_volumeSampler = 0;
    GLuint m_transferFunctionSampler = 0;
    GLuint m_cropSampler = 0;
    GLuint m_emptyCrop = 0; // 1 x 1 texture on crop units without a mask
    GLuint m_blockOccupancy = 0;
    GLint m_fastWalkLocation = -1;
    int m_blockVoxels = 8;
    GLint m_blockVoxelsLocation = -1;
    GLint m_valueScaleLocation = -1;
    GLint m_transferLevelsLocation = -1;
    bool m_valid = false;
};
