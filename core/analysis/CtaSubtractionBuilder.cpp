#include "analysis/CtaSubtractionBuilder.h"

#include "render/SeriesGeometry.h"
#include "render/VolumeCache.h"

namespace render {

namespace {

QList<MprSliceInput> sliceInputs(const QList<db::InstanceRow>& rows)
{
    // No position or orientation: both volumes stay in their stored layout, on the same grid.
    // Where the rows know their positions, the position along the slice normal stands in for
    // Slice Location, so that the builder stacks (and fills holes) by where the slices are.
    const SliceStack stack = stackSlices(rows);
    QList<MprSliceInput> inputs;
    inputs.reserve(stack.order.size());
    for (int k = 0; k < stack.order.size(); ++k) {
        MprSliceInput in = sliceInputFromRow(rows[stack.order[k]], false);
        if (stack.basis == StackBasis::Position)
            in.sliceLocation = stack.at[k];
        inputs.append(in);
    }
    return inputs;
}

MprVolume fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return MprVolume();
}

} // namespace

MprVolume CtaSubtractionBuilder::build(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                                       QString* error)
{
    // Both volumes are built before either is tested so that both land in the cache.
    QString nativeError;
    QString contrastError;
    // Read only: the cached volumes themselves, not copies of them.
    const auto prePtr =
        VolumeCache::getOrBuildSharedMprVolume(sliceInputs(native), &nativeError, SourceOrientation::Axial);
    const auto postPtr =
        VolumeCache::getOrBuildSharedMprVolume(sliceInputs(contrast), &contrastError, SourceOrientation::Axial);
    const MprVolume& pre = *prePtr;
    const MprVolume& post = *postPtr;
    if (pre.width < 1 || pre.height < 1 || pre.depth < 1)
        return fail(error, QStringLiteral("Не удалось построить нативный объём: %1").arg(nativeError));
    if (post.width < 1 || post.height < 1 || post.depth < 1)
        return fail(error, QStringLiteral("Не удалось построить постконтрастный объём: %1").arg(contrastError));
    if (pre.width != post.width || pre.height != post.height || pre.depth != post.depth) {
        return fail(error, QStringLiteral("Размеры объёмов не совпадают (%1x%2x%3 против %4x%5x%6) — субтракция невозможна")
                               .arg(pre.width)
                               .arg(pre.height)
                               .arg(pre.depth)
                               .arg(post.width)
                               .arg(post.height)
                               .arg(post.depth));
    }
    std::vector<float> difference(pre.voxels.size());
    for (size_t i = 0; i < difference.size(); ++i)
        difference[i] = post.voxels[i] - pre.voxels[i];
    if (error)
        error->clear();
    return MprVolume::fromComputedVoxels(pre, std::move(difference));
}

} // namespace render
