#include "viewport/SegmentationOverlayItem.h"

#include "viewport/SegmentationLayer.h"

#include <QGraphicsPixmapItem>
#include <QPixmap>

SegmentationOverlayItem::SegmentationOverlayItem(QGraphicsPixmapItem* picture, std::function<Shown()> shown,
                                                 QObject* parent)
    : QObject(parent), under(picture), shownNow(std::move(shown))
{
}

// The item belongs to its picture item, which deletes it with the scene.
SegmentationOverlayItem::~SegmentationOverlayItem() = default;

void SegmentationOverlayItem::setLayer(SegmentationLayer* layer)
{
    if (layer == source)
        return;
    disconnect(layerChanged);
    source = layer;
    if (layer)
        layerChanged = connect(layer, &SegmentationLayer::changed, this, &SegmentationOverlayItem::refresh);
    refresh();
}

void SegmentationOverlayItem::refresh()
{
    if (!source || source->isEmpty() || !shownNow) {
        hide();
        return;
    }
    const Shown shown = shownNow();
    if (!shown.plane) {
        hide();
        return;
    }
    const dicom::seg::Segmentation& seg = *source->segmentation();
    // A segmentation made on this very series matches by position alone; any other series must
    // share its frame of reference (the painter checks it).
    const QString frame =
        !seg.referencedSeriesUid.isEmpty() && shown.seriesUid == seg.referencedSeriesUid ? QString() : shown.frameOfReferenceUid;
    QImage picture = render::paintSegmentation(seg, source->styles(), *shown.plane, frame);
    if (picture.isNull()) {
        hide();
        return;
    }
    if (!overlay) {
        // Made at its first need: scenes that never show a segmentation hold no extra item.
        overlay = new QGraphicsPixmapItem(under);
        // Voxels stay sharp-edged when the view zooms in: a smoothed edge would blur into the image.
        overlay->setTransformationMode(Qt::FastTransformation);
        overlay->setAcceptedMouseButtons(Qt::NoButton);
    }
    overlay->setPixmap(QPixmap::fromImage(std::move(picture)));
    overlay->show();
}

void SegmentationOverlayItem::hide()
{
    if (!overlay || (!overlay->isVisible() && overlay->pixmap().isNull()))
        return;
    overlay->hide();
    overlay->setPixmap(QPixmap());
}

bool SegmentationOverlayItem::isDrawn() const
{
    return overlay && overlay->isVisible() && !overlay->pixmap().isNull();
}
