#pragma once
// Urinary stones inside rough outlines: pixels at or above a threshold per slice, Feret
// diameters, skin-to-stone distance along three rays, and the number a new outline takes.

#include "analysis/LesionRegions.h"

#include <QStringList>

#include <cmath>

namespace analysis {

constexpr double kStoneMinGroupMm2 = 1.0;

struct StoneSlice {
    int sliceIndex = 0;
    QList<QPoint> pixels;
    QVector<double> values; // each pixel's value, in the order of pixels
    double areaMm2 = 0.0;
    double sumHu = 0.0;
    double maxHu = -1e9;

    // Largest caliper extent over 90 directions (2° apart, first wins a tie), one pixel's
    // footprint included, and the extent across it; both 0 without pixels.
    void feretDiameters(double sx, double sy, double* maxFeret, double* width) const;
};

// Groups at or above threshold per region (under 1 mm² dropped), each pixel taken once.
StoneSlice stoneOnSlice(const render::RawPixelSampler& sampler, int sliceIndex, const SliceRegions& regions,
                        double threshold, double sx, double sy);

// What a pass over a series keeps of one stone on one slice, measured where it was found: the
// slice's sums with its pixels and their values (a stone is small; its edges are measured again
// once its peak is known), the pixel count, the Feret diameters and the
// skin-to-stone distance from the centre of the pixels (−1 when not determined). The same
// figures as stoneOnSlice, feretDiameters and skinToStoneDistance give, counted run by run.
struct StoneSliceSummary {
    StoneSlice slice;
    int pixelCount = 0;
    double feretMm = 0.0;
    double widthMm = 0.0;
    double skinMm = -1.0;
    // Patient x (LPS: + is the patient's left) of the centre of the pixels and of the body on
    // the slice; NaN without orientation.
    double patientX = std::nan("");
    double midlineX = std::nan("");
};
StoneSliceSummary stoneSummaryOnSlice(const render::RawPixelSampler& sampler, const db::InstanceRow& row,
                                      int sliceIndex, const SliceRegions& regions, double threshold);

// What an outline holds on a slice besides the stone: its largest value (the stone's edge a
// slice partly holds shows here below the threshold), and the median of its values below the
// threshold (the tissue round the stone). NaN where there is nothing to take.
struct RegionLevels {
    double peakHu = std::nan("");
    double backgroundHu = std::nan("");
};
RegionLevels regionLevels(const render::RawPixelSampler& sampler, const SliceRegions& regions, double threshold);

// One slice of a stone's profile along the slice normal: the largest value within its outline
// (the stone's own largest value where it has pixels) and whether pixels were found there.
struct StoneProfileSample {
    int slice = 0;
    double positionMm = 0.0;
    double peakHu = std::nan("");
    bool stone = false;
};
struct StoneExtent {
    double lengthMm = 0.0;
    bool sliceLimited = true; // the count of slices times the step: no edge could be placed
    int slices = 0;           // slices the stone reaches (pixels or a value at the threshold)
};
// The stone's extent along the slice normal, measured from its own edges. A slice shows
// (value − background) / (stone − background) of its slab filled, however thick the slab, so the
// shares of the slices from the first the stone reaches to the last, and of up to `reach` slices
// past each end while they fade, times the step, give the extent. The stone reaches the slices
// of its pixels and, next to them one after another, those whose outline holds a value at the
// threshold. The stone's value is the largest of its pixels, true
// only where a slab lies wholly inside the stone, which is taken as shown by at least reach + 1
// slices. With fewer, or without a background, the extent is the slice count times the step,
// marked as such. reach: slices a slab spans, plus one.
StoneExtent stoneAxialExtent(const QList<StoneProfileSample>& samples, double backgroundHu, double threshold,
                             double stepMm, int reach);

// The patient's side of a point against the body's midline (patient x, LPS), with a midline
// band of ±10 mm.
enum class BodySide { Unknown, Right, Left, Midline };
BodySide bodySide(double patientX, double midlineX);
// Patient x of the centroid of the body (values above −300) on the slice; NaN without
// orientation or body.
double bodyMidlineX(const render::RawPixelSampler& sampler, const db::InstanceRow& row);
// Patient x of a point of the slice in pixel-edge coordinates (a pixel's centre at column + 0.5).
double patientXAt(const db::InstanceRow& row, QPointF point);

// Distance in mm from (cx, cy) (image pixels, a pixel's centre at column + 0.5) along the unit direction (dx, dy) (mm, image axes)
// to the last tissue sample (> −300) before the first 3 mm of air; −1 when the ray leaves the
// image or runs past 600 mm.
double rayToSkinMm(const render::RawPixelSampler& sampler, double cx, double cy, double dx, double dy, double sx,
                   double sy);
// The mean of the posterior, the nearer lateral and the 45° rays; −1 when the slice is not axial
// enough, has no orientation, or a ray fails.
double skinToStoneDistance(const render::RawPixelSampler& sampler, const db::InstanceRow& row, QPointF centre);

// One outline as numbering sees it.
struct StoneOutline {
    bool region = false; // an ellipse, polygon or smoothed contour
    int slice = 0;
    QString tag;
    QRectF box;
};
// The tag a new automatic outline takes: the tag of the nearest numbered outline (along the
// normal, ≤ 30 mm, first index on a tie) whose box meets its box grown by 30 % on every side,
// else the first catalogue tag not in use; empty when all are in use.
QString stoneTagFor(int outline, const QList<StoneOutline>& outlines, const QVector<double>& positionsMm,
                    const QStringList& catalogueTags);

} // namespace analysis
