#pragma once
// The one place tests make DICOM files. Everything is written with DCMTK in Explicit VR Little
// Endian, 16-bit grey pixels, so that geometry and pixel values are known exactly.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class DcmDataset;
class DcmItem;

namespace fixtures {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct SeriesPlan {
    // Patient and study
    QString patientName = QStringLiteral("TEST^PATIENT");
    QString patientId = QStringLiteral("P0001"); // empty: the element is left out
    QString birthDate = QStringLiteral("19700101");
    QString sex = QStringLiteral("M");
    QString studyUid;  // generated when empty
    QString seriesUid; // generated when empty
    QString frameOfReferenceUid; // generated when empty
    QString studyDate = QStringLiteral("20240115");
    QString studyTime = QStringLiteral("101500");
    QString studyDescription = QStringLiteral("Fixture study");
    QString seriesDescription = QStringLiteral("Fixture series");
    QString modality = QStringLiteral("CT");
    int seriesNumber = 1;
    int firstInstanceNumber = 1;

    // Geometry: slice k sits at origin + k * sliceSpacing * (rowDir x colDir), unless positions is set.
    // Pixels are anisotropic by default (0.7 mm between rows, 0.9 mm between columns, so Pixel
    // Spacing reads 0.7\0.9) and slices 1.25 mm apart: a swapped axis or spacing shows.
    int rows = 16;
    int columns = 16;
    int slices = 4;
    double rowSpacing = 0.7;    // mm between rows (first Pixel Spacing value)
    double columnSpacing = 0.9; // mm between columns
    double sliceThickness = 1.25;
    double sliceSpacing = 1.25;
    Vec3 origin;
    Vec3 rowDir{1.0, 0.0, 0.0};
    Vec3 colDir{0.0, 1.0, 0.0};
    QList<Vec3> positions;
    bool writeGeometry = true; // false: no position, orientation or spacing at all

    // Pixels: stored values, 16 bits allocated.
    bool signedPixels = true;
    int bitsStored = 16;
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    double windowCenter = 0.0; // both 0: no window elements
    double windowWidth = 0.0;
    std::function<int(int x, int y, int slice)> pixel; // default 0

    // Enhanced files (writeMultiFrame): where the rescale and the window go. Outside TopLevel the
    // top-level elements are left out.
    enum class ValuePlace { TopLevel, SharedGroups, PerFrameGroups };
    ValuePlace valuePlace = ValuePlace::TopLevel;
    // PerFrameGroups: (slope, intercept) of each frame; default the plan's rescale for all.
    std::function<std::pair<double, double>(int slice)> frameRescale;

    // Timing: seconds since midnight per slice (negative: no Acquisition Time).
    std::function<double(int slice)> acquisitionTime;

    // Last word on every file: add, change or remove elements.
    std::function<void(DcmDataset& ds, int slice)> customize;
};

struct WrittenSeries {
    QString studyUid;
    QString seriesUid;
    QStringList files; // slice order
};

// A fresh UID under the toolkit's root.
QString newUid();

// One file per slice, named "<prefix>NNNN.dcm" inside dir.
WrittenSeries writeSeries(const QString& dir, const SeriesPlan& plan, const QString& prefix = QStringLiteral("IM"));

// An enhanced multi-frame file holding every slice of plan as a frame. With perFramePositions the
// Per-frame Functional Groups carry each frame's Plane Position; the orientation and pixel
// measures go into the Shared Functional Groups (top-level elements are left out).
QString writeMultiFrame(const QString& path, const SeriesPlan& plan, bool perFramePositions);

// A single file from a one-slice plan; handy with customize for tag-level cases.
QString writeSingle(const QString& path, const SeriesPlan& plan);

// Where a file with non-square pixels gives their size.
enum class PixelShape {
    PixelSpacing,  // Pixel Spacing row \ column (a CT)
    ImagerSpacing, // Imager Pixel Spacing only (a radiograph)
    AspectRatio    // Pixel Aspect Ratio only: sizes in units of a column width
};
// One slice over a field of fieldSize x fieldSize (millimetres, or column widths for an aspect
// ratio) holding a disc of that field's third in radius, round in physical units: value inside,
// 0 outside, the window spanning 0 .. 1000. Pixels are rowSize tall and columnSize wide.
SeriesPlan discPlan(PixelShape shape, double rowSize, double columnSize, double fieldSize, int value = 1000);

// Windows-1251 bytes of a Cyrillic/ASCII text, for names stored in that code page.
QByteArray toCp1251(const QString& text);

// Puts raw bytes into a string element, bypassing any character-set conversion.
void putRawString(DcmDataset& ds, unsigned short group, unsigned short element, const QByteArray& bytes);

} // namespace fixtures

namespace fixtures {

// A CT radiation dose structured report (Modality "SR") whose Content Sequence nests depth levels
// of CONTAINER items; the innermost holds the NUM item "CT Dose Length Product Total"
// (DCM 113813) with totalDlp as its Numeric Value. An empty totalDlp leaves the NUM item out.
QString writeDoseReport(const QString& path, int depth, const QByteArray& totalDlp);

// Reading objects another tool left in the study of imagePath, each in a series of its own and
// all referring to that image: a Comprehensive 3D SR measurement report with one length
// (12.5 mm, "Lesion 1"), a grayscale presentation state (window 40/400, one text) and a key
// object selection ("Of Interest"). Written into dir as SR.dcm, PR.dcm and KO.dcm; the paths in
// that order, or an empty list when a file could not be written.
QStringList writeReadingObjects(const QString& dir, const QString& imagePath);

// Segmentation objects another tool left in the study of imagePath (an image of at least 9 x 7
// pixels), each in a series of its own: a binary segmentation of one frame on that image with one
// segment "Lesion" filling columns 2..5 of rows 1..3, and an RT structure set with one ROI
// "Square" (green): a closed contour through the pixel centres (2, 2), (8, 2), (8, 6), (2, 6) of
// the image. Written into dir as SEG.dcm and RTSTRUCT.dcm; the paths in that order, or an empty
// list when a file could not be written.
QStringList writeSegmentationObjects(const QString& dir, const QString& imagePath);

// A presentation state's references to one image of a series (`reference` fills the image's
// item), a 40/400 window and a "note" text: the state the fixture studies carry.
void putNoteState(DcmDataset& ds, const char* seriesUid, const std::function<void(DcmItem&)>& reference);

} // namespace fixtures
