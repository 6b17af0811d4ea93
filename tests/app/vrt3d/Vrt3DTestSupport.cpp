#include "Vrt3DTestSupport.h"

#include <algorithm>

namespace vrt3dtest {

render::MprVolume makeVolume(int width, int height, int depth, double sx, double sy, double sz,
                             const std::function<float(int, int, int)>& value)
{
    render::MprVolume v;
    v.width = width;
    v.height = height;
    v.depth = depth;
    v.spacingX = sx;
    v.spacingY = sy;
    v.spacingZ = sz;
    v.voxels.resize(size_t(width) * size_t(height) * size_t(depth));
    size_t i = 0;
    float lo = 0, hi = 0;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, ++i) {
                const float f = value(x, y, z);
                v.voxels[i] = f;
                lo = i == 0 ? f : std::min(lo, f);
                hi = i == 0 ? f : std::max(hi, f);
            }
    v.minValue = lo;
    v.maxValue = hi;
    v.generation = render::MprVolume::nextGeneration();
    return v;
}

QPointF brightCentre(const QImage& image, int threshold, int* count)
{
    const QImage im = image.convertToFormat(QImage::Format_RGB32);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < im.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(im.constScanLine(y));
        for (int x = 0; x < im.width(); ++x)
            if (qRed(row[x]) > threshold && qGreen(row[x]) > threshold && qBlue(row[x]) > threshold) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    }
    if (count)
        *count = n;
    if (n == 0)
        return {-1, -1};
    return {sx / n / im.width(), sy / n / im.height()};
}

} // namespace vrt3dtest
