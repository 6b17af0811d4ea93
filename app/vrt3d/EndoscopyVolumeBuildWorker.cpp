#include "vrt3d/EndoscopyVolumeBuildWorker.h"

#include "render/MprVolumeBuilder.h"
#include "render/VolumeCache.h"

EndoscopyVolumeBuildWorker::EndoscopyVolumeBuildWorker(QList<db::InstanceRow> rows, QString title)
    : m_rows(std::move(rows)), m_title(std::move(title))
{
}

void EndoscopyVolumeBuildWorker::run()
{
    EndoscopyVolumes out;
    QString error;
    out.fusion = render::VolumeCache::getOrBuildSharedFusionVolume(m_rows, &error);
    if (!out.fusion || !out.fusion->isValid()) {
        out.fusion.reset();
        out.error = QStringLiteral("Не удалось построить объём для пути: %1").arg(error);
        emit finished(out);
        return;
    }
    QList<render::MprSliceInput> inputs;
    for (const db::InstanceRow& row : m_rows)
        inputs.append(render::sliceInputFromRow(row, true));
    render::SourceOrientation orientation = render::MprVolumeBuilder::detectSourceOrientation(m_title);
    error.clear();
    out.render = render::VolumeCache::getOrBuildSharedMprVolume(inputs, &error, orientation);
    if (!out.render || !out.render->isValid()) {
        out.render.reset();
        out.error = QStringLiteral("Не удалось построить объём для рендера: %1").arg(error);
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
