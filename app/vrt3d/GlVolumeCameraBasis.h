#pragma once

#include <QVector3D>

// The directions a camera of the OpenGL volume view looks along, in the volume's millimetres.
struct GlVolumeCameraBasis {
    QVector3D forward;
    QVector3D right;
    QVector3D up;

    // A direction as the renderers' parameter blocks take it.
    static void toFloats(const QVector3D& v, float* out)
    {
        out[0] = v.x();
        out[1] = v.y();
        out[2] = v.z();
    }
};
