#pragma once

#include <QString>

namespace dicom {

// Rescale and window of one frame. Enhanced objects keep them in the functional groups, per frame
// or shared; classic objects at the top level. Each element is taken from the frame's own groups,
// else the shared groups, else the top level, so every reader of pixel values agrees on them.
// Read from a data set by readFrameValues (dicom/internal/toolkit.h).
struct FrameValues {
    double rescaleSlope = 1.0;   // absent or unreadable: 1
    double rescaleIntercept = 0.0;
    bool hasWindow = false;      // a centre and a width were both found
    double windowCenter = 0.0;   // first value when the element holds several windows
    double windowWidth = 0.0;
    QString voiFunction;         // VOI LUT Function beside the window; empty means LINEAR
    bool rescaleFromGroups = false; // slope or intercept came from a functional group
    bool windowFromGroups = false;

};

} // namespace dicom
