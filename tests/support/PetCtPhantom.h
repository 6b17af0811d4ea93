#pragma once
// A PET/CT study written by pydicom, for the PET reading of the viewer and its benchmark: a warm
// body (an elliptic cylinder of SUVbw 1) holding the NEMA IEC body phantom's six spheres (10 to
// 37 mm) hot at known SUVs, as a PET in Bq/ml (BQML, decay corrected to the scan's start, with the
// injected dose, the patient's weight and the times) and a CT of the same body on another grid (a
// finer matrix, other slices, starting and ending elsewhere), both in one frame of reference. The
// same plan with another date and a lower uptake makes the patient's prior.

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace testsupport {

struct PetCtPlan {
    QString studyUid;  // made up when empty
    QString patientId = QStringLiteral("PETCT1");
    QString studyDate = QStringLiteral("20260302");
    double weightKg = 82.0;
    double sphereSuv = 8.0; // the hottest sphere; the others step down from it
    // PET grid: columns, rows, slices; mm between columns, rows, slices.
    std::array<int, 3> petSize{48, 40, 24};
    std::array<double, 3> petSpacing{4.0, 4.0, 3.27};
    // CT grid (0 slices: no CT).
    std::array<int, 3> ctSize{64, 56, 30};
    std::array<double, 3> ctSpacing{3.0, 3.0, 2.5};
};

struct PetCtSphere {
    std::array<double, 3> centreMm{}; // patient coordinates
    double diameterMm = 0.0;
    double suv = 0.0;
};

struct PetCtPhantom {
    QString studyUid;
    QString petSeriesUid;
    QString ctSeriesUid;
    QStringList petFiles; // slice order, feet first
    QStringList ctFiles;
    double unitsPerSuv = 0.0; // Bq/ml in one SUVbw
    std::vector<PetCtSphere> spheres;
};

// False (and a QSKIP-worthy *error) when python3 with pydicom and numpy is missing.
bool writePetCtPhantom(const QString& folder, const PetCtPlan& plan, PetCtPhantom* phantom, QString* error);

} // namespace testsupport
