#pragma once
// How fast a multi-frame image (an ultrasound loop, an angiography run) plays: the time from each
// frame to the next as the file gives it (Frame Time Vector, Frame Time, Cine Rate or Recommended
// Display Frame Rate, in that order), so a cine shows it at the speed it was recorded.

#include <QList>
#include <QString>

namespace dicom::cine {

// Milliseconds from frame i to frame i + 1 for each of frameCount frames (the last one's is the
// loop's way back to the first); empty when the file names no timing or cannot be read.
QList<double> frameIntervals(const QString& path, int frameCount);

} // namespace dicom::cine
