// The segmentation and structure set readers, and the filling of contours on their own grid, on
// any bytes as a file: they never crash or loop, and what they give holds together (a mask for
// every segment and plane, each of the grid's size).

#include "FuzzSupport.h"

#include "dicom/SegmentationFiles.h"

#include <QString>

#include <cmath>

using namespace dicom::seg;

namespace {

void check(const Segmentation& seg)
{
    if (size_t(seg.segments.size()) != seg.masks.size())
        __builtin_trap();
    const size_t pixels = size_t(seg.grid.columns) * size_t(seg.grid.rows);
    for (size_t s = 0; s < seg.masks.size(); ++s) {
        if (seg.masks[s].size() != seg.grid.planes.size())
            __builtin_trap();
        for (const PlaneMaskPtr& mask : seg.masks[s])
            if (mask && (mask->offset < 0 || size_t(mask->offset) + mask->data.size() * (mask->fractional ? 1 : 8)
                                                    > (mask->fractional ? pixels : (pixels + 7) / 8 * 8)))
                __builtin_trap();
        if (!std::isfinite(seg.volumeMl(int(s))))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.dcm"));
    QString error;
    Segmentation seg;
    if (readSegmentation(path, &seg, &error)) {
        if (!seg.grid.isValid())
            __builtin_trap();
        check(seg);
    } else if (error.isEmpty()) {
        __builtin_trap(); // a failure must say why
    }
    RtStructureSet set;
    if (readRtStructureSet(path, &set, &error)) {
        const Grid grid = gridOfContours(set);
        if (grid.isValid() && (grid.columns > 1024 || grid.rows > 1024))
            __builtin_trap();
        check(rasterise(set, grid));
    }
    return 0;
}
