#pragma once
// The Secondary Capture data set of a long image, built from the topmost source's data set. The
// toolkit's types stay here: callers outside the core store a long image with
// analysis::stitch::saveStitchedSeries.

#include "analysis/Stitching.h"

#include <memory>

class DcmDataset;
class DcmFileFormat;

namespace analysis::stitch {

struct StitchedSeriesResult {
    std::unique_ptr<DcmFileFormat> file; // null on failure
    QString sopInstanceUid;
    QString error;
};

// The Secondary Capture file holding the stitched image, with the patient and study attributes of
// source (the topmost image's dataset). Fails on a null or oversized composite, or on values of
// another size than the composite.
StitchedSeriesResult buildStitchedSeries(DcmDataset& source, const StitchedSeriesInput& input);

} // namespace analysis::stitch
