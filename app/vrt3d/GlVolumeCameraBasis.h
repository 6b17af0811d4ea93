#pragma once

#include <QVector3D>

// The directions a camera of the OpenGL volume view looks along, in the volume's millimetres.
struct GlVolumeCameraBasis {
    QVector3D forward;
    QVector3D right;
    QVector3D up;
};
