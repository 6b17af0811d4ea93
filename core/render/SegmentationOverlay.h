#pragma once
// A segmentation drawn over a plane of the viewer: every visible segment's voxels in its colour
// and opacity, with a solid outline, on any plane in patient space (a source slice, an MPR or
// oblique plane); voxels are taken nearest, so grids that differ from the picture's are
// resampled.

#include "db/InstanceRow.h"
#include "dicom/Segmentation.h"

#include <QColor>
#include <QImage>
#include <QVector>

namespace render {

// Where a picture's pixels lie: pixel (i, j)'s centre is at origin + i * rowStep + j * columnStep.
struct PlaneSampling {
    double origin[3] = {0.0, 0.0, 0.0};
    double rowStep[3] = {1.0, 0.0, 0.0};
    double columnStep[3] = {0.0, 1.0, 0.0};
    int width = 0;
    int height = 0;
};

// The plane of a stored image of width x height pixels; false when the row has no geometry.
bool planeOfRow(const db::InstanceRow& row, int width, int height, PlaneSampling* plane);

struct SegmentStyle {
    bool visible = true;
    QColor colour{};
    double opacity = 0.5; // of the fill; the outline is opaque
};

// The picture over the plane, ARGB32 premultiplied, transparent where no visible segment lies;
// a null image when none does. styles[i] belongs to seg.segments[i] (a missing style: visible,
// the segment's colour, half opaque). A segmentation of another frame of reference than
// frameOfReferenceUid (when both are set) draws nothing.
QImage paintSegmentation(const dicom::seg::Segmentation& seg, const QVector<SegmentStyle>& styles,
                         const PlaneSampling& plane, const QString& frameOfReferenceUid = QString());

} // namespace render
