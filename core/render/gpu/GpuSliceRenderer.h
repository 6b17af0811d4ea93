#pragma once

#include "render/gpu/GpuPipeline.h"

#include <QString>
#include <qopengl.h>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

// The slice shader's std140 uniform block, written byte for byte.
struct SliceParams {
    float SliceZ01;     // 0 = first slice, 1 = last, as a texture coordinate
    float WindowCenter; // voxel units
    float WindowWidth;
    float _Padding;     // 0
};
static_assert(sizeof(SliceParams) == 16, "SliceParams must match its uniform block");

// One slice of the volume texture across the whole viewport square, windowed to grey.
class GpuSliceRenderer
{
public:
    bool initialize(QOpenGLContext* device, QString* error);
    bool isValid() const { return m_valid; }
    void draw(QOpenGLFunctions_3_3_Core* context, GLuint volumeView, float sliceZ01, float windowCenter,
              float windowWidth);

private:
    GpuPipeline m_pipeline; // vertex shader, pixel shader
    GLuint m_constantBuffer = 0;
    GLuint m_sampler = 0;
    GLint m_valueScaleLocation = -1;
    bool m_valid = false;
};
