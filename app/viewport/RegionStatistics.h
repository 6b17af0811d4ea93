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
    // region marks the same pixels for the uptake statistics of a PET series (left out: none).
    QString text(const MeasurementView& view, const std::function<render::RoiStats(const render::RawPixelSampler&)>& stats,
                 std::optional<render::RoiStats>* values = nullptr,
                 const std::function<void(render::PixelMask&)>& region = {});
    // The shown slice changed: its pixels are read again on the next request.
    void forget() { loaded = false; }
    // The SUV lines of a region of the shown slice (empty when the series is not PET), set by
    // the panel.
    std::function<QString(const render::PixelMask&)> suvText;

private:
    render::RawPixelSampler sampler;
    bool loaded = false;
};
