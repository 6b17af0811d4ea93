/*
 * Reads finished measurements through the panel's measurement controller, and gives an empty list
 * for a null panel.
 */
#include "output/OutputPanelCalls.h"

namespace outputpanel {

QList<ExportableMeasurement> measurementsForSlice(const ImageViewportWidget* panel, int slice)
{
    return panel ? panel->measurementController()->forSlice(slice) : QList<ExportableMeasurement>{};
}

QList<PlacedMeasurement> finishedMeasurements(const ImageViewportWidget* panel)
{
    QList<PlacedMeasurement> out;
    // The null test is part of the loop condition, so count() is not reached without a panel.
    for (int i = 0; panel && i < panel->measurementController()->count(); ++i) {
        int slice = 0;
        if (const auto m = panel->measurementController()->exportable(i, &slice))
            out.append({*m, slice});
    }
    return out;
}

} // namespace outputpanel
