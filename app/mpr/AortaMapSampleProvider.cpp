#include "mpr/AortaMapSampleProvider.h"

#include "render/FusionVolume.h"

namespace aortamap {

analysis::VesselProfileParams measurementParams()
{
    analysis::VesselProfileParams p;
    p.crossSectionSizeMm = 80.0;
    p.stepMm = 1.0;
    p.lumenMinHu = 150.0;
    p.lumenMaxHu = 700.0;
    p.calciumThresholdHu = 130.0;
    p.referenceLengthMm = 5.0;
    return p;
}

Sample sampleAt(const render::FusionVolume* volume, const analysis::CurvedMprResult& result, double positionMm,
                double windowCenter, double windowWidth, QString* error)
{
    Sample sample;
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
    };
    if (!volume || !volume->isValid() || result.image.isNull()) {
        fail(QStringLiteral("Реконструкция ещё не построена."));
        return sample;
    }
    std::array<double, 3> point{}, lateral{}, depth{};
    if (!analysis::CurvedMprRenderer::interpolateFrameAtLength(result, positionMm, point, lateral, depth)) {
        fail(QStringLiteral("Позиция референсной линии вне кривой."));
        return sample;
    }
    const analysis::VesselCrossSection cut = analysis::VesselProfileCalculator::measureCrossSection(
        *volume, point, lateral, depth, windowCenter, windowWidth, measurementParams());
    sample.positionMm = positionMm;
    sample.found = cut.found;
    sample.areaMm2 = cut.areaMm2;
    sample.diameterMm = cut.diameterMm;
    sample.maxCaliperMm = cut.maxCaliperMm;
    sample.minCaliperMm = cut.minCaliperMm;
    sample.clipped = cut.clipped;
    if (!cut.found)
        fail(QStringLiteral("В текущей позиции не найден контрастированный просвет (150–700 HU). Проверьте, что "
                            "референсная линия стоит на аорте и исследование с контрастированием."));
    return sample;
}

} // namespace aortamap
