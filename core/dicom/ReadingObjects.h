#pragma once
// What a reader makes of a study and keeps beyond the viewer: measurements (a measurement
// report), annotations and the display of each series (presentation states) and key images (a
// key object selection). These records are what the viewer hands the writers and what the
// readers give back, whoever wrote the object; the toolkit stays inside the .cpp files.
//
// Image coordinates are DICOM's: (column, row) in pixels, the top left corner of the top left
// pixel being (0, 0), which is also the viewer's scene coordinate of that corner.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <optional>

namespace dicom::reading {

// A coded concept: code value, coding scheme designator ("DCM", "SCT", "UCUM" …) and meaning.
struct Code {
    QString value;
    QString scheme;
    QString meaning;

    bool isEmpty() const { return value.isEmpty(); }
    // Codes are equal by value and scheme; the meaning is only their reading.
    bool sameAs(const Code& other) const { return value == other.value && scheme == other.scheme; }
};

// One image, or one frame of a multi-frame image, that an object refers to.
struct ImageRef {
    QString sopClassUid;
    QString sopInstanceUid;
    QString seriesInstanceUid;
    // 1-based frame of a multi-frame image; 0 for the whole (single-frame) image.
    int frame = 0;
    // The image's study when it is not the object's own (a prior compared with); empty otherwise.
    QString studyInstanceUid{};

