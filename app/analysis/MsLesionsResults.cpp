#include "analysis/MsLesionsResults.h"

#include "dicom/ReadingObjectFiles.h"

#include <QString>

namespace analysis::mslesions {

namespace {

// The number as the list prints it, so that the report holds what the reader saw.
double shown(double value, int decimals) { return QString::number(value, 'f', decimals).toDouble(); }

} // namespace

dicom::reading::Code lesionFinding() { return {QStringLiteral("52988006"), QStringLiteral("SCT"), QStringLiteral("Lesion")}; }
dicom::reading::Code longAxis() { return {QStringLiteral("103339001"), QStringLiteral("SCT"), QStringLiteral("Long axis")}; }
dicom::reading::Code quantity() { return {QStringLiteral("246205007"), QStringLiteral("SCT"), QStringLiteral("Quantity")}; }
dicom::reading::Code cubicMillimetre()
{
    return {QStringLiteral("mm3"), QStringLiteral("UCUM"), QStringLiteral("cubic millimeter")};
}

QList<dicom::reading::Measurement> studyResults(const QList<MsLesion>& lesions)
{
    namespace codes = dicom::reading::codes;
    QList<dicom::reading::Measurement> out;
    if (lesions.isEmpty())
        return out;
    const QString kind = QString::fromUtf8(kResultsKind);
    double total = 0.0;
    for (const MsLesion& lesion : lesions) {
        // The table's size cell starts with the largest axis (one decimal), its volume cell is whole mm³.
        dicom::reading::Measurement m;
        m.trackingId = QStringLiteral("%1: очаг %2").arg(kind).arg(lesion.id);
        m.finding = lesionFinding();
        m.values = {{longAxis(), shown(lesion.dimensionsMm()[0], 1), codes::millimetre(), {}},
                    {codes::volume(), shown(lesion.volumeMm3(), 0), cubicMillimetre(), {}}};
        out.append(m);
        total += lesion.volumeMm3();
    }
    // The summary's count and total volume in millilitres (two decimals), as the copied report gives it.
    dicom::reading::Measurement sum;
    sum.trackingId = QStringLiteral("%1: всего").arg(kind);
    sum.finding = lesionFinding();
    sum.values = {{quantity(), double(lesions.size()), codes::noUnits(), {}},
                  {codes::volume(), shown(total / 1000.0, 2), codes::cubicCentimetre(), {}}};
    out.append(sum);
    return out;
}

} // namespace analysis::mslesions
