#pragma once
// Contrast phases of a study by their series descriptions, the ROI pixels carried between phases
// and one row of the HU table (means, enhancement, washout, notes). Pure functions.

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace dicom {
struct InstanceRow;
}
namespace db {
using dicom::InstanceRow;
}
namespace render {
struct FusionVolume;
}

namespace analysis {

enum ContrastPhase : int { Native = 0, Arterial = 1, Portal = 2, Delayed = 3, Other = 4 };

// Keyword search over the lower-cased description; lists tried in the order native, arterial,
// portal, delayed; nothing found gives Other.
int guessContrastPhase(const QString& description);
// Display name; anything outside 0 … 3 reads "Другая".
QString contrastPhaseName(int phase);
// Rows still Other take, top down, the lowest phases no row holds yet (one cursor for the pass).
void assignFallbackPhases(QList<int>& guesses);

// Outline tools whose pixels the table uses (polygon 11, smoothed contour 12, ellipse area 13).
enum RoiOutline : int { OutlinePolygon = 11, OutlineSmoothContour = 12, OutlineEllipseArea = 13 };
// The pixels (integer coordinates) inside the outline, clipped to width × height, row-major. An
// ellipse spans the rectangle of its first two points; polygons use the odd-even rule.
QList<QPoint> roiPixels(int mode, const QList<QPointF>& points, int width, int height);

// The ROI pixels of a base slice carried into another phase by patient position: each pixel's
// integer coordinate goes through the slice's position, orientation and spacing (1 mm where a
// spacing is missing) and the volume is sampled there; points outside the volume are skipped.
// Nothing when the slice has no spatial information.
std::vector<double> carriedValues(const render::FusionVolume& volume, const db::InstanceRow& base,
                                  const QList<QPoint>& pixels);

// The values one phase column gathered for one ROI.
struct PhaseSamples {
    int phase = Other;
    std::vector<double> values;
};

struct PhaseHuRow {
    QStringList cells;         // one per column: "mean ± SD" (+ " *"), or "вне фазы"
    QStringList derived;       // arterial and portal enhancement, absolute and relative washout; "—" when absent
    QStringList notes;         // in their fixed order
    std::optional<double> native, arterial, portal, delayed; // the leftmost column of each phase
};

// Below this gain of the portal phase over the native one (HU) no washout is computed.
constexpr double kWashoutMinEnhancementHu = 10.0;

// One table row: roiPixelCount is the number of ROI pixels on the base slice, against which each
// column's coverage is judged.
PhaseHuRow phaseHuRow(int roiPixelCount, const QList<PhaseSamples>& columns);

} // namespace analysis
