#pragma once
// The pixel statistics of regions drawn on the shown slice: its source pixels are read once, on
// the first request after the slice changed, and kept for the requests that follow.

#include "render/RawPixelSampler.h"

#include <QString>

#include <functional>
#include <optional>

class MeasurementView;

class RegionStatistics {
public:
    // The statistics text of a region of the measured row's pixels, or why there is none; the
    // numbers go to *values when there are pixels (else it is emptied).
    QString text(const MeasurementView& view, const std::function<render::RoiStats(const render::RawPixelSampler&)>& stats,
                 std::optional<render::RoiStats>* values = nullptr);
    // The shown slice changed: its pixels are read again on the next request.
    void forget() { loaded = false; }

private:
    render::RawPixelSampler sampler;
    bool loaded = false;
};
