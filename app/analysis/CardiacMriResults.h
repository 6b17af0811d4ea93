#pragma once
// The cardiac MRI report's ventricular figures as results for the study's measurement report: the
// left ventricle's end-diastolic and end-systolic volumes, stroke volume, ejection fraction and
// mass, and the right ventricle's when it was contoured, each as the report prints it.

#include "calc/CardiacReport.h"
#include "dicom/ReadingObjects.h"

#include <QList>

namespace cardiacmri {

// Tracking identifiers start with this: «Кардио-МРТ: ЛЖ», «Кардио-МРТ: ПЖ».
inline constexpr char kResultsKind[] = "Кардио-МРТ";

// The report's input as the window gives it; empty when the report would not be built (no
// endocardial contour on ED or ES).
QList<dicom::reading::Measurement> studyResults(const radiocalc::CardiacReportInput& input);

// The concepts the results are coded with (cardiac volumes and ejection fractions by MR).
dicom::reading::Code leftVentricle();         // 87878005 SCT
dicom::reading::Code rightVentricle();        // 53085002 SCT
dicom::reading::Code lvEndDiastolicVolume();  // 8821-1 LN
dicom::reading::Code lvEndSystolicVolume();   // 8823-7 LN
dicom::reading::Code rvEndDiastolicVolume();  // 8822-9 LN
dicom::reading::Code rvEndSystolicVolume();   // 8824-5 LN
dicom::reading::Code strokeVolume();          // 90096001 SCT
dicom::reading::Code lvEjectionFractionMr();  // 8811-2 LN
dicom::reading::Code rvEjectionFractionMr();  // 8818-7 LN
dicom::reading::Code lvMass();                // 18087-7 LN
dicom::reading::Code millilitre();            // ml UCUM
dicom::reading::Code percent();               // % UCUM
dicom::reading::Code gram();                  // g UCUM

} // namespace cardiacmri
