#include "analysis/CtaSubtractionBuilder.h"

#include "render/VolumeCache.h"

namespace render {

namespace {

QList<MprSliceInput> sliceInputs(const QList<db::InstanceRow>& rows)
{
    QList<MprSliceInput> inputs;
    inputs.reserve(rows.size());
    for (const db::InstanceRow& r : rows) {
        MprSliceInput in;
        in.filePath = r.filePath;
        in.sliceLocation = r.sliceLocation;
        in.pixelSpacingX = r.pixelSpacingX;
        in.pixelSpacingY = r.pixelSpacingY;
        in.sliceThickness = r.sliceThickness;
        in.frameIndex = r.frameIndex;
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
    const MprVolume pre = VolumeCache::getOrBuildMprVolume(sliceInputs(native), &nativeError, SourceOrientation::Axial);
    const MprVolume post =
        VolumeCache::getOrBuildMprVolume(sliceInputs(contrast), &contrastError, SourceOrientation::Axial);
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
