#pragma once
// What the output windows read of an image panel's measurements, in one place.

#include "viewport/ImageViewportWidget.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

namespace outputpanel {

using ExportableMeasurement = ImageViewportWidget::ExportableMeasurement;

// A finished measurement with the panel slice index it was drawn on.
struct PlacedMeasurement {
    ExportableMeasurement measurement;
    // -1: a result of the whole series (an analysis window's), on no one slice.
    int sliceIndex = 0;
};

// The panel measurement engine's records on one slice.
QList<ExportableMeasurement> measurementsForSlice(const ImageViewportWidget* panel, int slice);

// Every finished measurement of the panel in its own order: measurementAt(i, &slice) for
// i < measurementCount(), skipping the empty answers.
QList<PlacedMeasurement> finishedMeasurements(const ImageViewportWidget* panel);

} // namespace outputpanel
