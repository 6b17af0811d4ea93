#pragma once

#include "db/InstanceRow.h"
#include "render/MprVolume.h"

#include <QList>
#include <QString>

#include <atomic>

namespace analysis {

// Contrast minus native, voxel by voxel. Series on one grid are subtracted as stored; a native
// series on another grid (thicker slices, another field or range) is resampled by patient
// position onto the contrast grid, and the difference is 0 where it does not reach.
class CtaSubtractionBuilder {
public:
    CtaSubtractionBuilder() = delete;

    // The native volume is read once and the contrast slices are subtracted into it a few at a
    // time as they are decoded, so the build holds little more than the result. A raised stop
    // ends it early with an empty volume.
    static render::MprVolume build(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                           QString* error = nullptr, const std::atomic_bool* stop = nullptr);
};

} // namespace analysis
