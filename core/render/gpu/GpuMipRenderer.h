#pragma once

#include "render/gpu/GpuPipeline.h"

#include <QString>
#include <qopengl.h>

#include <cstddef>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

// One crop drawn by the user: its mask and the camera of the moment it was drawn.
struct GpuCropParams {
    GLuint view = 0; // crop mask texture (GpuTexture); 0 = none
    float dir[3] = {0, 0, 0};
    float right[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
    float halfExtentMm = 0;
    float panU = 0;
    float panV = 0;
};

// One crop's block in the uniform buffers (64 bytes).
struct GpuCropBlock {
    float CropDir[3];
    float padDir;
    float CropRight[3];
    float padRight;
    float CropUp[3];
    float padUp;
    float CropHalfExtentMm;
    float CropPanU;
    float CropPanV;
    float padEnd;
};
static_assert(sizeof(GpuCropBlock) == 64, "a crop block is four 16-byte rows");

// The projection shader's std140 uniform block, written byte for byte.
struct CameraParams {
    float CameraDir[3];
    float _pad0;
    float CameraRight[3];
    float _pad1;
    float CameraUp[3];
    float _pad2;
    float VolumeExtentMm[3];
    float _pad3;
    float HalfExtentMm;
    float RayStartMm;
    float RayLengthMm;
    qint32 NumSteps;
    float PanU;
    float PanV;
    float WindowCenter;
    float WindowWidth;
    qint32 Mode;
    qint32 CropCount;
    float _pad5;
    float _pad6;
    GpuCropBlock Crops[6];
};
static_assert(sizeof(CameraParams) == 496, "CameraParams must match its uniform block");
static_assert(offsetof(CameraParams, HalfExtentMm) == 64 && offsetof(CameraParams, PanU) == 80
                  && offsetof(CameraParams, Mode) == 96 && offsetof(CameraParams, Crops) == 112,
              "CameraParams offsets");

namespace render::gpucrop {
// Fills the crop blocks for i < count (count already clamped to 0..6); the rest stay as given.
void writeCropBlocks(GpuCropBlock* blocks, const GpuCropParams* crops, int count);
} // namespace render::gpucrop

// Orthographic maximum, minimum or average intensity projection of the volume texture with up to
// six crop masks.
class GpuMipRenderer
{
public:
    static constexpr int MaxCrops = 6;

    bool initialize(QOpenGLContext* device, QString* error);
    bool isValid() const { return m_valid; }
    // mode: 0 maximum, 1 minimum, 2 average; any other value counts as 0. crops: six records.
    void draw(QOpenGLFunctions_3_3_Core* context, GLuint volumeView, const float* cameraDir,
              const float* cameraRight, const float* cameraUp, const float* volumeExtentMm, float radius,
              float zoom, float panU, float panV, float windowCenter, float windowWidth, int stepCount, int mode,
              const GpuCropParams* crops, int cropCount);

    // The parameter block draw() writes, exposed for tests of the host side.
    static CameraParams makeParams(const float* cameraDir, const float* cameraRight, const float* cameraUp,
                                   const float* volumeExtentMm, float radius, float zoom, float panU, float panV,
                                   float windowCenter, float windowWidth, int stepCount, int mode,
                                   const GpuCropParams* crops, int cropCount);

private:
    GpuPipeline m_pipeline;
    GLuint m_constantBuffer = 0;
    GLuint m_volumeSampler = 0;
    GLuint m_cropSampler = 0;
    GLuint m_emptyCrop = 0; // 1 x 1 texture on crop units without a mask
    GLint m_valueScaleLocation = -1;
    bool m_valid = false;
};
