#include "vrt3d/EndoscopyVolumeBuildWorker.h"

#include "render/MprVolumeBuilder.h"
#include "render/SystemMemory.h"
#include "render/VolumeCache.h"
#include "render/render.h"
#include "services/jobs.h"
#include "vrt3d/EndoscopyPathBuildWorker.h"

#include <QThread>

#include <cmath>
#include <functional>

namespace {

// Whether the path's grid can be made from the render volume: it knows where its voxels lie, on
// three perpendicular axes (not a tilted stack).
bool gridFromRender(const render::MprVolume& v)
{
    if (!v.isValid() || !v.hasPatientGeometry)
        return false;
    const QVector3D steps[3] = {v.rowStep, v.colStep, v.sliceStep};
    for (int a = 0; a < 3; ++a)
        if (!(steps[a].length() > 1e-6f))
            return false;
    // The grid's axes must be perpendicular: the path's lookups project a point on each.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (std::abs(QVector3D::dotProduct(steps[a], steps[b])) > 1e-4f * steps[a].length() * steps[b].length())
                return false;
    return true;
}

// The path's grid made from the render volume: the same voxels in the same places as reading the
// files a second time would give, at the cost of one conversion instead of a whole second build.
// Null when the geometry does not allow it, memory is short or `stopped` says so between slices.
std::shared_ptr<const render::FusionVolume> fusionFromRender(const render::MprVolume& v,
                                                             const std::function<bool()>& stopped)
{
    if (!gridFromRender(v))
        return nullptr;
    const QVector3D steps[3] = {v.rowStep, v.colStep, v.sliceStep};
    // The volume's own spacings where the steps agree with them (the steps are single precision),
    // so that the grid compares equal to the volume's.
    const double spacing[3] = {v.spacingX, v.spacingY, v.spacingZ};
    auto f = std::make_shared<render::FusionVolume>();
    render::FusionVolumeGeometry& g = f->geometry;
    const float origin[3] = {v.origin.x(), v.origin.y(), v.origin.z()};
    double* dirs[3] = {g.rowDir, g.colDir, g.sliceDir};
    for (int a = 0; a < 3; ++a) {
        const double length = double(steps[a].length());
        g.origin[a] = origin[a];
        g.spacing[a] = std::abs(length - spacing[a]) <= 1e-5 * spacing[a] ? spacing[a] : length;
        for (int c = 0; c < 3; ++c)
            dirs[a][c] = double(steps[a][c]) / length;
    }
    const size_t count = v.voxelCount();
    if (!render::SystemMemory::allocateZeroedFloats(f->voxels, qint64(count)))
        return nullptr;
    g.width = v.width;
    g.height = v.height;
    g.depth = v.depth;
    const size_t plane = size_t(v.width) * size_t(v.height);
    // Slice by slice, so that a stop is seen within one slice's conversion.
    std::atomic_bool gaveUp{false};
    v.withStorage([&](const auto* data, int offset) {
        float* out = f->voxels.data();
        render::parallelRows(v.depth, [&](int first, int last) {
            for (int z = first; z < last; ++z) {
                if (gaveUp.load(std::memory_order_relaxed) || stopped()) {
                    gaveUp = true;
                    return;
                }
                for (size_t i = plane * size_t(z), end = i + plane; i < end; ++i)
                    out[i] = render::voxelValue(data[i], offset);
            }
        });
    });
    if (gaveUp)
        return nullptr;
    f->minValue = v.minValue;
    f->maxValue = v.maxValue;
    f->generation = render::MprVolume::nextGeneration();
    return f;
}

} // namespace

EndoscopyVolumeBuildWorker::EndoscopyVolumeBuildWorker(QList<db::InstanceRow> rows, QString title,
                                                       const std::optional<std::array<double, 3>>& seed,
                                                       double windowCenter, double windowWidth)
    : m_rows(std::move(rows)),
      m_title(std::move(title)),
      m_seed(seed),
      m_windowCenter(windowCenter),
      m_windowWidth(windowWidth)
{
}

bool EndoscopyVolumeBuildWorker::stopped() const
{
    return (m_stop && m_stop->load()) || render::workStopped();
}

void EndoscopyVolumeBuildWorker::run()
{
    EndoscopyVolumes out;
    const auto giveUp = [&] {
        out = EndoscopyVolumes();
        out.cancelled = true;
        out.error = render::stoppedWorkText();
        emit finished(out);
    };
    QList<render::MprSliceInput> inputs;
    for (const db::InstanceRow& row : m_rows)
        inputs.append(render::sliceInputFromRow(row, true));
    render::SourceOrientation orientation = render::MprVolumeBuilder::detectSourceOrientation(m_title);
    // The render volume first. When its geometry allows, the view takes it at once, the path's
    // grid is converted from it and the first path traced on it side by side; otherwise the grid
    // is read from the files and the window traces the path.
    QString renderError;
    out.render = render::VolumeCache::getOrBuildSharedMprVolume(inputs, &renderError, orientation);
    QString error;
    std::optional<analysis::AirwayPathResult> trace;
    if (stopped())
        return giveUp();
    if (out.render && gridFromRender(*out.render)) {
        emit renderReady(out.render);
        const std::shared_ptr<const render::MprVolume> volume = out.render;
        // A thread of its own rather than a pool task: the trace beside it uses the pool. The
        // thread deletes itself later, through this thread's events, which do not run before the
        // wait below returns.
        QThread* conversion = jobs::startFunction(
            [&out, volume, this] { out.fusion = fusionFromRender(*volume, [this] { return stopped(); }); },
            QStringLiteral("endoscopy path grid"));
        if (m_seed && !stopped())
            trace = EndoscopyPathBuildWorker::traceLumen(nullptr, *volume, *m_seed, std::nullopt,
                                                         [this] { return stopped(); });
        conversion->wait(); // on this worker's own thread, never the GUI thread
    }
    if (stopped())
        return giveUp();
    if (!out.fusion)
        out.fusion = render::VolumeCache::getOrBuildSharedFusionVolume(m_rows, &error);
    if (stopped())
        return giveUp();
    if (!out.fusion || !out.fusion->isValid()) {
        out.fusion.reset();
        out.render.reset();
        out.error = QStringLiteral("Не удалось построить объём для пути: %1").arg(error);
        emit finished(out);
        return;
    }
    if (!out.render || !out.render->isValid()) {
        out.render.reset();
        out.error = QStringLiteral("Не удалось построить объём для рендера: %1").arg(renderError);
        emit finished(out);
        return;
    }
    for (const db::InstanceRow& row : m_rows) {
        if (!row.hasSpatialInfo)
            continue;
        const double cosines[6] = {row.orientationRowX, row.orientationRowY, row.orientationRowZ,
                                   row.orientationColX, row.orientationColY, row.orientationColZ};
        if (const auto fromTags = render::MprVolumeBuilder::detectSourceOrientationFromTags(cosines))
            orientation = *fromTags;
        break;
    }
    out.approximatePath = !out.render->hasPatientGeometry && orientation != render::SourceOrientation::Axial;
    if (trace) {
        const EndoscopyPathBuildWorker path(out.fusion, out.render, *m_seed, std::nullopt, m_windowCenter,
                                            m_windowWidth);
        out.path = path.buildFromTrace(*trace);
        out.traced = true;
    }
    emit finished(out);
}
