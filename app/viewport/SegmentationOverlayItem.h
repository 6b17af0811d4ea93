#pragma once
// A segmentation drawn over one picture (a panel's slice or plane, an MPR plane): a pixmap item
// laid on the picture item, pixel for pixel, repainted when the picture moves to another plane
// or the layer changes. The owner says where the picture's pixels lie in patient space; nothing
// is read from files here, so scrolling costs one paint.

#include "render/SegmentationOverlay.h"
#include "viewport/SegmentationLayer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QGraphicsPixmapItem;

class SegmentationOverlayItem : public QObject {
    Q_OBJECT
public:
    // What the picture under the overlay shows now.
    struct Shown {
        std::optional<render::PlaneSampling> plane;
        // The images' frame of reference and series (either may be empty).
        QString frameOfReferenceUid;
        QString seriesUid;
    };

    // The overlay is a child of `picture`: it moves, turns and stacks with it, above it and below
    // whatever the scene draws over the picture later. `shown` is asked at every refresh, and only
    // while a segmentation is shown.
    SegmentationOverlayItem(QGraphicsPixmapItem* picture, std::function<Shown()> shown, QObject* parent = nullptr);
    ~SegmentationOverlayItem() override;

    // Null: nothing to draw. The layer is borrowed (its owner may delete it first).
    void setLayer(SegmentationLayer* layer);
    SegmentationLayer* layer() const { return source; }
    // The picture changed: drawn again for what it shows now.
    void refresh();
    // The picture is gone (no series, a failed slice).
    void hide();

    // Null until something was first drawn.
    QGraphicsPixmapItem* item() const { return overlay; }
    // Whether something is drawn over the picture now.
    bool isDrawn() const;

private:
    QGraphicsPixmapItem* under = nullptr;
    QGraphicsPixmapItem* overlay = nullptr;
    std::function<Shown()> shownNow;
    QPointer<SegmentationLayer> source;
    QMetaObject::Connection layerChanged;
};
