#include "vrt3d/Vrt3DVolumeBuildWorker.h"

#include "render/VolumeCache.h"

Vrt3DVolumeBuildWorker::Vrt3DVolumeBuildWorker(QList<render::MprSliceInput> inputs,
                                               render::SourceOrientation orientation)
    : m_inputs(std::move(inputs)), m_orientation(orientation)
{
}

void Vrt3DVolumeBuildWorker::run()
{
    QString error;
    // The cache's own volume, read-only: no copy of half a gigabyte per window.
    std::shared_ptr<const render::MprVolume> volume =
        render::VolumeCache::getOrBuildSharedMprVolume(m_inputs, &error, m_orientation);
    emit finished(std::move(volume), error);
}
