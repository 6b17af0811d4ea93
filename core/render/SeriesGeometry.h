#pragma once

#include "db/InstanceRow.h"
#include "render/VoxelCodes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace render {

// Two series share their acquisition grid: same frame of reference (or one unknown), pixel
// spacings within 0.01 mm and slice thicknesses within 0.15 mm (limits included).
bool seriesGeometryMatches(const db::InstanceRow& a, const db::InstanceRow& b);

// A Series Number text as an integer; 0 when it is not a number.
int seriesNumberValue(const QString& text);

// The earliest non-negative acquisition time of a series, -1 when none has one.
double earliestAcquisitionTime(const QList<db::InstanceRow>& rows);

// What a stacker knows about one slice.
struct SliceKey {
    bool hasGeometry = false; // position and orientation both present
    double position[3] = {0.0, 0.0, 0.0};
    double cosines[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; // row, then column
    double sliceLocation = 0.0;
    qint64 rank = 0; // Instance Number (and frame): of slices at one position the lowest is kept
};

SliceKey sliceKey(const db::InstanceRow& row);

// What the stacking order rests on.
enum class StackBasis { Position, SliceLocation, CallerOrder };

// Where a slice feeds one plane of the regular grid: plane = (1 - t) * slice a + t * slice b
// (indices into SliceStack::order); a < 0 means no slice lies near the plane.
struct PlaneSource {
    int a = -1;
    int b = -1;
    double t = 0.0;
};

// The slices of a series in stacking order and the regular grid they fill.
struct SliceStack {
    StackBasis basis = StackBasis::CallerOrder;
    QList<int> order;   // indices into the caller's list, in stacking order
    QList<double> at;   // mm along the stack for each ordered slice (else its Slice Location)
    QList<int> leftOut; // caller indices of slices in another plane (a localiser), not stacked
    // Slices at the position of another one, left out by stackSlicesOnce: (left out, kept), caller
    // indices, in stacking order.
    QList<std::pair<int, int>> repeats;
    double normal[3] = {0.0, 0.0, 1.0}; // the stack's slice normal (position basis)

    int planes = 0;          // planes of the regular grid
    double step = 0.0;       // mm between planes; 0 when the slices give none
    double usualGap = 0.0;   // median gap between neighbours
    bool uneven = false;     // a gap much larger than usual: the slices are resampled
    bool tooSparse = false;  // the grid would dwarf the series: refuse rather than pad
    double gapFrom = 0.0;    // the largest gap, mm along the stack
    double gapTo = 0.0;
    int singleGaps = 0;      // gaps of one missing slice: filled from the slices either side

    // An uneven stack's warning, or its refusal when too sparse.
    QString gapText() const;
    // The slices feeding each plane; for an even stack plane k is slice k.
    std::vector<PlaneSource> planeSources() const;
};

// Orders slices so that the stack runs along the slice normal: by the projection of Image
// Position (Patient) on the normal when every slice carries position and orientation, else by
// Slice Location when the locations differ, else in the caller's order. Slices whose plane
// differs from the plane most slices share are left out; a gap over 1.5 times the median gap
// makes the stack uneven, to be resampled onto a regular grid.
SliceStack stackSlices(const QList<SliceKey>& slices);
SliceStack stackSlices(const QList<db::InstanceRow>& rows);
// The same for a volume, where each position is one plane: of slices at one position (within
// 0.01 mm, by position or by Slice Location) the one of the lowest rank stays, the first in the
// caller's order on a tie, and the others go to repeats.
SliceStack stackSlicesOnce(const QList<SliceKey>& slices);

// Planes of one float volume (planeSize values each, stacking order) resampled onto the grid;
// planes with no slice near them take fill.
void resamplePlanes(const std::vector<float>& slices, size_t planeSize, const std::vector<PlaneSource>& sources,
                    float fill, float* out);
// The same for 16-bit codes: a blended value is rounded to the nearest code, so it stays within
// half a unit of the float blend.
void resamplePlanes(const VoxelCodes& slices, size_t planeSize, const std::vector<PlaneSource>& sources,
                    qint16 fill, qint16* out);

// The rows in stacking order; slices of another plane go last, in the caller's order.
QList<db::InstanceRow> rowsInStackOrder(const QList<db::InstanceRow>& rows);

} // namespace render
