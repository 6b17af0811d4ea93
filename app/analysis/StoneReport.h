#pragma once
// The stone catalogue and the stone report: per stone its sizes, volume, density, extent and
// skin distance, from the stone pixels a pass found on each slice.

#include "analysis/StoneMeasures.h"
#include "calc/RadioCalcAbdomen.h"
#include "dicom/ReadingObjectFiles.h"

#include <QColor>
#include <QStringList>

#include <cmath>

namespace analysiswindows {

struct StoneDef {
    QString tag;
    QString name;
    QColor color;
};
const QList<StoneDef>& stoneCatalogue();
QStringList stoneTags();
const QString& autoStoneTag();

// The lithotripsy reading of one stone comes from the formula library.
using StoneAssessment = radiocalc::KidneyStoneAssessment;

// What a pass found for one stone on one slice, with the skin distance measured there from the
// centre of its pixels (−1 when not determined).
struct StoneFinding {
    analysis::StoneSlice slice;
    double skinMm = -1.0;
    // Measured where the slice was found, so that the pixels need not cross threads: Feret
    // diameter and width in mm (below 0: measure from slice.pixels) and the pixel count (below
    // 0: slice.pixels' count).
    double feretMm = -1.0;
    double widthMm = 0.0;
    int pixelCount = -1;
    int pixels() const { return pixelCount >= 0 ? pixelCount : int(slice.pixels.size()); }
    // The outline's largest value and the tissue round the stone (analysis::regionLevels), for
    // the stone's edges along the slice normal; on a slice past the stone, only these.
    double regionPeakHu = std::nan("");
    double backgroundHu = std::nan("");
    // Patient x of the stone's centre and of the body's midline (NaN without orientation).
    double patientX = std::nan("");
    double midlineX = std::nan("");
};
// How many slices past each end of a stone its edge may still show in: as many as a slab spans
// (a slab thicker than the step spreads an edge over more than one), plus one.
int stoneEdgeReach(const QList<db::InstanceRow>& rows);

// Html of the report and the number of stones found; tags in catalogue order, findings[t] the
// slices (in slice order) examined for stone t: those with pixels, and those past its ends that
// carry only the outline's levels.
struct StoneReport {
    QString html;
    int found = 0;
    // Each stone measured in millimetres as the report's measurement: its largest size, volume and
    // density, for the study's saved report (none when the series gives no lengths).
    QList<dicom::reading::Measurement> results;
};
StoneReport stoneReportHtml(const QStringList& tags, const QList<QList<StoneFinding>>& findings,
                            const QList<db::InstanceRow>& rows, double threshold);

} // namespace analysiswindows
