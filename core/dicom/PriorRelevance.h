#pragma once
// Whether an earlier study is worth reading a new one against: the parts of the body each shows
// (Body Part Examined, or failing that its study and series descriptions, in Latin or Russian) and
// the families of modalities that are read against each other (CR and DX chest films, CT and the
// CT of a PET-CT).

#include <QString>
#include <QStringList>

namespace dicom::hanging {

struct StudyCandidate;

// Parts of the body as bits: a combined code (CHESTABDPELVIS) or description sets several.
using BodyRegions = unsigned;
enum BodyRegion : unsigned {
    RegionHead = 1u << 0,
    RegionNeck = 1u << 1,
    RegionChest = 1u << 2,
    RegionAbdomen = 1u << 3,
    RegionPelvis = 1u << 4,
    RegionSpine = 1u << 5,
    RegionBreast = 1u << 6,
    RegionUpperLimb = 1u << 7,
    RegionLowerLimb = 1u << 8,
    RegionWholeBody = (1u << 9) - 1,
};

// The regions a free text names (a description, or a body part code of any spelling): 0 when it
// names none.
BodyRegions regionsOfText(const QString& text);

// The study's regions: its Body Part Examined when that names one, else its study and series
// descriptions; 0 when nothing tells.
BodyRegions regionsOfStudy(const StudyCandidate& study);

// "грудная клетка", "брюшная полость, малый таз" …; empty for 0.
QString regionNames(BodyRegions regions);

// The family a modality is read within ("XR" for CR, DX …; "CT" for CT and PT); the modality
// itself when it has no family; empty for an empty one.
QString modalityFamily(const QString& modality);

// How an earlier study relates to the current one.
struct Relevance {
    // 0 the same region and modality family; 1 the same family where either's region is unknown,
    // or the same region where the earlier one lists no modality; 2 the same region in another
    // family, or neither region nor modality known; -1 not relevant (other regions, or another
    // family with no region in common).
    int rank = -1;
    QString grounds; // Russian, for the status line: "та же область (грудная клетка), та же модальность"
};

// Reports and other non-image modalities of either study are left out.
Relevance relevanceOf(const StudyCandidate& current, const StudyCandidate& earlier);

} // namespace dicom::hanging
