#pragma once
// The remembered options of anonymised copies, shared by the image export and the disc burn.

#include "dicom/Deidentification.h"

namespace deidsettings {

// Name and ID stay the neutral ones; the two options as last chosen.
dicom::deid::Options load();
void setKeepDateIntervals(bool on);
void setCleanDescriptions(bool on);

} // namespace deidsettings
