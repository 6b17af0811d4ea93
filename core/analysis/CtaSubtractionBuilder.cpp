#include "analysis/CtaSubtractionBuilder.h"

#include "render/MprVolumeBuilder.h"
#include "render/SeriesGeometry.h"

#include "render/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

namespace analysis {

namespace {

// Contrast slices decoded per step: enough for every loader thread, small beside the volume.
constexpr int kChunkSlices = 24;

struct Stacked {
    render::SliceStack stack;
    QList<render::MprSliceInput> inputs; // stacking order
};

Stacked stacked(const QList<db::InstanceRow>& rows)
{
    // No position or orientation: both volumes stay in their stored layout, on the same grid.
    // Where the rows know their positions, the position along the slice normal stands in for
    // Slice Location, so that the builder stacks (and fills holes) by where the slices are.
    Stacked s;
    s.stack = render::stackSlices(rows);
    s.inputs.reserve(s.stack.order.size());
    for (int k = 0; k < s.stack.order.size(); ++k) {
        render::MprSliceInput in = render::sliceInputFromRow(rows[s.stack.order[k]], false);
        if (s.stack.basis == render::StackBasis::Position)
            in.sliceLocation = s.stack.at[k];
        s.inputs.append(in);
    }
    return s;
}

render::MprVolume fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return render::MprVolume();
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

void stampRange(render::MprVolume& v)
{
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (float x : v.voxels) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    v.minValue = v.voxels.empty() ? 0.0 : lo;
    v.maxValue = v.voxels.empty() ? 0.0 : hi;
    // New contents: never let a cache take this for the native volume it was read as.
    v.generation = render::MprVolume::nextGeneration();
}


bool allSpatial(const QList<db::InstanceRow>& rows)
{
    return std::all_of(rows.begin(), rows.end(), [](const db::InstanceRow& r) { return r.hasSpatialInfo; });
}

// Both series cut the same planes with the same pixels: same orientation and spacing, and the
// k-th slice of one stack where the k-th of the other is. Only then can slices be subtracted as
// they are stored.
bool sameGrid(const QList<db::InstanceRow>& a, const QList<db::InstanceRow>& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    const db::InstanceRow& fa = a.first();
    const db::InstanceRow& fb = b.first();
    const double ca[6] = {fa.orientationRowX, fa.orientationRowY, fa.orientationRowZ,
                          fa.orientationColX, fa.orientationColY, fa.orientationColZ};
    const double cb[6] = {fb.orientationRowX, fb.orientationRowY, fb.orientationRowZ,
                          fb.orientationColX, fb.orientationColY, fb.orientationColZ};
    for (int i = 0; i < 6; ++i)
        if (std::abs(ca[i] - cb[i]) > 1e-3)
            return false;
    if (std::abs(fa.pixelSpacingX - fb.pixelSpacingX) > 0.01 || std::abs(fa.pixelSpacingY - fb.pixelSpacingY) > 0.01)
        return false;
    const QList<db::InstanceRow> sa = render::rowsInStackOrder(a);
    const QList<db::InstanceRow> sb = render::rowsInStackOrder(b);
    const double tolerance = 0.1 * std::max(std::min(fa.pixelSpacingX, fa.pixelSpacingY), 0.1);
    for (int k = 0; k < sa.size(); ++k) {
        const double dx = sa[k].imagePositionX - sb[k].imagePositionX;
        const double dy = sa[k].imagePositionY - sb[k].imagePositionY;
        const double dz = sa[k].imagePositionZ - sb[k].imagePositionZ;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > tolerance)
            return false;
    }
    return true;
}

QList<render::MprSliceInput> placedInputs(const QList<db::InstanceRow>& rows)
{
    QList<render::MprSliceInput> inputs;
    inputs.reserve(rows.size());
    for (const db::InstanceRow& r : rows)
        inputs.append(render::sliceInputFromRow(r, true));
    return inputs;
}

// The native series on another grid: both are read with their patient geometry, and every voxel
// of the contrast grid takes the native value found at the same patient point (trilinear). Where
// the native series does not reach, nothing is subtracted and the difference is 0.
render::MprVolume resampledDifference(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                              QString* error, const std::atomic_bool* stop)
{
    QString nativeError;
    const render::MprVolume pre = render::MprVolumeBuilder::build(placedInputs(native), &nativeError, render::SourceOrientation::Axial);
    if (stopped(stop))
        return fail(error, QStringLiteral("Построение прервано"));
    if (!pre.isValid())
        return fail(error, QStringLiteral("Не удалось построить нативный объём: %1").arg(nativeError));
    QString contrastError;
    render::MprVolume post = render::MprVolumeBuilder::build(placedInputs(contrast), &contrastError, render::SourceOrientation::Axial);
    if (stopped(stop))
        return fail(error, QStringLiteral("Построение прервано"));
    if (!post.isValid())
        return fail(error, QStringLiteral("Не удалось построить постконтрастный объём: %1").arg(contrastError));
    post.unpackToFloat(); // differences are computed values: float
    if (!pre.hasPatientGeometry || !post.hasPatientGeometry) {
        if (pre.width != post.width || pre.height != post.height || pre.depth != post.depth)
            return fail(error, sizeMismatch(pre.width, pre.height, pre.depth, post.width, post.height, post.depth));
        for (size_t i = 0; i < post.voxels.size(); ++i)
            post.voxels[i] -= pre.voxelAt(i);
        stampRange(post);
        if (error)
            error->clear();
        return post;
    }

    // A native voxel index is affine in the contrast voxel index: one origin and three steps.
    const auto at = [&](double x, double y, double z) {
        const std::optional<QVector3D> v = pre.patientToVoxel(post.voxelToPatient(x, y, z));
        return v ? std::array<double, 3>{v->x(), v->y(), v->z()} : std::array<double, 3>{0.0, 0.0, 0.0};
    };
    const std::array<double, 3> o = at(0, 0, 0);
    std::array<double, 3> steps[3];
    for (int axis = 0; axis < 3; ++axis) {
        const std::array<double, 3> e = at(axis == 0, axis == 1, axis == 2);
        for (int i = 0; i < 3; ++i)
            steps[axis][i] = e[i] - o[i];
    }
    const double limit[3] = {pre.width - 0.5, pre.height - 0.5, pre.depth - 0.5};
    const double top[3] = {double(pre.width - 1), double(pre.height - 1), double(pre.depth - 1)};
    std::atomic<qint64> covered{0};
    render::parallelRows(post.depth, [&](int begin, int end) {
        qint64 count = 0;
        for (int z = begin; z < end; ++z) {
            for (int y = 0; y < post.height; ++y) {
                float* row = post.voxels.data() + size_t(post.width) * (size_t(y) + size_t(post.height) * size_t(z));
                for (int x = 0; x < post.width; ++x) {
                    double v[3];
                    bool inside = true;
                    for (int i = 0; i < 3; ++i) {
                        v[i] = o[i] + x * steps[0][i] + y * steps[1][i] + z * steps[2][i];
                        // The outer half voxel still belongs to the native volume.
                        inside = inside && v[i] >= -0.5 && v[i] <= limit[i];
                        v[i] = std::clamp(v[i], 0.0, top[i]);
                    }
                    if (!inside) {
                        row[x] = 0.0f;
                        continue;
                    }
                    row[x] -= pre.sampleTrilinear(v[0], v[1], v[2]);
                    ++count;
                }
            }
        }
        covered += count;
    });
    if (covered == 0)
        return fail(error, QStringLiteral("Нативная серия не перекрывает постконтрастную — субтракция невозможна"));
    stampRange(post);
    if (error)
        error->clear();
    return post;
}

} // namespace

