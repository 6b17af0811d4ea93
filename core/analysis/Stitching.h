#pragma once
// Joining radiographs taken one below another into one tall grey-scale image: the overlap search
// of a neighbouring pair, the composition with a linear fade across each overlap, and the
// one-image Secondary Capture dataset that stores the result in the study. All pure functions.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class DcmDataset;
class DcmFileFormat;

namespace stitch {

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
    QImage upper_, lower_;
    std::vector<uint64_t> upperSum_, upperSquares_, lowerSum_, lowerSquares_; // (width + 1) per row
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

// A Grayscale8 image of pixels ownX x ownY mm resampled to pixels refX x refY mm, each axis on its
// own, so that every segment of the long image shares the first one's grid. Unchanged when an
// axis has no spacing or both differ by 1 % or less.
QImage toReferenceSpacing(const QImage& gray, double ownX, double ownY, double refX, double refY);

// Largest side a stored stitched image may have.
constexpr int kMaxStitchedSide = 65535;

struct StitchedSeriesInput {
    QImage composite;           // Grayscale8
    double pixelSpacingX = 0.0; // mm between columns; 0 when unknown
    double pixelSpacingY = 0.0; // mm between rows
    // The spacings are the sources' Imager Pixel Spacing (at the detector, not the patient): the
    // file says so by storing them as such.
    bool detectorPlane = false;
    QDateTime now; // series date and time
};

struct StitchedSeriesResult {
    std::unique_ptr<DcmFileFormat> file; // null on failure
    QString sopInstanceUid;
    QString error;
};

// The Secondary Capture file holding the composite, with the patient and study attributes of
// source (the topmost image's dataset). Fails on a null or oversized composite.
StitchedSeriesResult buildStitchedSeries(DcmDataset& source, const StitchedSeriesInput& input);

} // namespace stitch
