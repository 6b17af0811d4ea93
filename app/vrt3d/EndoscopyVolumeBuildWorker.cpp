#include "vrt3d/EndoscopyVolumeBuildWorker.h"

#include "render/MprVolumeBuilder.h"
#include "render/VolumeCache.h"
#include "services/jobs.h"

#include <QThread>

EndoscopyVolumeBuildWorker::EndoscopyVolumeBuildWorker(QList<db::InstanceRow> rows, QString title)
    : m_rows(std::move(rows)), m_title(std::move(title))
{
}

void EndoscopyVolumeBuildWorker::run()
{
    EndoscopyVolumes out;
    QList<render::MprSliceInput> inputs;
    for (const db::InstanceRow& row : m_rows)
        inputs.append(render::sliceInputFromRow(row, true));
    render::SourceOrientation orientation = render::MprVolumeBuilder::detectSourceOrientation(m_title);
    // The two volumes read the same files independently: build them side by side.
    // A thread of its own rather than a pool task: both builds use the pool for their slices.
    // The thread deletes itself later, through this thread's events, which do not run before the
    // wait below returns.
    QString renderError;
    QThread* renderBuild = jobs::startFunction(
        [&] { out.render = render::VolumeCache::getOrBuildSharedMprVolume(inputs, &renderError, orientation); },
        QStringLiteral("endoscopy render volume"));
    QString error;
    out.fusion = render::VolumeCache::getOrBuildSharedFusionVolume(m_rows, &error);
    renderBuild->wait(); // on this worker's own thread, never the GUI thread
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
    emit finished(out);
}
