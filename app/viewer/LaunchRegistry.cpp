#include "viewer/LaunchRegistry.h"

#include <QStringList>

namespace launch {

QStringList missingWindows(const Factories& f)
{
    const std::pair<bool, const char*> all[] = {
        {bool(f.mpr), "MprWindow"},
        {bool(f.vrt3d), "Vrt3DWindow"},
        {bool(f.endoscopy), "EndoscopyWindow"},
        {bool(f.curvedMpr), "CurvedMprWindow"},
        {bool(f.dce), "DceAnalysisWindow"},
        {bool(f.ctaSubtraction), "CtaSubtractionWindow"},
        {bool(f.lungNodule), "LungNoduleWindow"},
        {bool(f.coronaryCalcium), "CoronaryCalciumWindow"},
        {bool(f.hematomaVolume), "HematomaVolumeWindow"},
        {bool(f.stoneAnalysis), "StoneAnalysisWindow"},
        {bool(f.phaseHuTable), "PhaseHuTableWindow"},
        {bool(f.stitching), "StitchingWindow"},
        {bool(f.cardiacMri), "CardiacMriWindow"},
        {bool(f.calculators), "RadiologyCalculatorHub"},
        {bool(f.classifications), "ClassificationHub"},
        {bool(f.msLesions), "MsLesionsDialog"},
        {bool(f.petMip), "PetMipView"},
    };
    QStringList missing;
    for (const auto& [present, name] : all)
        if (!present)
            missing << QString::fromLatin1(name);
    return missing;
}

} // namespace launch
