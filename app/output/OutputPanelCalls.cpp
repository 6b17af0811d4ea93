#include "output/OutputPanelCalls.h"

namespace outputpanel {

QList<ExportableMeasurement> measurementsForSlice(const ImageViewportWidget* panel, int slice)
{
    return panel ? panel->measurementsForSlice(slice) : QList<ExportableMeasurement>{};
}

QList<PlacedMeasurement> finishedMeasurements(const ImageViewportWidget* panel)
{
    QList<PlacedMeasurement> out;
    for (int i = 0; panel && i < panel->measurementCount(); ++i) {
        int slice = 0;
        if (const auto m = panel->measurementAt(i, &slice))
            out.append({*m, slice});
    }
    return out;
}

} // namespace outputpanel
