#include "viewport/FusionOverlay.h"

#include <QPainter>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <numeric>
#include <vector>

void FusionOverlay::set(std::shared_ptr<render::FusionVolume> v, double c, double w, const QString& text)
{
    volume = std::move(v);
    centre = c;
    width = w;
    captionText = text;
}

void FusionOverlay::clear()
{
    volume.reset();
    captionText.clear();
}

void FusionOverlay::setOpacity(double value)
{
    opacityValue = std::clamp(value, 0.0, 1.0);
}

QImage FusionOverlay::apply(const QImage& base, const db::InstanceRow& row) const
{
    if (!isValid() || base.isNull())
        return base;
    const int h = base.height();
    const int bands = std::clamp(QThread::idealThreadCount(), 1, 8);
    if (bands == 1 || h < 64 || !row.hasSpatialInfo)
        return render::FusionRenderer::renderFusedSlice(base, row, *volume, centre, width,
                                                        render::FusionColormap::Hot, opacityValue);
    // Scrolling with the overlay on blends every slice: horizontal bands go to the pool, each
    // a slice of its own whose first row sits where the band starts.
    const double sy = row.pixelSpacingY > 0.0 ? row.pixelSpacingY : 1.0;
    std::vector<int> index(size_t(bands), 0);
    std::iota(index.begin(), index.end(), 0);
    std::vector<QImage> parts(static_cast<size_t>(bands));
    QtConcurrent::blockingMap(index, [&](int i) {
        const int r0 = h * i / bands;
        const int r1 = h * (i + 1) / bands;
        db::InstanceRow band = row;
        const double shift = r0 * sy;
        band.imagePositionX += shift * row.orientationColX;
        band.imagePositionY += shift * row.orientationColY;
        band.imagePositionZ += shift * row.orientationColZ;
        parts[size_t(i)] = render::FusionRenderer::renderFusedSlice(base.copy(0, r0, base.width(), r1 - r0), band,
                                                                    *volume, centre, width,
                                                                    render::FusionColormap::Hot, opacityValue);
    });
    QImage out(base.size(), QImage::Format_RGB32);
    QPainter painter(&out);
    for (int i = 0; i < bands; ++i)
        painter.drawImage(0, h * i / bands, parts[size_t(i)]);
    return out;
}
