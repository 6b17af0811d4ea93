#pragma once
// Panel records and what is saved of them: measurements as report measurements (values with
// their concepts and units), annotations as presentation-state graphics and texts, and back,
// whoever wrote the object. Pure functions: no scene, no widget.

#include "dicom/ReadingObjects.h"
#include "render/ImageSlicePlane.h"
#include "viewport/Measurement.h"
#include "viewport/MeasurementGeometry.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

namespace measurementexchange {

// A panel record as a report measurement: shape and points in DICOM image coordinates (the
// panel's scene pixels), values with concepts and UCUM units measured with `scale` (pixel units
// when the scale is not in millimetres), tracking UID and identifier. Annotations and tool aids
// give nothing.
std::optional<dicom::reading::Measurement> toReport(const PanelMeasurement& record, const dicom::reading::ImageRef& image,
                                                    const measuregeom::PixelScale& scale);
// A record drawn on a reconstruction plane: its points in patient millimetres in the frame of
// reference named; the same values.
std::optional<dicom::reading::Measurement> toReport3d(const PanelMeasurement& record, const ImageSlicePlane& plane,
                                                      const QString& frameOfReferenceUid,
                                                      const measuregeom::PixelScale& scale);
// Annotations (text, arrow, freehand drawing) as presentation-state objects; false for any
// other record.
bool toAnnotation(const PanelMeasurement& record, const dicom::reading::ImageRef& image,
                  QList<dicom::reading::GraphicObject>* graphics, QList<dicom::reading::TextObject>* texts);

// What a panel re-draws: the tool, its points in scene pixels, the text of a text record (or an
// arrow's comment), the tracking UID.
struct RestoredRecord {
    MeasurementMode mode = MeasureDistance;
    QList<QPointF> points;
    QString text;
    QString trackingUid;
};

// A report measurement, ours or another program's, as the nearest panel tool; nothing for a
// measurement in patient coordinates or a shape the panel cannot draw.
std::optional<RestoredRecord> fromReport(const dicom::reading::Measurement& m);
// A measurement in patient coordinates projected onto an image plane; nothing when a point lies
// farther than toleranceMm from it.
std::optional<RestoredRecord> fromReport3d(const dicom::reading::Measurement& m, const ImageSlicePlane& plane,
                                           double toleranceMm);
// A presentation state's annotations of one image as panel records.
QList<RestoredRecord> fromAnnotations(const dicom::reading::PresentationState& state,
                                      const dicom::reading::ImageRef& image);

} // namespace measurementexchange
