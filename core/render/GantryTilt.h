#pragma once
// A stack whose slices step sideways as well as along their normal (a CT tilted on its gantry):
// each slice is moved to its own place so that the volume is a rectilinear grid, not a sheared one.

#include "render/MprVolume.h"

#include <QList>
#include <QString>

#include <vector>

namespace render {

struct StackShear {
    bool tilted = false;
    double angleDeg = 0.0;  // between the stack's direction and the slice normal
    std::vector<double> u;  // each slice's sideways offset from the first, in columns
    std::vector<double> v;  // ... in rows
    double uMin = 0.0;      // the grid starts this many columns and rows from the first slice's
    double vMin = 0.0;
    int width = 0;          // the grid that holds every slice at its place
    int height = 0;

    // The warning for the volume's messages; empty when not tilted.
    QString text() const;
};

// The sideways steps of slices in stacking order (all with position and orientation, the first
// one's plane) on a grid of the given pixel size; tilted from half a degree.
StackShear stackShear(const QList<MprSliceInput>& ordered, int width, int height, double spacingX, double spacingY);

// Moves plane k of volume by the shear's offsets onto the wider grid, linearly between the pixels
// either side; what no slice covers takes fill. False when the grid cannot be allocated.
bool removeShear(MprVolume& volume, const StackShear& shear, double fill);

} // namespace render
