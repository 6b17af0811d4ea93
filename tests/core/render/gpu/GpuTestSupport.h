#pragma once
// Small helpers shared by the GL tests: an offscreen device, synthetic volumes, texture reads.

#include "render/MprVolume.h"
#include "render/gpu/GpuDevice.h"

#include <QImage>
#include <functional>
#include <memory>
#include <vector>

namespace gputest {

// An offscreen device of the given size, its context current; null (with *error) on failure.
std::unique_ptr<GpuDevice> makeDevice(int width, int height, QString* error);

// A volume of the given size whose voxel (x, y, z) is value(x, y, z); 1 mm spacing unless given.
render::MprVolume makeVolume(int width, int height, int depth, const std::function<float(int, int, int)>& value,
                             double spacing = 1.0);

// The bytes of a texture's level 0 as GL returns them in the given format and type.
std::vector<unsigned char> readTexture(GpuDevice& device, unsigned int target, unsigned int texture,
                                       unsigned int format, unsigned int type, size_t bytes);

// Grey level of a captured pixel (the red channel; the pipelines write equal channels).
inline int greyAt(const QImage& image, int x, int y)
{
    return qRed(image.pixel(x, y));
}

} // namespace gputest
