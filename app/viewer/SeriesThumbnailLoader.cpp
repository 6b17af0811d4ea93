#include "viewer/SeriesThumbnailLoader.h"

#include "db/InstanceRow.h"
#include "dicom/DicomFile.h"
#include "dicom/VideoFile.h"
#include "media/MediaThumbnail.h"
#include "render/SliceRenderer.h"
#include "services/jobs.h"
#include "viewport/MeasurementGeometry.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

SeriesThumbnailLoader::SeriesThumbnailLoader(QObject* parent)
    : QObject(parent)
{
    // Deleted on this thread once the last render holding it has let go.
    inbox = std::shared_ptr<QObject>(new QObject, [](QObject* o) { o->deleteLater(); });
    lookupTimer.setSingleShot(true);
    lookupTimer.setInterval(0);
    connect(&lookupTimer, &QTimer::timeout, this, &SeriesThumbnailLoader::lookUpNext);
}

SeriesThumbnailLoader::~SeriesThumbnailLoader()
{
    gone->store(true);
}

QImage SeriesThumbnailLoader::renderThumbnail(const QString& filePath)
{
    // A video's stream is no slice: its first picture comes from the video decoder.
    if (dicom::video::isVideoFile(filePath))
        return mediathumbnail::render(filePath, kSize);
    // Off the GUI thread and past the renderer's cache: it neither waits for the panels' renders
    // nor evicts the slice they show.
    const render::RenderedSlice slice = render::SliceRenderer::renderUncached(filePath, -1);
    // No slice: a document or a waveform draws a picture of its own (a null one for anything else).
    if (!slice.ok || slice.image.isNull())
        return mediathumbnail::render(filePath, kSize);
    // Pixels at their physical shape, as the panel shows them: a round organ stays round.
    double aspect = 1.0;
    if (const auto summary = dicom::DicomFile::readSummary(filePath)) {
        db::InstanceRow row;
        row.pixelSpacingX = summary->pixelSpacingX;
        row.pixelSpacingY = summary->pixelSpacingY;
        row.imagerPixelSpacingX = summary->imagerPixelSpacingX;
        row.imagerPixelSpacingY = summary->imagerPixelSpacingY;
        row.pixelAspectRatio = summary->pixelAspectRatio;
        aspect = measuregeom::pixelAspect(row);
    }
    QSize physical = slice.image.size();
    if (std::isfinite(aspect) && aspect > 0.0 && std::abs(aspect - 1.0) > 1e-3)
        physical.setHeight(std::max(1, int(std::lround(physical.height() * aspect))));
    return slice.image.scaled(physical.scaled(kSize, kSize, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
}

void SeriesThumbnailLoader::request(const QString& seriesUid, const QString& filePath)
{
    ++pending;
    // One decode at a time for all loaders: thumbnails fill in behind the windows' own work.
    const QPointer<SeriesThumbnailLoader> self(this);
    jobs::detach([self, gone = gone, inbox = inbox, seriesUid, filePath] {
        if (gone->load())
            return;
        const QImage image = renderThumbnail(filePath);
        QMetaObject::invokeMethod(
            inbox.get(),
            [self, seriesUid, image] {
                if (!self)
                    return;
                --self->pending;
                emit self->thumbnailReady(seriesUid, image);
            },
            Qt::QueuedConnection);
    }, jobs::Lane::Quiet);
}

void SeriesThumbnailLoader::setFileLookup(std::function<QString(const QString&)> lookup)
{
    fileLookup = std::move(lookup);
}

void SeriesThumbnailLoader::requestSeries(const QString& seriesUid)
{
    if (!queued.contains(seriesUid))
        queued << seriesUid;
    if (!lookupTimer.isActive())
        lookupTimer.start();
}

void SeriesThumbnailLoader::lookUpNext()
{
    if (queued.isEmpty())
        return;
    const QString seriesUid = queued.takeFirst();
    const QString filePath = fileLookup ? fileLookup(seriesUid) : QString();
    if (filePath.isEmpty())
        emit thumbnailReady(seriesUid, QImage());
    else
        request(seriesUid, filePath);
    if (!queued.isEmpty())
        lookupTimer.start();
}
