#pragma once
// The twelve measuring levels of the aorta with their normal limits and aneurysm thresholds, the
// diameter verdicts, the aortic size and height indexes, and the annulus geometry and warning lists
// of TAVI and EVAR planning.

#include "calc/RadioCalcCommon.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace radiocalc {

// Anatomical order from the aortic root to the bifurcation.
enum AortaSegment {
    SinusesOfValsalva = 0,
    SinotubularJunction,
    AscendingAorta,
    ProximalArch,
    DistalArch,
    ProximalDescending,
    MidDescending,
    Diaphragm,
    CoeliacTrunk,
    RenalArteries,
    Infrarenal,
    AboveBifurcation,
};

struct AortaSegmentLimits {
    double normalUpperMm = 0.0;
    double aneurysmMm = 0.0;
};

struct TaviAnnulusResult {
    double areaMm2 = 0.0;
    double perimeterMm = 0.0;
    double minDiameterMm = 0.0;
    double maxDiameterMm = 0.0;
    double areaDerivedDiameterMm = 0.0;
    double perimeterDerivedDiameterMm = 0.0;
    double eccentricity = 0.0;
};

// A diameter related to body size: the index (two decimals) and its yearly risk band.
struct AorticIndexResult {
    bool valid = false;
    double index = 0.0;
    QString risk; // noVerdictText() when not valid
};

QList<AortaSegment> aortaSegments();
QString aortaSegmentName(AortaSegment segment);
AortaSegmentLimits aortaSegmentNormalLimits(AortaSegment segment, bool female);
QString interpretAortaDiameter(AortaSegment segment, double diameterMm, bool female);
QString interpretAaa(double diameterCm, bool female);

// Aortic size index: diameter (cm) / body surface area (m²).
AorticIndexResult calculateAorticSizeIndex(double diameterCm, double bsaM2);
// Aortic height index: diameter (cm) / height (m).
AorticIndexResult calculateAorticHeightIndex(double diameterCm, double heightM);

TaviAnnulusResult calculateTaviAnnulus(double areaMm2, double perimeterMm, double minDiameterMm, double maxDiameterMm);
QStringList taviWarnings(double lcaHeightMm, double rcaHeightMm, double sinusDiameterMm, double annulusAreaDiameterMm,
                         double minIliofemoralDiameterMm);
QStringList evarWarnings(double neckDiameterMm, double neckLengthMm, double neckAngulationDeg,
                         double minIliacDiameterMm);

} // namespace radiocalc
