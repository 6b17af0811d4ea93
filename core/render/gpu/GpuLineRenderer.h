#pragma once

#include "render/gpu/GpuPipeline.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <qopengl.h>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

// 2D line strips in a fixed bright yellow over the picture (crop outlines, 3D distances).
class GpuLineRenderer
{
public:
    bool initialize(QOpenGLContext* device, QString* error);
    bool isValid() const { return m_valid; }
    // points in widget pixels; width and height of the widget.
    void draw(QOpenGLContext* device, QOpenGLFunctions_3_3_Core* context, const QList<QPoint>& points, int width,
              int height);

    int vertexCapacity() const { return m_vertexCapacity; }

private:
    GpuPipeline m_pipeline; // vertex shader, pixel shader, the input layout's vertex array
    GLuint m_vertexBuffer = 0;
    int m_vertexCapacity = 0;
    bool m_valid = false;
};
