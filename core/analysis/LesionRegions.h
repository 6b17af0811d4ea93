#pragma once
// What the lesion windows share: the outlines a user drew, read once into plain records so that
// passes over the series can run away from the panel that holds them, the pixel-edge outlines of
// found pixels, and where the slices of a series lie along its normal.

#include "db/InstanceRow.h"
#include "render/RawPixelSampler.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVector>

namespace analysis {

// One drawn outline: an axis-parallel ellipse inscribed in the rectangle of its first two
// points, or a closed polygon through its points (image pixels, x = column, y = row).
struct SearchRegion {
    bool ellipse = false;
    QList<QPointF> points;
    QString tag;
};
using SliceRegions = QList<SearchRegion>;
// The outlines of every slice of a series, by slice index.
using RegionSnapshot = QVector<SliceRegions>;

// The ellipse's normalised rectangle; false for an ellipse of fewer than two points.
bool ellipseRect(const SearchRegion& region, QRectF* rect);
// The ellipse's rectangle, else the bounding rectangle of the points.
QRectF regionBox(const SearchRegion& region);
// Adds the region's pixels; an ellipse of fewer than two points or a polygon of fewer than three
// adds nothing.
void addRegion(render::PixelMask& mask, const SearchRegion& region);
// The groups in [low, high] inside one region, through the sampler's searches.
QList<render::CalciumLesion> groupsInRegion(const render::RawPixelSampler& sampler, const SearchRegion& region,
                                            double low, double high);

// The outlines of a slice, or when it has none and borrowing is on, those of the nearer of the
// closest outlined slices below and above (the lower one on a tie); nothing outside the outlined
// range. A reference into own (or to an empty list): a pass asks it per slice without copying.
const SliceRegions& regionsForSlice(const RegionSnapshot& own, int slice, bool borrow);

// Pixel area in mm²; a spacing that is not above 0 counts as 1 mm.
double pixelAreaMm2(const db::InstanceRow& row);
// The spacing when it is a length (finite, above 0), else 1: one pixel. Whether a row's spacing
// is a length at all says pixelSpacingUsable; without it a figure is in pixels, not mm.
double spacingOr1(double spacing);
bool pixelSpacingUsable(const db::InstanceRow& row);

// Each row's place along the slice normal in mm: the projection of its position when the rows
// carry positions and orientations, else its Slice Location.
QVector<double> slicePositionsMm(const QList<db::InstanceRow>& rows);

// The median distance between neighbouring rows above 0.001 mm (the upper middle value of an
// even count), from their positions along the normal; else the first row's thickness when above
// 0, else 1 (one slice). known, when given, says whether the rows gave a step in mm.
double sliceStepMm(const QList<db::InstanceRow>& rows, bool* known = nullptr);

// Every row with a usable pixel spacing and a step in mm: lengths, areas and volumes can be given
// in mm and judged. Otherwise they are in pixels and voxels, and no clinical verdict is drawn
// from them.
bool seriesInMm(const QList<db::InstanceRow>& rows);

// The outlines of a set of pixels along pixel edges: one closed polygon per boundary loop, outer
// edges and hole edges alike, corners only where the edge turns.
QList<QPolygonF> pixelOutlines(const QList<QPoint>& pixels);

} // namespace analysis
