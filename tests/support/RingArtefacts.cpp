#include "RingArtefacts.h"

#include "SyntheticAirways.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport {

namespace {

// Air inside, tissue outside, a linear ramp over kEdgeMm across the wall.
constexpr double kEdgeMm = 2.0;

float wallValue(double distanceOutsideMm)
{
    const double f = std::clamp(0.5 + distanceOutsideMm / kEdgeMm, 0.0, 1.0);
    return float(kAirHu + (kTissueHu - kAirHu) * f);
}

double segmentDistance(const QVector3D& a, const QVector3D& b, const QVector3D& p)
{
    const QVector3D ab = b - a;
    const double t = std::clamp(double(QVector3D::dotProduct(p - a, ab) / ab.lengthSquared()), 0.0, 1.0);
    return double((a + float(t) * ab - p).length());
}

} // namespace

QVector3D airCavityCentreMm(const render::MprVolume& v)
{
    return QVector3D(float((v.width - 1) * v.spacingX / 2), float((v.height - 1) * v.spacingY / 2),
                     float((v.depth - 1) * v.spacingZ / 2));
}

render::MprVolume airCavityPhantom()
{
    render::MprVolume v = makeHuVolume(80, 80, 56, {0.7, 0.7, 1.0}, kTissueHu);
    const QVector3D c = airCavityCentreMm(v);
    const QVector3D tubeA(4, 52, 4), tubeB(14, 49, 18);
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const QVector3D p(float(x * v.spacingX), float(y * v.spacingY), float(z * v.spacingZ));
                const double sphere = double((p - c).length()) - kRingSphereRadiusMm;
                const double tube = segmentDistance(tubeA, tubeB, p) - 2.5;
                v.voxels[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z))] =
                    wallValue(std::min(sphere, tube));
            }
    return v;
}

double fineRipple(const QImage& image, QPointF centre, double radius, const QImage* reference)
{
    const int w = image.width(), h = image.height();
    if (reference && reference->size() != image.size())
        return 1e9;
    std::vector<double> g(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g[size_t(y) * size_t(w) + size_t(x)] =
                qGray(image.pixel(x, y)) - (reference ? qGray(reference->pixel(x, y)) : 0);
    constexpr int kHalf = 3;
    double squares = 0.0;
    int n = 0;
    for (int y = kHalf; y < h - kHalf; ++y)
        for (int x = kHalf; x < w - kHalf; ++x) {
            if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) > radius)
                continue;
            double sum = 0.0;
            for (int dy = -kHalf; dy <= kHalf; ++dy)
                for (int dx = -kHalf; dx <= kHalf; ++dx)
                    sum += g[size_t(y + dy) * size_t(w) + size_t(x + dx)];
            const double d = g[size_t(y) * size_t(w) + size_t(x)] - sum / double((2 * kHalf + 1) * (2 * kHalf + 1));
            squares += d * d;
            ++n;
        }
    return n > 0 ? std::sqrt(squares / n) : 0.0;
}

} // namespace testsupport
