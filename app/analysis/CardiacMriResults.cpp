#include "analysis/CardiacMriResults.h"

#include "calc/CardiacCalc.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace cardiacmri {

namespace {

using dicom::reading::Code;

Code ln(const char* value, const char* meaning)
{
    return {QString::fromLatin1(value), QStringLiteral("LN"), QString::fromLatin1(meaning)};
}

int positives(const QList<double>& values)
{
    return int(std::count_if(values.begin(), values.end(), [](double v) { return v > 0.0; }));
}

// A figure as the report prints it (one decimal); one that is no number is left out.
void add(dicom::reading::Measurement* m, const Code& concept, double value, const Code& unit)
{
    if (std::isfinite(value))
        m->values.append(dicom::reading::NumericValue{concept, QString::number(value, 'f', 1).toDouble(), unit, {}});
}

} // namespace

Code leftVentricle() { return {QStringLiteral("87878005"), QStringLiteral("SCT"), QStringLiteral("Left Ventricle")}; }
Code rightVentricle() { return {QStringLiteral("53085002"), QStringLiteral("SCT"), QStringLiteral("Right Ventricle")}; }
Code lvEndDiastolicVolume() { return ln("8821-1", "Left Ventricular ED Volume"); }
Code lvEndSystolicVolume() { return ln("8823-7", "Left Ventricular ES Volume"); }
Code rvEndDiastolicVolume() { return ln("8822-9", "Right Ventricular ED Volume"); }
Code rvEndSystolicVolume() { return ln("8824-5", "Right Ventricular ES Volume"); }
Code strokeVolume() { return {QStringLiteral("90096001"), QStringLiteral("SCT"), QStringLiteral("Stroke Volume")}; }
Code lvEjectionFractionMr() { return ln("8811-2", "Left ventricular ejection fraction by MR"); }
Code rvEjectionFractionMr() { return ln("8818-7", "Right ventricular ejection fraction by MR"); }
Code lvMass() { return ln("18087-7", "Left Ventricle Mass"); }
Code millilitre() { return {QStringLiteral("ml"), QStringLiteral("UCUM"), QStringLiteral("milliliter")}; }
Code percent() { return {QStringLiteral("%"), QStringLiteral("UCUM"), QStringLiteral("percent")}; }
Code gram() { return {QStringLiteral("g"), QStringLiteral("UCUM"), QStringLiteral("gram")}; }

QList<dicom::reading::Measurement> studyResults(const radiocalc::CardiacReportInput& in)
{
    QList<dicom::reading::Measurement> out;
    // The report's own rules: no report without endocardium on both phases, no mass without
    // epicardium, the right ventricle only when contoured on both phases.
    if (positives(in.edEndo) == 0 || positives(in.esEndo) == 0)
        return out;
    const QString kind = QString::fromUtf8(kResultsKind);
    const radiocalc::LvFunctionResult lv =
        radiocalc::cardiacComputeLvFunction(in.edEndo, in.edEpi, in.esEndo, in.thicknessMm, in.gapPercent, 0.0);
    dicom::reading::Measurement left;
    left.trackingId = QStringLiteral("%1: ЛЖ").arg(kind);
    left.findingSite = leftVentricle();
    add(&left, lvEndDiastolicVolume(), lv.edvMl, millilitre());
    add(&left, lvEndSystolicVolume(), lv.esvMl, millilitre());
    add(&left, strokeVolume(), lv.svMl, millilitre());
    add(&left, lvEjectionFractionMr(), lv.efPercent, percent());
    if (positives(in.edEpi) > 0)
        add(&left, lvMass(), lv.massG, gram());
    out.append(left);
    if (positives(in.edRv) > 0 && positives(in.esRv) > 0) {
        const radiocalc::RvFunctionResult rv =
            radiocalc::cardiacComputeRvFunction(in.edRv, in.esRv, in.thicknessMm, in.gapPercent, 0.0);
        dicom::reading::Measurement right;
        right.trackingId = QStringLiteral("%1: ПЖ").arg(kind);
        right.findingSite = rightVentricle();
        add(&right, rvEndDiastolicVolume(), rv.edvMl, millilitre());
        add(&right, rvEndSystolicVolume(), rv.esvMl, millilitre());
        add(&right, strokeVolume(), rv.svMl, millilitre());
        add(&right, rvEjectionFractionMr(), rv.efPercent, percent());
        out.append(right);
    }
    return out;
}

} // namespace cardiacmri
