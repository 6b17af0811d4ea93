#pragma once
// The viewer's segmentation over the MPR window's three planes, oblique ones included: each
// picture's pixels are placed in patient space from the cut that made it, and the segmentation
// is painted there (nearest voxel, so any grid of the same frame of reference lines up).

#include "mpr/MprPlaneCuts.h"
#include "render/SegmentationOverlay.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class MprViewportWidget;
class SegmentationLayer;
class SegmentationOverlayItem;

// Where the pixels of plane `plane`'s picture (of `picture` size, as put on screen) lie in
// patient space; none for a volume without patient geometry.
std::optional<render::PlaneSampling> mprPlaneSampling(const MprCutRequest& request, int plane, QSize picture);

class MprSegmentationOverlay : public QObject {
    Q_OBJECT
public:
    // frameOfReferenceUid: the volume's images'.
    MprSegmentationOverlay(const std::array<MprViewportWidget*, 3>& views, const QString& frameOfReferenceUid,
                           QObject* parent);
    ~MprSegmentationOverlay() override;

    // Borrowed; null shows nothing.
    void setLayer(SegmentationLayer* layer);
    // Plane `plane` shows the picture `request` cut for it.
    void pictureShown(int plane, const MprCutRequest& request, QSize picture);
    SegmentationOverlayItem* item(int plane) const { return items[size_t(plane)].get(); }

private:
    QString frame;
    std::array<std::optional<render::PlaneSampling>, 3> planes;
    std::array<std::unique_ptr<SegmentationOverlayItem>, 3> items;
};
