#include "GpuTestSupport.h"

#include <QOpenGLFunctions_3_3_Core>
#include <algorithm>

namespace gputest {

std::unique_ptr<GpuDevice> makeDevice(int width, int height, QString* error)
{
    auto device = std::make_unique<GpuDevice>();
    if (!device->initializeOffscreen(width, height, error))
        return nullptr;
    return device;
}

render::MprVolume makeVolume(int width, int height, int depth, const std::function<float(int, int, int)>& value,
                             double spacing)
{
    render::MprVolume v;
    v.width = width;
    v.height = height;
    v.depth = depth;
    v.spacingX = v.spacingY = v.spacingZ = spacing;
    v.voxels.resize(size_t(width) * size_t(height) * size_t(depth));
    float lo = 0, hi = 0;
    size_t i = 0;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float f = value(x, y, z);
                lo = i == 0 ? f : std::min(lo, f);
                hi = i == 0 ? f : std::max(hi, f);
                v.voxels[i++] = f;
            }
    v.minValue = lo;
    v.maxValue = hi;
    return v;
}

std::vector<unsigned char> readTexture(GpuDevice& device, unsigned int target, unsigned int texture,
                                       unsigned int format, unsigned int type, size_t bytes)
{
    std::vector<unsigned char> out(bytes, 0xCD);
    if (!device.makeCurrent())
        return {};
    QOpenGLFunctions_3_3_Core* f = device.context();
    f->glBindTexture(target, texture);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glGetTexImage(target, 0, format, type, out.data());
    f->glBindTexture(target, 0);
    return out;
}

} // namespace gputest
