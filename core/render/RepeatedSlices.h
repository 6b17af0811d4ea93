#pragma once
// Slices that repeat another's position in a volume's series: one plane per position, the others
// checked against it and named in the warning, or the series refused when they differ.

#include "render/MprVolume.h"
#include "render/SeriesGeometry.h"

#include <QList>
#include <QString>

namespace render {

// Whether every slice the stack left out as a repeat holds the values of the slice kept at its
// position, whose values are plane k of volume when stack.order[k] is the kept slice. False with
// the refusal in refusal when one differs (two passes mixed in one series) or cannot be read.
bool repeatsMatchKept(const MprVolume& volume, const QList<MprSliceInput>& inputs, const SliceStack& stack,
                      QString* refusal);

// The warning that names the images left out; empty without repeats.
QString repeatedSlicesText(const QList<MprSliceInput>& inputs, const SliceStack& stack);

} // namespace render