    bool operator==(const ImageRef& o) const { return sopInstanceUid == o.sopInstanceUid && frame == o.frame; }
};

// The new object a save writes: its series and instance, who wrote it and what it replaces.
// Patient and study attributes come from an image of the study (studySourcePath).
struct NewObject {
    QString studySourcePath;
    QString seriesInstanceUid;
    int seriesNumber = 0;
    QString seriesDescription;
    QString sopInstanceUid;
    int instanceNumber = 1;
    QDateTime contentDateTime;
    // The reader, as a person name ("Иванов^Иван"); empty when the settings name nobody.
    QString author;
    QString institution;
    // The earlier instance this one supersedes (its study, series and instance): a measurement
    // report names it in its predecessor documents, a presentation state by its own series.
    QString predecessorStudyUid;
    ImageRef predecessor;
    // Further reports of the same study this one replaces (another reader's, loaded and edited).
    QList<ImageRef> morePredecessors;
};

// What every reading object tells about itself, read before its content: enough to rank the
// objects of a study (newest first) and to find what each one supersedes.
struct ObjectHeader {
    QString sopClassUid;
    QString sopInstanceUid;
    QString seriesInstanceUid;
    QString modality;
    QDateTime contentDateTime;
    QString author;
    QString label;       // Content Label of a presentation state, document title of an SR
    QString description; // Content / series description
    QList<QString> predecessorUids;
    // Written by this program (its manufacturer and model names).
    bool ownProgram = false;
};

// ---- measurement reports ----

// A numeric result with its concept and unit (UCUM): Length in mm, Area in mm2, Angle in deg,
// Mean/Standard Deviation/Minimum/Maximum in [hnsf'U] …
struct NumericValue {
    Code concept;
    double value = 0.0;
    Code unit;
    // How the value was found, where its concept alone does not say (the Agatston method of a
    // calcium score).
    Code method{};
};

// How the viewer draws a measurement; a report written elsewhere is mapped onto the nearest.
enum class Shape : int {
    Line = 0,      // two points
    Angle = 1,     // three points: arm end, vertex, arm end
    Cobb = 2,      // four points: two lines
    Ellipse = 3,   // four points: the ends of both axes (DICOM ELLIPSE)
    Rectangle = 4, // closed polyline of five points
    Polygon = 5,   // closed polyline (first point repeated last)
    Freehand = 6,  // closed polyline drawn by hand
    Point = 7,
    Circle = 8,    // centre and a point on the circle
    Polyline = 9,  // an open polyline whose meaning we do not know
    Points = 10,   // separate points (MULTIPOINT), not joined
};

// A further region of one measurement (a bidirectional's short axis beside its long one).
struct Region {
    Shape shape = Shape::Line;
    QList<QPointF> points;
    QList<QVector3D> points3d;
};

struct Measurement {
    // Tracking identifier and UID: a measurement keeps them from one save to the next.
    QString trackingId;
    QString trackingUid;
    Code finding;
    // Where the finding lies (an artery), when the finding alone does not say.
    Code findingSite{};
    Shape shape = Shape::Line;
    // The image the region lies on; for a result without a region (an analysis window's score
    // or volume), the image it was measured from.
    ImageRef image;
    // SCOORD, in the coordinates above.
    QList<QPointF> points;
    // SCOORD3D for measurements on reconstruction planes: patient millimetres in the frame of
    // reference named; image and points are then empty.
    QString frameOfReferenceUid;
    QList<QVector3D> points3d;
    QList<NumericValue> values;
    // Regions after the first, in the order read; a writer puts each under the value of its rank.
    QList<Region> moreRegions{};
    // The measurement group as its report holds it (the content item whole, every value, region,
    // identifier and code, encoded as the report writer writes it into a document): written back
    // byte for byte while the measurement is not edited, so what this program does not draw or
    // understand of another tool's measurement is not lost. Empty for our own new measurements and
    // for edited ones, which are written from the fields above.
    QByteArray asRead{};
};

struct MeasurementReport {
    ObjectHeader header;
    QList<Measurement> measurements;
};

// ---- presentation states ----

struct GraphicObject {
    enum Type { Point, Polyline, Interpolated, Circle, Ellipse };
    Type type = Polyline;
    ImageRef image;
    QList<QPointF> points;
    bool filled = false;
    // The layer the object was drawn in; an arrow is an open polyline whose last point is the tip.
    QString layer;
};

struct TextObject {
    ImageRef image;
    QString text;
    // The box the text is written into; empty when only an anchor is given.
    QRectF box;
    std::optional<QPointF> anchor;
    bool anchorShown = false;
    QString layer;
};

struct Shutter {
    std::optional<QRectF> rectangle; // left, top, right, bottom edges in pixels
    std::optional<QPointF> circleCentre;
    double circleRadius = 0.0;
    QList<QPointF> polygon;
    int shutterPresentationValue = 0; // grey value of what the shutter hides (0 = black)
};

// The display of one image series: applies to every image of `images`; the annotations name
// their image each.
struct PresentationState {
    ObjectHeader header;
    bool colour = false; // a colour softcopy state (no VOI, no presentation LUT)
    QList<ImageRef> images;
    std::optional<double> windowCentre;
    std::optional<double> windowWidth;
    bool inverted = false;
    int rotationDegrees = 0; // 0, 90, 180 or 270, clockwise
    bool flipHorizontal = false;
    // Displayed area, in pixels; empty for the whole image. A magnification of 0 means scale to fit.
    QRectF displayedArea;
    double magnification = 0.0;
    // The referenced images' pixel size as Pixel Spacing gives it (mm between rows, mm between
    // columns), or only their aspect ratio (row : column) when pixelAspectOnly; 0 when unknown. The
    // writer reads both from the study source image when that image is one of `images` (or of
    // their series) and these are unset; the reader gives what the state says.
    double pixelRowSpacing = 0.0;
    double pixelColumnSpacing = 0.0;
    bool pixelAspectOnly = false;
    // Columns x rows of the referenced images: the displayed area of the whole image.
    QSize imageSize;
    // Graphic layers in drawing order (first drawn first); objects may name layers not listed.
    QStringList layers;
    Shutter shutter;
    QList<GraphicObject> graphics;
    QList<TextObject> texts;
};

// ---- key object selections ----

struct KeyObjectSelection {
    ObjectHeader header;
    // A title of CID 7010 ("113000", "DCM", "Of Interest" by default).
    Code title;
    // The first Document Title Modifier read (why a rejection list rejects, for one); not written.
    Code titleModifier;
    QString description;
    QList<ImageRef> images;
};

} // namespace dicom::reading
