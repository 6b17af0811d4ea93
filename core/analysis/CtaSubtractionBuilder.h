#pragma once

#include "db/InstanceRow.h"
#include "render/MprVolume.h"

#include <QList>
#include <QString>

#include <atomic>

namespace render {

// Contrast minus native, voxel by voxel, on the native volume's grid.
class CtaSubtractionBuilder {
public:
    CtaSubtractionBuilder() = delete;

    // The native volume is read once and the contrast slices are subtracted into it a few at a
    // time as they are decoded, so the build holds little more than the result. A raised stop
    // ends it early with an empty volume.
    static MprVolume build(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                           QString* error = nullptr, const std::atomic_bool* stop = nullptr);
};

} // namespace render