render::MprVolume CtaSubtractionBuilder::build(const QList<db::InstanceRow>& native, const QList<db::InstanceRow>& contrast,
                                       QString* error, const std::atomic_bool* stop)
{
    if (allSpatial(native) && allSpatial(contrast) && !sameGrid(native, contrast))
        return resampledDifference(native, contrast, error, stop);

    const Stacked pre = stacked(native);
    const Stacked post = stacked(contrast);

    QString nativeError;
    render::MprVolume volume = render::MprVolumeBuilder::build(pre.inputs, &nativeError, render::SourceOrientation::Axial);
    if (stopped(stop))
        return fail(error, QStringLiteral("Построение прервано"));
    if (!volume.isValid())
        return fail(error, QStringLiteral("Не удалось построить нативный объём: %1").arg(nativeError));
    volume.unpackToFloat(); // becomes the difference, a computed volume

    const size_t planeSize = size_t(volume.width) * size_t(volume.height);
    const bool sameGrid = !pre.stack.uneven && !post.stack.uneven && post.inputs.size() == volume.depth;
    if (!sameGrid) {
        // Holes or another slice count: the contrast volume is built whole, as the native one was.
        QString contrastError;
        render::MprVolume whole = render::MprVolumeBuilder::build(post.inputs, &contrastError, render::SourceOrientation::Axial);
        whole.unpackToFloat();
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
        QList<render::MprSliceInput> group = post.inputs.mid(first, count);
        for (render::MprSliceInput& in : group)
            in.sliceLocation = 0.0;
        QString groupError;
        render::MprVolume part = render::MprVolumeBuilder::buildRaw(group, &groupError);
        part.unpackToFloat();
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

} // namespace analysis
