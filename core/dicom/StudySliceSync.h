#pragma once
// Scrolling a prior study with the current one: a slice of one series is matched with the slice
// of the other that lies nearest to it along the other's slice normal. Within one frame of
// reference the positions are the patient's own; between studies the scanner placed the patient
// anew, so the user's offset (mm along the normal) is added to line the anatomy up.

#include "dicom/InstanceRow.h"

#include <QList>
#include <QString>
#include <QVector>

namespace dicom::hanging {

// A series' slices as points along its normal, made once per series rather than per scroll.
struct SliceAxis {
    bool valid = false;
    QString frameOfReference;
    double normal[3] = {0.0, 0.0, 1.0};
    QVector<double> position; // x, y, z per slice, in the rows' order; NaN for a slice without geometry
    QVector<double> along;    // each slice along this series' own normal
};

// Invalid when the first row has no usable position and orientation.
SliceAxis sliceAxis(const QList<InstanceRow>& rows);

bool sameFrameOfReference(const SliceAxis& a, const SliceAxis& b);

// The slice of to nearest slice index of from, shifted by offsetMm along to's normal (the user's
// alignment between studies; a shared frame of reference ignores it); ties go to the first. -1 when either
// axis is invalid, index is out of range, or the slices are not parallel (within 20°, the gantry
// tilts two studies may differ by).
int mapSlice(const SliceAxis& from, int index, const SliceAxis& to, double offsetMm = 0.0);

// The offset that makes slice fromIndex of from map onto slice toIndex of to (the user lined the
// two up by hand); 0 when either slice has no geometry or the two share a frame of reference.
double alignmentOffset(const SliceAxis& from, int fromIndex, const SliceAxis& to, int toIndex);

} // namespace dicom::hanging
