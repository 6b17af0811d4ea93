#pragma once
// Segmentations as DICOM files: writing a binary Segmentation (SEG) of the analysis windows'
// regions, reading any tool's binary or fractional SEG, and reading an RT Structure Set's closed
// planar contours to fill them on a grid. Readers keep what is sound and name the rest in the
// result's problems; they fail (false, *error) only when nothing can be shown. Never a crash on a
// hostile file.

#include "dicom/ReadingObjects.h"
#include "dicom/Segmentation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace dicom::seg {

inline constexpr char kSegmentationClass[] = "1.2.840.10008.5.1.4.1.1.66.4";
inline constexpr char kRtStructureSetClass[] = "1.2.840.10008.5.1.4.1.1.481.3";

// A binary segmentation of `seg`'s segments: one frame per segment and plane where the segment
// has voxels, per-frame plane position and segment identification, shared orientation and pixel
// measures, a derivation image reference to each frame's source image; patient and study from
// object.studySourcePath. False when no segment has a voxel or the grid is not sound.
bool writeSegmentation(const Segmentation& seg, const reading::NewObject& object, const QString& path,
                       QString* error);

// Any tool's binary or fractional segmentation. Frames are placed by their plane positions (or,
// without one, not at all: named in problems); frames naming a segment the object does not
// describe are left out.
bool readSegmentation(const QString& path, Segmentation* seg, QString* error);

// ---- RT Structure Sets ----
struct RtContour {
    // x, y, z of each point in patient millimetres.
    std::vector<double> points;
    QString geometricType{}; // CLOSED_PLANAR, OPEN_PLANAR, POINT …
};

struct RtRoi {
    int number = 0;
    QString name{};
    QString interpretedType{}; // ORGAN, PTV, EXTERNAL …
    QColor colour{};
    QList<RtContour> contours;
};

struct RtStructureSet {
    QString sopInstanceUid{};
    QString seriesInstanceUid{};
    QString studyInstanceUid{};
    QString label{};
    QString frameOfReferenceUid{};
    // The image series the contours were drawn on, when the object names one.
    QString referencedSeriesUid{};
    QList<RtRoi> rois;
    QStringList problems;
};

bool readRtStructureSet(const QString& path, RtStructureSet* set, QString* error);

// The structure set's closed planar contours filled on `grid` (even-odd, so a contour inside
// another makes a hole), one segment per ROI that has any. Contours lying on no plane of the grid,
// open or single-point contours, and contours beyond the point limit are named in problems.
Segmentation rasterise(const RtStructureSet& set, const Grid& grid);

// A grid for contours no image series lies under: the contours' own planes, 1 mm pixels over
// their extent (at most 1024 x 1024). Invalid when no closed contour is planar.
Grid gridOfContours(const RtStructureSet& set);

} // namespace dicom::seg
