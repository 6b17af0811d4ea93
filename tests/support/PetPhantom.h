#pragma once
// A small PET phantom written by pydicom: hot spheres of known SUV in a warm background, in
// Bq/ml (BQML) decay corrected to the scan start (START, injected the evening before a scan
// after midnight) or to the injection (ADMIN), on anisotropic voxels (2.0 × 2.5 mm, 3.0 mm
// slices), each slice with its own rescale slope. numpy works out the truth independently.

#include <QString>
#include <QStringList>

namespace testsupport {

struct PetPhantom {
    QStringList files; // in slice order, feet first
    // Truth from the script, in SUVbw: the big sphere's value and volume of voxels whose centre
    // lies inside it, the small hot sphere's SUVpeak over a box around it.
    double bigSuv = 0.0;
    double bigVoxels = 0.0;
    double backgroundSuv = 0.0;
    double smallMax = 0.0;
    double smallPeak = 0.0;
    int width = 0, height = 0, depth = 0;
    double spacingX = 0.0, spacingY = 0.0, spacingZ = 0.0;
    // Sphere centres in voxel indices and radii in mm.
    double bigCentre[3] = {0, 0, 0};
    double bigRadius = 0.0;
    double smallCentre[3] = {0, 0, 0};
    double smallRadius = 0.0;
};

// decay: "START" or "ADMIN"; weight 0 leaves Patient's Weight out. False (and QSKIP-worthy
// *error) when python3 with pydicom and numpy is missing.
bool writePetPhantom(const QString& folder, const QString& decay, PetPhantom* phantom, QString* error,
                     double weightKg = 82.0);

} // namespace testsupport
