#pragma once
// How the curved-MPR and MPR windows get their measurement sheets: the aorta map and the
// TAVI/EVAR planning sheet plug into the seams those windows leave for them.

#include "analysis/AortaMapDialog.h"
#include "mpr/AortaMapSampleProvider.h"

namespace measurementsheets {

// The curved reformat's sample in the map's own terms.
AortaMapDialog::Sample toMapSample(const aortamap::Sample& sample);

// The aorta map and the planning sheet, for the curved-MPR and MPR windows.
void registerFactories(launch::Factories& factories);

} // namespace measurementsheets
