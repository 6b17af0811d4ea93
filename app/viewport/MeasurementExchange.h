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
    // The report's own value as the label shows it, for a shape drawn in another tool's way.
    QString value{};
};

// A report's values as one label: "118.2°", "11.2 × 5.4 мм", "S=121.5 мм²"; a finding's text
// when it has no value.
QString storedValueText(const dicom::reading::Measurement& m, MeasurementMode mode);

// A report measurement, ours or another program's, as the nearest panel tool; nothing for a
// measurement in patient coordinates or a shape the panel cannot draw.
std::optional<RestoredRecord> fromReport(const dicom::reading::Measurement& m);
// A measurement in patient coordinates projected onto an image plane; nothing when a point lies
// farther than toleranceMm from it.
std::optional<RestoredRecord> fromReport3d(const dicom::reading::Measurement& m, const ImageSlicePlane& plane,
                                           double toleranceMm);
// A presentation state's annotations of one image as panel records: texts, arrows (a polyline of
// two points, tip last) and freehand lines. Points, circles and ellipses are no panel tool's.
QList<RestoredRecord> fromAnnotations(const dicom::reading::PresentationState& state,
                                      const dicom::reading::ImageRef& image);

// A state's annotations parted: the reader's own (texts, arrows and lines this program wrote in
// its annotation layer), which the panel draws and edits as annotations, into `reader`; all else
// the state draws by itself (another program's, or any point, circle or ellipse), to be drawn as
// it is and never taken for a measurement, into graphics and texts.
void splitAnnotations(const dicom::reading::PresentationState& state, dicom::reading::PresentationState* reader,
                      QList<dicom::reading::GraphicObject>* graphics, QList<dicom::reading::TextObject>* texts);
// The state's own graphics and texts back beside the reader's annotations in `display`, as they
// came; one in a layer named as the reader's annotation layer moves to a layer of its own, so
// that it is not taken for the reader's when read again.
void addStateAnnotations(const QList<dicom::reading::GraphicObject>& graphics,
                         const QList<dicom::reading::TextObject>& texts, dicom::reading::PresentationState* display);

} // namespace measurementexchange
