// The curve-state loader against hostile files: whatever it accepts keeps to its own limits (from
// 2 to kMaxEntries finite control points, measurements within the count, parameters within the
// controls' ranges), and what it accepts reads back the same after it is written again.

#include "mpr/CurvedMprState.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

bool finite(const std::array<double, 3>& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const CurvedMprWindow::Params current;
    curvedmprstate::State state;
    QString warning;
    if (!curvedmprstate::parse(bytes, current, state, &warning)) {
        if (warning.isEmpty())
            __builtin_trap(); // a refusal always tells the user why
        return 0;
    }
    const auto& p = state.params;
    bool sane = state.points.size() >= 2 && state.points.size() <= curvedmprstate::kMaxEntries
        && state.measurements.size() <= curvedmprstate::kMaxEntries && p.rotationDeg >= 0 && p.rotationDeg <= 359
        && p.widthMm >= 20.0 && p.widthMm <= 300.0 && p.thicknessMm >= 0.0 && p.thicknessMm <= 40.0
        && std::abs(p.offsetMm) <= 30.0 && std::abs(p.smoothing) <= 1.0 && p.orientationChoice >= 0
        && p.orientationChoice <= 2 && p.slabMode >= 1 && p.slabMode <= 3 && std::isfinite(p.windowCenter)
        && std::isfinite(p.windowWidth) && p.windowWidth >= 1.0;
    for (const auto& point : state.points)
        sane = sane && finite(point);
    for (const auto& m : state.measurements)
        sane = sane && m.points.size() <= curvedmprstate::kMaxEntries;
    if (!sane)
        __builtin_trap();

    curvedmprstate::State again;
    if (!curvedmprstate::parse(curvedmprstate::serialize(state), current, again, nullptr)
        || again.points != state.points || again.measurements.size() != state.measurements.size())
        __builtin_trap(); // the loader and the writer disagree
    return 0;
}
