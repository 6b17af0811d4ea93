// Placeholder until the overlay painter lands.
#include "render/SegmentationOverlay.h"

namespace render {

bool planeOfRow(const db::InstanceRow&, int, int, PlaneSampling*) { return false; }

QImage paintSegmentation(const dicom::seg::Segmentation&, const QVector<SegmentStyle>&, const PlaneSampling&,
                         const QString&)
{
    return {};
}

} // namespace render
