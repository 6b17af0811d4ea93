#pragma once
// SUV volumes of hot spheres in a warm background on an anisotropic grid, for the metabolic
// volume tests and benchmark. Each sphere has a core of half its radius at coreSuv and a shell at
// shellSuv; a voxel takes the value of where its centre lies, so the truth of every region is a
// count of voxel centres by distance.

#include <vector>

namespace fixtures {

struct SuvSphere {
    double centreMm[3] = {0.0, 0.0, 0.0}; // from the centre of voxel (0, 0, 0), along x, y, z
    double diameterMm = 10.0;
    double coreSuv = 8.0;
    double shellSuv = 4.0;
};

struct SuvPhantom {
    int dims[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    double background = 1.0;
    std::vector<SuvSphere> spheres;
    std::vector<float> values; // x fastest, then y, then z

    // Distance in mm from voxel (x, y, z)'s centre to sphere i's centre.
    double distanceMm(int sphere, int x, int y, int z) const;
    // The sphere's centre in fractional voxel indices.
    double centreVoxel(int sphere, int axis) const;
};

// Fills values from the spheres (the first sphere containing a voxel gives its value).
SuvPhantom suvSpherePhantom(const int dims[3], const double spacing[3], double background,
                            const std::vector<SuvSphere>& spheres);

// The NEMA IEC body phantom's six spheres (10, 13, 17, 22, 28, 37 mm) on a ring of 57.2 mm
// round the middle of the grid's central plane, with the given cores (shells at half) in a
// background of 1, on a 90 × 70 × 20 grid of 2.0 × 2.6 × 3.27 mm, the ring's centre off the
// voxel grid.
SuvPhantom nemaSpherePhantom(const double coreSuv[6]);
extern const double kNemaDiametersMm[6];

} // namespace fixtures
