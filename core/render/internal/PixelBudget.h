#pragma once

#include "dicom/PixelBudget.h"
#include "render/PixelFormat.h"

#include <QString>

class DcmDataset;
class DcmItem;

namespace render {

using dicom::checkPixelBudget;
using dicom::kViewerPixelWork;
using dicom::PixelWork;

// Rescale of frame (clamped): its functional groups, else the shared ones, else the top level.
PixelFormat readPixelFormat(DcmItem& dataset, int frame = 0);

} // namespace render
