#pragma once
// The cardiac MRI function report as pure functions: contour areas, the stack's slice thickness
// and gap, the map from stack slices to the images of the ED/ES panels, and the report text built
// from the five area lists, the patient values and the optional typed measurements.

#include <QList>
#include <QPointF>
#include <QString>

#include <array>

namespace radiocalc {

// Area in image pixels² of a drawn contour: an ellipse spans the rectangle of its first two
// points; any other contour is a closed polygon (shoelace). Too few points give 0.
double cardiacContourAreaPixels(const QList<QPointF>& points, bool ellipse);
// Pixels² to cm²; a spacing that is not > 0 counts as 1 mm.
double cardiacAreaCm2(double areaPixels, double spacingRowMm, double spacingColumnMm);

struct CardiacSliceGeometry {
    double thicknessMm = 8.0;
    double gapPercent = 25.0;
};
// From the slices' locations (stack order) and the first phase's thickness (0: unknown): the
// median spacing against the thickness.
CardiacSliceGeometry cardiacSliceGeometry(const QList<double>& locations, double firstThicknessMm);

// For each stack slice, the index of its image in the ED and ES panels, or -1 for a slice without
// phases (it contributes no image, so the images after it shift).
QList<int> cardiacSliceToImageMap(const QList<int>& phaseCounts);

// The optional measurements of the additional dialog; zero and unchecked mean "not given".
struct CardiacExtraMeasures {
    double eddMm = 0, esdMm = 0, ivsdMm = 0, ivssMm = 0, lvpwdMm = 0, lvpwsMm = 0;
    double lavMl = 0, ravMl = 0;
    double rvd1Mm = 0, rvd2Mm = 0, rvotProximalMm = 0, rvotDistalMm = 0, rvwtMm = 0;
    bool effusion = false;
    QString effusionLocation;
    double effusionSeparationMm = 0;
    bool tamponade = false;
    // LV cavity, left atrium/appendage, right atrium, RV cavity.
    std::array<bool, 4> thrombus{};
};

struct CardiacReportInput {
    // One entry per stack slice, cm²; 0 where the slice has no such contour.
    QList<double> edEndo, edEpi, esEndo, edRv, esRv;
    double heightCm = 170.0;
    double weightKg = 70.0;
    bool female = false;
    double thicknessMm = 8.0;
    double gapPercent = 25.0;
    CardiacExtraMeasures extra;
};

struct CardiacReport {
    // Empty when the report was built; else the warning that stops it.
    QString missingContoursMessage;
    QString html;
    QString conclusion; // plain text
};

// Relative wall thickness 2 x LVPWd / EDD; 0 without both.
double cardiacRelativeWallThickness(double eddMm, double lvpwdMm);

CardiacReport cardiacBuildReport(const CardiacReportInput& input);

} // namespace radiocalc
