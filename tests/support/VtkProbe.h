#pragma once
// VTK 9's vtkProbeFilter (python3-vtk9, run by /usr/bin/python3 in a child process) samples a
// volume at patient points: the reference for curved reformats, in tests and in the benchmark.

#include "render/FusionVolume.h"

#include <QList>
#include <QString>

#include <array>

namespace vtkprobe {

struct Result {
    QList<float> values;     // one per point; 0 where VTK found no cell
    double firstSeconds = 0; // first probe, set-up included
    double repeatSeconds = 0; // mean of the repeats (the pipeline re-executed on the same data)
    QString error;
};

// Only the part of the volume around the points is handed over. Needs an axis-aligned volume.
Result probe(const render::FusionVolume& volume, const QList<std::array<double, 3>>& points, int repeats = 0);

} // namespace vtkprobe
