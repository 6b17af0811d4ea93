#include "support/SuvSpherePhantom.h"

#include <algorithm>
#include <cmath>

namespace fixtures {

const double kNemaDiametersMm[6] = {10.0, 13.0, 17.0, 22.0, 28.0, 37.0};

double SuvPhantom::distanceMm(int sphere, int x, int y, int z) const
{
    const SuvSphere& s = spheres[size_t(sphere)];
    const double p[3] = {x * spacing[0], y * spacing[1], z * spacing[2]};
    double sum = 0.0;
    for (int a = 0; a < 3; ++a)
        sum += (p[a] - s.centreMm[a]) * (p[a] - s.centreMm[a]);
    return std::sqrt(sum);
}

double SuvPhantom::centreVoxel(int sphere, int axis) const
{
    return spheres[size_t(sphere)].centreMm[axis] / spacing[axis];
}

SuvPhantom suvSpherePhantom(const int dims[3], const double spacing[3], double background,
                            const std::vector<SuvSphere>& spheres)
{
    SuvPhantom p;
    for (int a = 0; a < 3; ++a) {
        p.dims[a] = dims[a];
        p.spacing[a] = spacing[a];
    }
    p.background = background;
    p.spheres = spheres;
    p.values.assign(size_t(dims[0]) * dims[1] * dims[2], float(background));
    for (int i = 0; i < int(spheres.size()); ++i) {
        const SuvSphere& s = spheres[size_t(i)];
        const double r = s.diameterMm / 2.0;
        int lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max(0, int(std::floor((s.centreMm[a] - r) / spacing[a])));
            hi[a] = std::min(dims[a] - 1, int(std::ceil((s.centreMm[a] + r) / spacing[a])));
        }
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    const double d = p.distanceMm(i, x, y, z);
                    float& v = p.values[(size_t(z) * dims[1] + y) * dims[0] + x];
                    if (d <= r && v == float(background))
                        v = float(d <= r / 2.0 ? s.coreSuv : s.shellSuv);
                }
    }
    return p;
}

SuvPhantom nemaSpherePhantom(const double coreSuv[6])
{
    const int dims[3] = {90, 70, 20};
    const double spacing[3] = {2.0, 2.6, 3.27};
    const double centre[3] = {44.3 * 2.0, 34.6 * 2.6, 9.4 * 3.27};
    const double pi = std::acos(-1.0);
    std::vector<SuvSphere> spheres;
    for (int i = 0; i < 6; ++i) {
        SuvSphere s;
        const double angle = pi / 3.0 * i + 0.1;
        s.centreMm[0] = centre[0] + 57.2 * std::cos(angle);
        s.centreMm[1] = centre[1] + 57.2 * std::sin(angle);
        s.centreMm[2] = centre[2];
        s.diameterMm = kNemaDiametersMm[i];
        s.coreSuv = coreSuv[i];
        s.shellSuv = coreSuv[i] / 2.0;
        spheres.push_back(s);
    }
    return suvSpherePhantom(dims, spacing, 1.0, spheres);
}

} // namespace fixtures
