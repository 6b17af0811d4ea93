#pragma once
// What the output windows read of an image panel beyond its present public interface. The panel's
// measurement records are being added alongside; until then this file holds the one stand-in
// record and the calls the output code makes, so that wiring them up touches nothing else.

#include "viewport/ImageViewportWidget.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

namespace outputpanel {

// The panel's flattened measurement, same fields in the same order as
// ImageViewportWidget::ExportableMeasurement; becomes an alias of it once the panel has it.
struct ExportableMeasurement {
    int mode = 3; // MeasurementMode
    QList<QPointF> points;
    QString labelText;
    QColor color;
    QString tag;
};

// A finished measurement with the panel slice index it was drawn on.
struct PlacedMeasurement {
    ExportableMeasurement measurement;
    int sliceIndex = 0;
};

// ImageViewportWidget::measurementsForSlice(slice).
QList<ExportableMeasurement> measurementsForSlice(const ImageViewportWidget* panel, int slice);

// Every finished measurement of the panel in its own order: measurementAt(i, &slice) for
// i < measurementCount(), skipping the empty answers.
QList<PlacedMeasurement> finishedMeasurements(const ImageViewportWidget* panel);

} // namespace outputpanel
