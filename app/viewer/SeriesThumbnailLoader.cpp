#include "viewer/SeriesThumbnailLoader.h"

#include "render/SliceRenderer.h"

#include <QMetaObject>

SeriesThumbnailLoader::SeriesThumbnailLoader(QObject* parent)
    : QObject(parent)
{
    // One decode at a time: thumbnails fill in behind the window's own work, never compete with it.
    pool.setMaxThreadCount(1);
    lookupTimer.setSingleShot(true);
    lookupTimer.setInterval(0);
    connect(&lookupTimer, &QTimer::timeout, this, &SeriesThumbnailLoader::lookUpNext);
}

SeriesThumbnailLoader::~SeriesThumbnailLoader()
{
    pool.clear();
    pool.waitForDone();
}

QImage SeriesThumbnailLoader::renderThumbnail(const QString& filePath)
{
    // Off the GUI thread and past the renderer's cache: it neither waits for the panels' renders
    // nor evicts the slice they show.
    const render::RenderedSlice slice = render::SliceRenderer::renderUncached(filePath, -1);
    if (!slice.ok || slice.image.isNull())
        return {};
    return slice.image.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void SeriesThumbnailLoader::request(const QString& seriesUid, const QString& filePath)
{
    ++pending;
    pool.start([this, seriesUid, filePath] {
        const QImage image = renderThumbnail(filePath);
        QMetaObject::invokeMethod(
            this,
            [this, seriesUid, image] {
                --pending;
                emit thumbnailReady(seriesUid, image);
            },
            Qt::QueuedConnection);
    });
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
