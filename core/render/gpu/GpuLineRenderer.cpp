#include "render/gpu/GpuLineRenderer.h"

#include "render/gpu/gpushader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstring>
#include <vector>

bool GpuLineRenderer::initialize(QOpenGLContext* device, QString* error)
{
    m_valid = false;
    m_vertexBuffer = 0;
    m_vertexCapacity = 0;
    if (!m_pipeline.build(device, QStringLiteral("GpuLineRenderer"),
                          QStringLiteral("Не удалось создать вершинный шейдер линии."),
                          QStringLiteral("Не удалось создать пиксельный шейдер линии."), error))
        return false;
    // The input layout: one vec2 "POSITION" at location 0, as the vertex code declares it.
    QOpenGLFunctions_3_3_Core* f = m_pipeline.functions();
    if (!f || f->glGetAttribLocation(m_pipeline.program(), "POSITION") != 0) {
        if (error)
            *error = QStringLiteral("Не удалось создать input layout линии.");
        m_pipeline.release();
        return false;
    }
    // Blending is plain state in GL, set around each draw: nothing to create.
    m_valid = true;
    return true;
}

void GpuLineRenderer::draw(QOpenGLContext* device, QOpenGLFunctions_3_3_Core* context, const QList<QPoint>& points,
                           int width, int height)
{
    if (!device || !m_valid || !m_pipeline.usable(context) || points.size() < 2 || width <= 0 || height <= 0)
        return;
    QOpenGLFunctions_3_3_Core* f = context;
    // The viewport square of the device.
    const float side = float(std::min(width, height));
    const float x0 = (float(width) - side) * 0.5f;
    const float y0 = (float(height) - side) * 0.5f;
    const int count = int(points.size());
    std::vector<float> vertices;
    vertices.reserve(size_t(count) * 2);
    for (const QPoint& pt : points) {
        vertices.push_back((float(pt.x()) - x0) * 2.0f / side - 1.0f);
        vertices.push_back(1.0f - (float(pt.y()) - y0) * 2.0f / side);
    }

    // The buffer grows to the longest strip seen (at least 256 vertices) and is never shrunk.
    if (!m_vertexBuffer || m_vertexCapacity < count) {
        const int capacity = std::max(count, 256);
        if (!m_vertexBuffer)
            m_vertexBuffer = m_pipeline.addBuffer();
        if (!m_vertexBuffer) {
            m_vertexCapacity = 0;
            return;
        }
        render::gpushader::takeError(f);
        f->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
        f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity) * 8, nullptr, GL_DYNAMIC_DRAW);
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (render::gpushader::takeError(f) != GL_NO_ERROR) {
            m_vertexCapacity = 0;
            return;
        }
        m_vertexCapacity = capacity;
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    void* target = f->glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(m_vertexCapacity) * 8,
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (!target) {
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }
    std::memcpy(target, vertices.data(), vertices.size() * sizeof(float));
    if (f->glUnmapBuffer(GL_ARRAY_BUFFER) != GL_TRUE) {
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }

    f->glUseProgram(m_pipeline.program());
    f->glBindVertexArray(m_pipeline.vertexArray());
    f->glEnableVertexAttribArray(0);
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    f->glEnable(GL_BLEND);
    f->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
    f->glBlendEquation(GL_FUNC_ADD);
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f->glDrawArrays(GL_LINE_STRIP, 0, count);
    // Later draws of the frame use no blending.
    f->glDisable(GL_BLEND);
    f->glBindVertexArray(0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glUseProgram(0);
}
