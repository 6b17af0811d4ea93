#pragma once
// Reporting-system categories from the findings a reader ticks: ACR TI-RADS (thyroid nodule),
// PI-RADS v2.1 (prostate lesion), LI-RADS v2018 CT/MRI (liver observation) and Bosniak 2019
// (cystic renal mass). Each assessment returns its category and recommendation, or, for incomplete
// or invalid input, an empty category and the neutral text «—».

#include "calc/RadioCalcCommon.h"

#include <QString>

#include <limits>

namespace radiocalc {

// ---- ACR TI-RADS (Tessler et al., J Am Coll Radiol 2017;14:587–595) ----

// Options of each feature group in chart order; Unset: not chosen yet.
enum class ThyroidComposition { Unset = -1, Cystic, Spongiform, MixedCysticSolid, Solid };
enum class ThyroidEchogenicity { Unset = -1, Anechoic, HyperOrIsoechoic, Hypoechoic, VeryHypoechoic };
enum class ThyroidShape { Unset = -1, WiderThanTall, TallerThanWide };
enum class ThyroidMargin { Unset = -1, Smooth, IllDefined, LobulatedOrIrregular, ExtrathyroidalExtension };

struct TiradsInput {
    ThyroidComposition composition = ThyroidComposition::Unset;
    ThyroidEchogenicity echogenicity = ThyroidEchogenicity::Unset;
    ThyroidShape shape = ThyroidShape::Unset;
    ThyroidMargin margin = ThyroidMargin::Unset;
    // Echogenic foci, all that apply; none ticked scores 0 like large comet-tail artefacts.
    bool cometTailArtifacts = false;
    bool macrocalcifications = false;
    bool peripheralCalcifications = false;
    bool punctateFoci = false;
    double maxSizeCm = std::numeric_limits<double>::quiet_NaN(); // read for TR3 to TR5 only
};

struct TiradsResult {
    int points = -1; // -1: incomplete
    int level = 0;   // 1..5 (TR1..TR5); 0: incomplete
    QString category;       // "TR4 — умеренно подозрительный"; empty when incomplete
    QString recommendation; // FNA / follow-up by size; the level's limits without a size; «—» when incomplete
};

TiradsResult assessTirads(const TiradsInput& input);

// ---- PI-RADS v2.1 (Turkbey et al., Eur Urol 2019;76:340–351) ----

enum class ProstateZone { Peripheral, Transition };
enum class DceFinding { NotDone, Negative, Positive };

struct PiradsInput {
    ProstateZone zone = ProstateZone::Peripheral;
    // Appearance levels 1..4 as the score descriptors read; 4 is the "marked" finding, scored 5
    // when the lesion is ≥ 1.5 cm or shows definite extraprostatic extension. 0: not chosen.
    int dwiLevel = 0;
    int t2Level = 0; // transition zone only
    DceFinding dce = DceFinding::NotDone;
    double sizeCm = std::numeric_limits<double>::quiet_NaN(); // read only where a level-4 finding needs it
    bool extraprostatic = false;
};

struct PiradsResult {
    int category = 0; // 1..5; 0: incomplete
    int dwiScore = 0; // the scores that decided, 0 where not read
    int t2Score = 0;
    QString categoryText;
    QString recommendation;
    QString rule; // which row of the zone's table gave the category
    // A marked finding without a size: category 0, and categoryText names the two categories the
    // size decides between.
    bool sizeDecides = false;
};

PiradsResult assessPirads(const PiradsInput& input);

// ---- LI-RADS v2018 CT/MRI (ACR CT/MRI LI-RADS v2018 core) ----

struct LiradsInput {
    // Steps before the diagnostic table, in the algorithm's order of precedence.
    bool notCategorizable = false; // image degradation or omission
    bool tumorInVein = false;
    bool definitelyBenign = false;
    bool probablyBenign = false;
    bool lrmFeatures = false; // probably or definitely malignant, not HCC-specific
    // The diagnostic table.
    bool nonrimAphe = false;
    double sizeMm = std::numeric_limits<double>::quiet_NaN();
    bool nonperipheralWashout = false;
    bool enhancingCapsule = false;
    bool thresholdGrowth = false;
};

struct LiradsResult {
    QString category; // "LR-5"; empty when incomplete
    QString meaning;
    QString recommendation;
};

LiradsResult assessLirads(const LiradsInput& input);

// ---- Bosniak 2019 (Silverman et al., Radiology 2019;292:475–488) ----

// What the mass holds, the options of CT and of MRI; Unset: not chosen yet.
enum class BosniakContent {
    Unset,
    SimpleFluid,               // CT −9…20 HU / MRI like CSF on T2, enhancement assessed
    CtHyperattenuating,        // homogeneous ≥ 70 HU at noncontrast CT
    CtNonenhancingOver20,      // homogeneous nonenhancing > 20 HU at renal mass protocol CT
    CtUnenhancedWaterDensity,  // homogeneous −9…20 HU at noncontrast CT only
    CtPortalVenous21To30,      // homogeneous 21…30 HU at portal venous phase CT
    CtTooSmall,                // homogeneous low attenuation, too small to characterise
    MriT2MarkedlyHyperintense, // homogeneous, like CSF on T2, noncontrast MRI
    MriT1MarkedlyHyperintense, // homogeneous, ≥ 2.5 × parenchyma on fat-suppressed T1, noncontrast MRI
    MriT1Heterogeneous,        // heterogeneously hyperintense on fat-suppressed T1
    Indeterminate,             // none of the defined appearances
};

enum class BosniakProtrusion { None, Obtuse, Acute };

struct BosniakInput {
    bool mostlySolid = false; // > 25 % enhancing tissue: not a cystic mass
    BosniakContent content = BosniakContent::Unset;
    double thicknessMm = 0.0;       // thickest enhancing wall or septum
    int enhancingSepta = 0;         // number of enhancing septa
    bool calcification = false;
    BosniakProtrusion protrusion = BosniakProtrusion::None; // enhancing convex protrusion of wall or septum
    double protrusionMm = std::numeric_limits<double>::quiet_NaN(); // read for an obtuse protrusion
};

struct BosniakResult {
    QString bosniakClass; // "IIF"; empty when no class
    QString reason;
    QString recommendation;
};

BosniakResult assessBosniak(const BosniakInput& input);

} // namespace radiocalc
