#pragma once
// VTK 9 (Debian's python3-vtk9, run by /usr/bin/python3 in a child process) renders a volume with
// a given camera: the reference the 3D views are compared with, in tests and in the benchmark.

#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"

#include <QImage>
#include <QString>
#include <QVector3D>

namespace vtkref {

struct Request {
    QVector3D forward;
    QVector3D up;
    double halfSideMm = 100.0; // view half side (radius x zoom)
    int size = 256;
    bool composite = false;    // false: maximum intensity through the window
    bool gpu = false;          // vtkGPUVolumeRayCastMapper instead of the fixed-point CPU one
    double windowCenter = 0.0;
    double windowWidth = 1000.0;
    render::TransferFunctionPreset preset;
    double sampleDistanceMm = 0.5;
    int repeats = 1;           // renders after the first, timed (for the benchmark)
};

struct Result {
    QImage image;            // top row = picture top
    double firstSeconds = 0; // first render, volume set-up included
    double repeatSeconds = 0; // mean of the repeats
    QString error;
};

// False with a reason when the interpreter or VTK is missing.
bool available(QString* why = nullptr);

Result render(const render::MprVolume& volume, const Request& request);

} // namespace vtkref
