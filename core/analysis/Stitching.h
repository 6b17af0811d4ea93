#pragma once
// Joining radiographs taken one below another into one tall grey-scale image: the overlap search
// of a neighbouring pair, the composition with a linear fade across each overlap, and the
// one-image Secondary Capture file that stores the result in the study. All pure functions but
// saveStitchedSeries, which reads the sources and writes the file.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace analysis::stitch {

// Correlation of the upper image's bottom strip of overlapRows rows with the lower image's top
// strip, the lower image shifted so that its column c lies under upper column c + shift; every
// columnStep-th column. -2 when the strips cannot be compared (too little horizontal overlap,
// too few samples, a practically uniform strip). Images are Grayscale8.
double overlapScore(const QImage& upper, const QImage& lower, int overlapRows, int shift, int columnStep);

// overlapScore with column step 1 for many candidates of one pair: the row sums and sums of
// squares come from prefix sums built once, so a candidate sums only the products per column.
// Scores are bit for bit those of overlapScore.
class StripScorer {
public:
    StripScorer(const QImage& upper, const QImage& lower); // both Grayscale8
    double score(int overlapRows, int shift) const;

private:
    QImage m_upper, m_lower;
    std::vector<uint64_t> m_upperSum, m_upperSquares, m_lowerSum, m_lowerSquares; // (width + 1) per row
};

// Placement of lower relative to upper: x = side shift, y = rows from upper's top to lower's top.
// (0, upper height) when no confident match is found.
QPoint findOverlap(const QImage& upper, const QImage& lower);

// The stitched image of images placed one below another; offsets[j] places image j + 1 relative
// to image j (offsets has images.size() - 1 entries). Null images occupy nothing and count with
// height 0. Null result when nothing is covered.
QImage composeStitched(const QList<QImage>& images, const QList<QPoint>& offsets);

// A Grayscale8 image shrunk to targetWidth columns (height in proportion, at least 1) by averaging
// the source pixels under each output pixel; returned as it is when not wider. For previews: a
// tall composite shrinks in one pass over its pixels.
QImage shrinkToWidth(const QImage& gray, int targetWidth);

// Largest ratio, either way, of a segment's pixel size to the first segment's that is accepted.
// Segments of one long radiograph come from one detector or its like (pixels of 0.1 to 0.4 mm), so
// a larger ratio is a wrong Pixel Spacing, and scaling by it would multiply the segment's memory
// by the ratio's square (a ratio of 40 turned a radiograph into gigabytes).
constexpr double kMaxSpacingRatio = 4.0;

// False when, on an axis where both spacings are known, own / ref lies outside
// [1 / kMaxSpacingRatio, kMaxSpacingRatio].
bool plausibleSpacingRatio(double ownX, double ownY, double refX, double refY);

// A Grayscale8 image of pixels ownX x ownY mm resampled to pixels refX x refY mm, each axis on its
// own, so that every segment of the long image shares the first one's grid. Unchanged when an
// axis has no spacing or both differ by 1 % or less; a null image when the ratio is implausible.
QImage toReferenceSpacing(const QImage& gray, double ownX, double ownY, double refX, double refY);

// Largest side a stored stitched image may have.
constexpr int kMaxStitchedSide = 65535;

// Modality values (stored value × Rescale Slope + Rescale Intercept) of one image, row-major;
// NaN where nothing was drawn.
struct ValuePlane {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    bool isNull() const { return width <= 0 || height <= 0 || values.size() != size_t(width) * size_t(height); }
};

// plane brought to width × height (bilinear between pixel centres), so that its pixels lie where
// those of the prepared 8-bit image of the same source do. Unchanged when the size is the same.
ValuePlane resampled(const ValuePlane& plane, int width, int height);

// The stitched values of planes placed as composeStitched places images (same offsets, same
// fade across each overlap, without rounding); uncovered pixels are NaN.
ValuePlane composeStitchedValues(const QList<ValuePlane>& planes, const QList<QPoint>& offsets);

// How the topmost source stores its values; defaults are those of a file without the elements.
struct SourceScale {
    double slope = 1.0;
    double intercept = 0.0;
    int bitsStored = 16;
    bool signedPixels = false;
};

// Stitched values as stored words: the source's rescale and representation where every value
// fits (the values come back exactly), else an intercept and slope that cover the range.
// Uncovered pixels take fill, a value that shows black.
struct EncodedValues {
    std::vector<uint16_t> words; // two's complement when signedPixels
    double slope = 1.0;
    double intercept = 0.0;
    int bitsStored = 16;
    bool signedPixels = false;
};
EncodedValues encodeValues(const ValuePlane& plane, const SourceScale& scale, double fill);

struct StitchedSeriesInput {
    QImage composite;           // Grayscale8: what the window shows
    double pixelSpacingX = 0.0; // mm between columns; 0 when unknown
    double pixelSpacingY = 0.0; // mm between rows
    // The spacings are the sources' Imager Pixel Spacing (at the detector, not the patient): the
    // file says so by storing them as such.
    bool detectorPlane = false;
    QDateTime now; // series date and time
    // The sources' own values, stitched as the composite is. When set, they are stored at 16 bits
    // with the source's rescale, and the shown window (modality units) makes the file look as the
    // composite does while it can still be windowed anew; else the composite is stored at 8 bits.
    ValuePlane values;
    double windowCenter = 0.0;
    double windowWidth = 0.0; // 0: the window spans the stored values
};

// One source of the long image: its file and frame, and the size of its prepared 8-bit image
// (its pixels on the first source's grid; empty when it could not be read).
struct StitchedSource {
    QString filePath;
    int frameIndex = 0;
    QSize preparedSize;
};

struct StitchedSeriesRequest {
    QList<StitchedSource> sources; // top to bottom; the topmost gives the patient and the study
    QList<QPoint> offsets;         // as composeStitched takes them
    StitchedSeriesInput input;     // its values are read from the sources here
    QString folder;                // the file is named after its SOP Instance UID
};

struct SavedStitchedSeries {
    enum class Failure {
        None,
        SourceUnreadable, // error holds the topmost source's path
        NotBuilt,         // a null or oversized composite, a source without its study
        NotWritten,
    };
    Failure failure = Failure::None;
    QString path; // the written file
    QString sopInstanceUid;
    QString error;
};

// Reads the topmost source's data set and every source's own values, builds the Secondary Capture
// file of the stitched image with the patient and study attributes of the topmost source, and
// writes it into the folder. Reads and writes files: not for the GUI thread.
SavedStitchedSeries saveStitchedSeries(const StitchedSeriesRequest& request);

} // namespace analysis::stitch
