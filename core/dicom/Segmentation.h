#pragma once
// A segmentation of a study's images: segments (what was outlined, coded, with a colour) and their
// masks on a grid of parallel planes in patient space. DICOM Segmentations (binary and fractional)
// and RT Structure Sets (their closed planar contours filled on the grid of the images they
// outline) are read into it; the analysis windows' regions are written from it. Pure data and
// geometry: the toolkit stays in SegmentationFiles.cpp.

#include "dicom/InstanceRow.h"
#include "dicom/ReadingObjects.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace dicom::seg {

using reading::Code;
using reading::ImageRef;

struct Segment {
    // Segment Number: 1-based, unique within the object.
    int number = 0;
    QString label{};
    QString description{};
    // Segmented Property Category (CID 7150) and Type (CID 7151).
    Code category{};
    Code type{};
    // The display colour (the recommended CIELab value of a SEG, the ROI Display Color of a
    // structure set; a colour of the segment's number when the object gives none).
    QColor colour{};
    // MANUAL, SEMIAUTOMATIC or AUTOMATIC; the algorithm's name for the latter two.
    QString algorithmType{QStringLiteral("SEMIAUTOMATIC")};
    QString algorithmName{};
};

// One plane of the grid: the patient position of its top left pixel's centre (Image Position
// (Patient)) and the image it was cut from, when known.
struct GridPlane {
    double position[3] = {0.0, 0.0, 0.0};
    ImageRef source{};
    // The source image's file, when the plane was made from a stored image (the writer reads the
    // image's UIDs from it when `source` is empty).
    QString sourcePath{};
    int sourceFrameIndex = 0;
};

// Parallel planes of columns x rows pixels: pixel (c, r) of plane k lies at
// planes[k].position + c * columnSpacing * rowDirection + r * rowSpacing * columnDirection.
struct Grid {
    int columns = 0;
    int rows = 0;
    double rowDirection[3] = {1.0, 0.0, 0.0};    // along a row: the column index grows
    double columnDirection[3] = {0.0, 1.0, 0.0}; // down a column: the row index grows
    double rowSpacing = 1.0;                     // mm between rows (Pixel Spacing's first value)
    double columnSpacing = 1.0;                  // mm between columns (its second value)
    // mm between neighbouring planes (Spacing Between Slices); 0: taken from the planes' positions.
    double planeSpacing = 0.0;
    // Sorted by distance along the normal, ascending.
    std::vector<GridPlane> planes;
    QString frameOfReferenceUid{};

    bool isValid() const;
    // rowDirection x columnDirection.
    void normal(double out[3]) const;
    // Distance of a patient point along the normal.
    double distanceOf(const double point[3]) const;
    // The spacing used to match planes: planeSpacing, else the smallest gap between planes, else
    // 1 mm for a single plane.
    double effectivePlaneSpacing() const;
    // The plane lying within half a spacing of `distance` along the normal; -1 when none does.
    int planeAt(double distance) const;
    double voxelVolumeMm3() const;
};

// The grid of a series' images in the order given (one plane per row; rows are sorted along the
// normal). False with *error when the rows have no geometry, differ in size, orientation or
// spacing, or do not lie in parallel planes. Each plane remembers its row's file and frame.
bool gridOfImages(const QList<InstanceRow>& rows, int columns, int rowsPerImage, Grid* grid, QString* error);

// A segment's mask on one plane: columns x rows values, row by row.
struct PlaneMask {
    // Binary: one bit per pixel, least significant bit first (as DICOM packs them).
    // Fractional: one byte per pixel, the fraction scaled to 0..255.
    std::vector<uint8_t> data;
    bool fractional = false;
    // The pixel data's first byte stands for (a multiple of 8 for a binary mask). A mask read from
    // a file keeps only the span from its first to its last non-empty byte; the pixels outside
    // are 0. Masks made by binary() and bytes() cover the whole plane.
    int offset = 0;

    static PlaneMask binary(int pixelCount);
    static PlaneMask bytes(int pixelCount);
    // 0..255: 255 fully inside.
    uint8_t at(int index) const
    {
        const size_t i = size_t(ptrdiff_t(index) - offset); // before the span: out of range
        if (fractional)
            return i < data.size() ? data[i] : 0;
        return (i >> 3) < data.size() && ((data[i >> 3] >> (i & 7)) & 1) ? 255 : 0;
    }
    // On a mask covering the whole plane only.
    void setBit(int index) { data[size_t(index) >> 3] |= uint8_t(1u << (index & 7)); }
    bool isEmpty() const;
    // Sum of values / 255 (the number of pixels for a binary mask).
    double filled() const;
    // Drops the empty bytes before the first and after the last pixel inside.
    void trim();
    // A trimmed mask of a whole plane's bytes.
    static PlaneMask trimmed(const std::vector<uint8_t>& wholePlane, bool fractional);
    // The same mask over the whole plane of pixelCount pixels (offset 0).
    PlaneMask whole(int pixelCount) const;
    bool coversWhole(int pixelCount) const
    {
        return offset == 0 && data.size() >= (fractional ? size_t(pixelCount) : (size_t(pixelCount) + 7) / 8);
    }
};
using PlaneMaskPtr = std::shared_ptr<const PlaneMask>;

struct Segmentation {
    enum class Type { Binary, Fractional, Contours };
    Type type = Type::Binary;
    // PROBABILITY or OCCUPANCY for a fractional segmentation.
    QString fractionalType{};
    QString sopInstanceUid{};
    QString seriesInstanceUid{};
    QString studyInstanceUid{};
    QString seriesDescription{};
    QString contentLabel{};
    // The series of the images it was made on (the first one referenced), when named.
    QString referencedSeriesUid{};
    Grid grid;
    QList<Segment> segments;
    // masks[segment index][plane index]; null where the segment has nothing on the plane.
    std::vector<std::vector<PlaneMaskPtr>> masks;
    // What was not sound and left out (a frame without a plane, a segment number out of range …).
    QStringList problems;

    // Adds a segment with an empty mask on every plane; returns its index.
    int addSegment(const Segment& segment);
    // The segment's mask on a plane, made (empty, binary) when absent, for writing into.
    PlaneMask& editableMask(int segmentIndex, int planeIndex);
    // Millilitres: voxels inside times the voxel volume; a fractional OCCUPANCY sums the
    // fractions, a PROBABILITY counts the voxels of at least one half.
    double volumeMl(int segmentIndex) const;
    bool hasAnyVoxel() const;
};

// The default display colour of a segment number (a fixed, distinguishable palette).
QColor defaultSegmentColour(int number);

} // namespace dicom::seg
