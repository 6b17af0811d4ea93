#pragma once

#include "render/MprVolume.h"

#include <QList>
#include <QString>

#include <optional>

namespace render {

// Which patient axis (0 x, 1 y, 2 z) the image rows, the image columns and the slice normal
// mainly follow, and in which sense.
struct AxisMapping {
    int axes[3] = {0, 1, 2};
    int signs[3] = {1, 1, 1};
    bool valid = false;
};

// Turns a series into a float volume in axial layout (x to the patient's left, y posterior, z to
// the head), with the patient geometry attached when every slice carries it. Stateless.
class MprVolumeBuilder {
public:
    // The full pipeline: load, stack, reorient, attach geometry. A valid volume may come with a
    // warning in error (skipped slices); an invalid one always comes with the reason.
    static MprVolume build(const QList<MprSliceInput>& inputs, QString* error,
                           SourceOrientation sourceOrientation = SourceOrientation::Axial);
    // The loaded stack in source layout, without patient geometry.
    static MprVolume buildRaw(const QList<MprSliceInput>& inputs, QString* error);

    static MprVolume reorientToAxial(const MprVolume& volume, SourceOrientation orientation);
    static MprVolume applyAxisMapping(const MprVolume& volume, const int* axes, const int* signs);

    // From a series description: whole words "sag"/"sagittal" or "cor"/"coronal", any case.
    static SourceOrientation detectSourceOrientation(const QString& description);
    // From row and column cosines; empty when they cannot be classified.
    static std::optional<SourceOrientation> detectSourceOrientationFromTags(const double* cosines);

    static AxisMapping classifyAxes(const double* cosines);
    // Index of the largest component (ties to x, then y) and its sign (+1 for >= 0).
    static std::pair<int, int> dominantAxis(const QVector3D& v);

    // The tag-based step of build: permutes raw into axial order by the first slice's orientation
    // and attaches the patient geometry when every input carries orientation and position.
    static MprVolume reorientUsingDicomTags(MprVolume raw, const QList<MprSliceInput>& inputs);

    // The inputs in stacking order: along the slice normal by position when every input carries
    // position and orientation (inputs in another plane than most are left out), else by slice
    // location unless all locations are within 0.01 of the first, else in the caller's order.
    static QList<MprSliceInput> orderedInputs(const QList<MprSliceInput>& inputs);
};

} // namespace render
