#pragma once
// Volumes and picture measures shared by the 3D window's tests.

#include "render/MprVolume.h"

#include <QImage>
#include <QPointF>

#include <functional>

namespace vrt3dtest {

render::MprVolume makeVolume(int width, int height, int depth, double sx, double sy, double sz,
                             const std::function<float(int, int, int)>& value);

// Centre of the pixels whose three channels all exceed `threshold`, as fractions of the width
// and height; *count gets their number.
QPointF brightCentre(const QImage& image, int threshold, int* count = nullptr);

} // namespace vrt3dtest
