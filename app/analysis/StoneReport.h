#pragma once
// The stone catalogue and the stone report: per stone its sizes, volume, density, extent and
// skin distance, from the stone pixels a pass found on each slice.

#include "analysis/StoneMeasures.h"
#include "calc/RadioCalcAbdomen.h"

#include <QColor>
#include <QStringList>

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
};
// Measures the finding's Feret diameters and count with the spacing, then drops its pixel list.
void measureAndDropPixels(StoneFinding& finding, double sx, double sy);

// Html of the report and the number of stones found; tags in catalogue order, findings[t] the
// slices (in slice order) where stone t has pixels.
struct StoneReport {
    QString html;
    int found = 0;
};
StoneReport stoneReportHtml(const QStringList& tags, const QList<QList<StoneFinding>>& findings,
                            const QList<db::InstanceRow>& rows, double threshold);

} // namespace analysiswindows
