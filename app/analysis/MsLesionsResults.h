#pragma once
// The MS-lesion list as results for the study's measurement report: each lesion with its largest
// size and volume, then the count and the total volume, as the list shows them.

#include "analysis/MsLesions.h"
#include "dicom/ReadingObjects.h"

#include <QList>

namespace analysis::mslesions {

// Tracking identifiers start with this: «Очаги РС: очаг N», «Очаги РС: всего».
inline constexpr char kResultsKind[] = "Очаги РС";

// Empty for an empty list.
QList<dicom::reading::Measurement> studyResults(const QList<MsLesion>& lesions);

// The concepts the results are coded with.
dicom::reading::Code lesionFinding();  // 52988006 SCT
dicom::reading::Code longAxis();       // 103339001 SCT
dicom::reading::Code quantity();       // 246205007 SCT
dicom::reading::Code cubicMillimetre(); // mm3 UCUM

} // namespace analysis::mslesions
