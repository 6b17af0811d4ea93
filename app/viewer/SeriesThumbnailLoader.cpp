#include "viewer/SeriesThumbnailLoader.h"

#include "render/SliceRenderer.h"

#include <QMetaObject>

SeriesThumbnailLoader::SeriesThumbnailLoader(QObject* parent)
    : QObject(parent)
{
    // The renderer serialises itself, so more workers would only queue behind one lock.
    pool.setMaxThreadCount(1);
}

SeriesThumbnailLoader::~SeriesThumbnailLoader()
{
    pool.clear();
    pool.waitForDone();
}

QImage SeriesThumbnailLoader::renderThumbnail(const QString& filePath)
{
    const render::RenderedSlice slice = render::SliceRenderer::render(filePath, -1);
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
