#pragma once

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

namespace render {

// Colour ramps of the overlay; any other value colours as Hot. HotIron, Rainbow and PetNih are
// the PET ramps: black at the bottom of the window, so cold tissue leaves the CT untouched.
enum class FusionColormap : int { Hot = 0, Jet = 1, Gray = 2, HotIron = 3, Rainbow = 4, PetNih = 5 };

// Builds fusion volumes and cuts 8-bit pictures out of them. All windows are linear:
// t = (v - (c - w/2)) / max(w, 1e-6).
class FusionRenderer {
public:
    // A series in patient space. Failure: an invalid volume and the reason; skipped slices: a
    // valid volume and a warning. Only the volume cache calls this.
    static FusionVolume buildVolume(const QList<db::InstanceRow>& series, QString* error);

    // The volume in colour over base, in the plane of row's instance (base at its native size).
    static QImage renderFusedSlice(const QImage& base, const db::InstanceRow& row, const FusionVolume& volume,
                                   double windowCenter, double windowWidth, FusionColormap colormap, double opacity);
    // The volume in grey in the plane of row's instance; coverage = share of pixels with a value.
    static QImage renderResampledSlice(const db::InstanceRow& row, int width, int height, const FusionVolume& volume,
                                       double windowCenter, double windowWidth, double* coverage);
    // Cuts along the volume's own axes; a negative index means the middle.
    static QImage renderAxialSlice(const FusionVolume& volume, double windowCenter, double windowWidth, int z);
    static QImage renderSliceAlongRow(const FusionVolume& volume, double windowCenter, double windowWidth, int y);
    static QImage renderSliceAlongColumn(const FusionVolume& volume, double windowCenter, double windowWidth, int x);

    static QColor colormapColor(double t, FusionColormap colormap);
};

} // namespace render
