#include "analysis/CtaSubtractionBuilder.h"

#include "render/MprVolumeBuilder.h"
#include "render/SeriesGeometry.h"

#include <algorithm>
#include <limits>

namespace render {

namespace {

// Contrast slices decoded per step: enough for every loader thread, small beside the volume.
constexpr int kChunkSlices = 24;

struct Stacked {
    SliceStack stack;
    QList<MprSliceInput> inputs; // stacking order
};

Stacked stacked(const QList<db::InstanceRow>& rows)
{
    // No position or orientation: both volumes stay in their stored layout, on the same grid.
    // Where the rows know their positions, the position along the slice normal stands in for
    // Slice Location, so that the builder stacks (and fills holes) by where the slices are.
    Stacked s;
    s.stack = stackSlices(rows);
    s.inputs.reserve(s.stack.order.size());
    for (int k = 0; k < s.stack.order.size(); ++k) {
        MprSliceInput in = sliceInputFromRow(rows[s.stack.order[k]], false);
        if (s.stack.basis == StackBasis::Position)
            in.sliceLocation = s.stack.at[k];
        s.inputs.append(in);
    }
    return s;
}

MprVolume fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return MprVolume();
}

QString sizeMismatch(int w0, int h0, int d0, int w1, int h1, int d1)
{
    return QStringLiteral("Размеры объёмов не совпадают (%1x%2x%3 против %4x%5x%6) — субтракция невозможна")
        .arg(w0)
        .arg(h0)
        .arg(d0)
        .arg(w1)
        .arg(h1)
        .arg(d1);
}

bool stopped(const std::atomic_bool* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Native values in place become contrast minus native.
void subtractFromContrast(float* native, const float* contrast, size_t values)
{
    for (size_t i = 0; i < values; ++i)
        native[i] = contrast[i] - native[i];
}

void stampRange(MprVolume& v)
{
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (float x : v.voxels) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    v.minValue = v.voxels.empty() ? 0.0 : lo;
    v.maxValue = v.voxels.empty() ? 0.0 : hi;
    // New contents: never let a cache take this for the native volume it was read as.
    v.generation = MprVolume::nextGeneration();
}

} // namespace

MprVolume CtaSubtractionBuilder::build(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                                       QString* error, const std::atomic_bool* stop)
{
    const Stacked pre = stacked(native);
    const Stacked post = stacked(contrast);

    QString nativeError;
    MprVolume volume = MprVolumeBuilder::build(pre.inputs, &nativeError, SourceOrientation::Axial);
    if (stopped(stop))
        return fail(error, QStringLiteral("Построение прервано"));
    if (!volume.isValid())
        return fail(error, QStringLiteral("Не удалось построить нативный объём: %1").arg(nativeError));

    const size_t planeSize = size_t(volume.width) * size_t(volume.height);
    const bool sameGrid = !pre.stack.uneven && !post.stack.uneven && post.inputs.size() == volume.depth;
    if (!sameGrid) {
        // Holes or another slice count: the contrast volume is built whole, as the native one was.
        QString contrastError;
        const MprVolume whole = MprVolumeBuilder::build(post.inputs, &contrastError, SourceOrientation::Axial);
        if (!whole.isValid())
            return fail(error, QStringLiteral("Не удалось построить постконтрастный объём: %1").arg(contrastError));
        if (whole.width != volume.width || whole.height != volume.height || whole.depth != volume.depth)
            return fail(error, sizeMismatch(volume.width, volume.height, volume.depth, whole.width, whole.height,
                                            whole.depth));
        subtractFromContrast(volume.voxels.data(), whole.voxels.data(), volume.voxels.size());
        stampRange(volume);
        if (error)
            error->clear();
        return volume;
    }

    // Contrast slices a group at a time, in stacking order and without their geometry, so the
    // group keeps the order given; each group is decoded in parallel and subtracted at once.
    int readable = 0;
    QString firstError;
    for (int first = 0; first < post.inputs.size(); first += kChunkSlices) {
        if (stopped(stop))
            return fail(error, QStringLiteral("Построение прервано"));
        const int count = std::min<int>(kChunkSlices, int(post.inputs.size()) - first);
        QList<MprSliceInput> group = post.inputs.mid(first, count);
        for (MprSliceInput& in : group)
            in.sliceLocation = 0.0;
        QString groupError;
        const MprVolume part = MprVolumeBuilder::buildRaw(group, &groupError);
        if (!part.isValid()) {
            // Unreadable slices subtract nothing, as an empty contrast plane would.
            if (firstError.isEmpty())
                firstError = groupError;
            for (int k = 0; k < count; ++k) {
                float* plane = volume.voxels.data() + planeSize * size_t(first + k);
                std::transform(plane, plane + planeSize, plane, [](float v) { return -v; });
            }
            continue;
        }
        if (part.width != volume.width || part.height != volume.height)
            return fail(error, sizeMismatch(volume.width, volume.height, volume.depth, part.width, part.height,
                                            int(post.inputs.size())));
        ++readable;
        subtractFromContrast(volume.voxels.data() + planeSize * size_t(first), part.voxels.data(), planeSize * size_t(count));
    }
    if (readable == 0)
        return fail(error, QStringLiteral("Не удалось построить постконтрастный объём: %1").arg(firstError));
    stampRange(volume);
    if (error)
        error->clear();
    return volume;
}

} // namespace render
