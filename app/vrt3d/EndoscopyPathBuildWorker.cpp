#include "vrt3d/EndoscopyPathBuildWorker.h"

#include "analysis/CurvedMprRenderer.h"
#include "render/render.h"

EndoscopyPathBuildWorker::EndoscopyPathBuildWorker(std::shared_ptr<const render::FusionVolume> fusion,
                                                   std::shared_ptr<const render::MprVolume> renderVolume,
                                                   const std::array<double, 3>& seed,
                                                   const std::optional<std::array<double, 3>>& direction,
                                                   double windowCenter, double windowWidth)
    : m_fusion(std::move(fusion)),
      m_render(std::move(renderVolume)),
      m_trace(true),
      m_seed(seed),
      m_direction(direction),
      m_windowCenter(windowCenter),
      m_windowWidth(windowWidth)
{
}

EndoscopyPathBuildWorker::EndoscopyPathBuildWorker(std::shared_ptr<const render::FusionVolume> fusion,
                                                   std::shared_ptr<const render::MprVolume> renderVolume,
                                                   const QList<std::array<double, 3>>& points, int startIndex,
                                                   double windowCenter, double windowWidth)
    : m_fusion(std::move(fusion)),
      m_render(std::move(renderVolume)),
      m_trace(false),
      m_points(points),
      m_startIndex(startIndex),
      m_windowCenter(windowCenter),
      m_windowWidth(windowWidth)
{
}

void EndoscopyPathBuildWorker::run()
{
    emit finished(build());
}

bool EndoscopyPathBuildWorker::stopped() const
{
    return (m_stop && m_stop->load()) || render::workStopped();
}

analysis::AirwayPathResult EndoscopyPathBuildWorker::traceLumen(const render::FusionVolume* fusion,
                                                               const render::MprVolume& renderVolume,
                                                               const std::array<double, 3>& seed,
                                                               const std::optional<std::array<double, 3>>& direction,
                                                               const analysis::PathBuildStop& stop)
{
    if (renderVolume.hasPatientGeometry || !fusion)
        return analysis::buildEndoscopyPath(renderVolume, seed, direction, stop);
    return analysis::buildEndoscopyPath(*fusion, seed, direction, stop);
}

EndoscopyPathBuild EndoscopyPathBuildWorker::build() const
{
    EndoscopyPathBuild out;
    if (stopped()) {
        out.error = render::stoppedWorkText();
        return out;
    }
    if (!m_fusion || !m_render || !m_fusion->isValid() || !m_render->isValid()) {
        out.error = QStringLiteral("Путь оказался пуст");
        return out;
    }
    if (!m_trace)
        return finish(std::move(out));
    return buildFromTrace(traceLumen(m_fusion.get(), *m_render, m_seed, m_direction, [this] { return stopped(); }));
}

EndoscopyPathBuild EndoscopyPathBuildWorker::buildFromTrace(const analysis::AirwayPathResult& trace) const
{
    EndoscopyPathBuild out;
    if (!m_fusion || !m_render || !m_fusion->isValid() || !m_render->isValid()) {
        out.error = QStringLiteral("Путь оказался пуст");
        return out;
    }
    out.trace = trace;
    if (!out.trace.ok) {
        out.error = out.trace.error;
        return out;
    }
    if (stopped()) {
        out.error = render::stoppedWorkText();
        return out;
    }
    return finish(std::move(out));
}

EndoscopyPathBuild EndoscopyPathBuildWorker::finish(EndoscopyPathBuild out) const
{
    // Trace mode: along the trace's points from its start; points mode: along the given ones.
    const QList<std::array<double, 3>>& points = m_trace ? out.trace.path : m_points;
    const int start = m_trace ? out.trace.startIndex : m_startIndex;
    if (points.size() < 2) {
        out.error = QStringLiteral("Путь оказался пуст");
        return out;
    }
    if (start >= 0 && start < points.size())
        out.startArcLength = analysis::polylineLengthTo(points, start);

    const analysis::CurvedMprResult curve = analysis::CurvedMprRenderer::render(
        *m_fusion, points, 5.0, 1.0, m_windowCenter, m_windowWidth, 0, 0, 0, analysis::CurvedMprSlabMode::None, 0, false);
    if (curve.image.isNull() || curve.imageWidth < 2 || curve.centerline.size() < 2) {
        out.error = QStringLiteral("Не удалось построить путь вдоль кривой");
        return out;
    }
    const render::MprVolume& v = *m_render;
    const render::FusionVolumeGeometry* fusionGeometry = &m_fusion->geometry;
    QList<QVector3D> positions;
    int firstColumn = -1;
    for (int c = 0; c < curve.centerline.size(); ++c) {
        QVector3D model;
        if (!analysis::patientToModel(v, fusionGeometry, curve.centerline[c], &model))
            continue;
        if (firstColumn < 0)
            firstColumn = c;
        positions.append(model);
    }
    QVector3D up(0, 1, 0);
    if (firstColumn >= 0 && firstColumn < curve.normals.size()) {
        const auto& a = curve.centerline[firstColumn];
        const auto& n = curve.normals[firstColumn];
        QVector3D across;
        if (analysis::patientToModel(v, fusionGeometry, {a[0] + n[0], a[1] + n[1], a[2] + n[2]}, &across)) {
            const QVector3D d = across - positions.first();
            if (d.lengthSquared() > 1e-6f)
                up = d.normalized();
        }
    }
    out.samples = analysis::buildFlightSamples(positions, up);
    for (const analysis::EndoscopyPathSample& s : out.samples)
        out.overviewPath.append(analysis::slicePixel(v, analysis::PlaneCoronal, s.position));
    if (out.samples.size() < 2)
        out.error = QStringLiteral("Путь оказался пуст — кривая проходит вне объёма");
    return out;
}
