#pragma once

#include "db/InstanceRow.h"
#include "render/MprVolume.h"

#include <QList>
#include <QString>

namespace render {

// Contrast minus native, voxel by voxel, on the native volume's grid.
class CtaSubtractionBuilder {
public:
    CtaSubtractionBuilder() = delete;

    static MprVolume build(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                           QString* error = nullptr);
};

} // namespace render
