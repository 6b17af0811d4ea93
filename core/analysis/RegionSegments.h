#pragma once
// The analysis windows' regions as a segmentation on the grid of their source images: one segment
// per region family (an artery's calcium, a stone, the blood of a hematoma, a ventricle in one
// phase, enhancing or non-enhancing lesions), each pixel of a region set on the plane of the image
// it was found on. The builders that read pixel values load the images themselves: they run off
// the GUI thread.

#include "analysis/CalciumScoring.h"
#include "analysis/LesionRegions.h"
#include "analysis/MsLesions.h"
#include "db/InstanceRow.h"
#include "dicom/Segmentation.h"

#include <QColor>
#include <QList>
#include <QString>

#include <vector>

namespace analysis::regionsegments {

using dicom::reading::Code;
using dicom::seg::Segmentation;

// ---- codes (every type below is in CID 7151, every category in CID 7150) ----
Code morphologicallyAbnormalStructure(); // 49755003 SCT
Code anatomicalStructure();              // 123037004 SCT
Code mass();                             // 4147007 SCT
Code hemorrhage();                       // 50960005 SCT
Code enhancingLesion();                  // C113842 NCIt
Code nonEnhancingLesion();               // C81175 NCIt
Code leftVentricle();                    // 87878005 SCT
Code rightVentricle();                   // 53085002 SCT
Code muscle();                           // 71616004 SCT

// What a family's segment is called and how it is coded and shown.
struct Family {
    QString key{};   // the window's tag of the family's regions
    QString label{}; // the segment label
    Code category{};
    Code type{};
    QColor colour{};
};

// ---- the grid and its pixels ----
// Columns and rows of a row's image (read from its file); false when it cannot be read.
bool imageSize(const db::InstanceRow& row, int* columns, int* rows);
// A segmentation without segments on the grid of rows (each row one plane, sorted along the
// normal); the image size is read from the first row's file.
bool emptySegmentation(const QList<db::InstanceRow>& rows, Segmentation* seg, QString* error);
// The plane made from row's image (matched on file and frame, not on the list's order); -1 when none.
int planeOf(const Segmentation& seg, const db::InstanceRow& row);
// A segment for the family; returns its index.
int addFamily(Segmentation& seg, const Family& family, const QString& algorithmName);
// Pixels (x = column, y = row) set on a plane; those outside the image are skipped.
void addPixels(Segmentation& seg, int segment, int plane, const QList<QPoint>& pixels);
void addRuns(Segmentation& seg, int segment, int plane, const std::vector<LesionRun>& runs);
void addMask(Segmentation& seg, int segment, int plane, const render::PixelMask& mask);
// Voxels set in a segment over all planes.
int voxelCount(const Segmentation& seg, int segment);
// Segments without a voxel are dropped and the rest numbered 1, 2 … again.
void dropEmptySegments(Segmentation& seg);

// ---- the windows' regions ----
// Calcium of a pass (its lesions carry their runs): one segment per artery family with lesions,
// in the families' order; lesions of a tag no family names are left out.
bool calciumSegmentation(const QList<db::InstanceRow>& rows, const QList<CalciumSlice>& slices,
                         const QList<Family>& arteries, Segmentation* seg, QString* error);
// The blood in the outlines of each slice (borrowing as the window does), one segment.
bool hematomaSegmentation(const QList<db::InstanceRow>& rows, const RegionSnapshot& outlines, bool borrow,
                          double boundA, double boundB, const Family& blood, Segmentation* seg, QString* error);
// Each stone's pixels at or above the threshold in its outlines (borrowing between outlined
// slices), one segment per stone: outlines[i] belongs to stones[i].
bool stoneSegmentation(const QList<db::InstanceRow>& rows, const QList<RegionSnapshot>& outlines,
                       const QList<Family>& stones, double threshold, Segmentation* seg, QString* error);

// A contoured structure on one image: the pixels inside any of `inside` (at pixel centres; an
// ellipse by the regions' rule) and inside none of `outside`.
struct OutlinedImage {
    db::InstanceRow row{};
    SliceRegions inside{};
    SliceRegions outside{};
};
struct OutlinedFamily {
    Family family{};
    QList<OutlinedImage> images{};
};
// The grid holds one plane per row of gridRows (images of different phases may share a
// position); each family's images are filled on the planes of their rows.
bool outlinedSegmentation(const QList<db::InstanceRow>& gridRows, const QList<OutlinedFamily>& families,
                          Segmentation* seg, QString* error);

// Each lesion as the ellipsoid of its measured axes (the longest along its own line, the next in
// the plane of the first two, the third across both; radii half the lesion's dimensions), filled
// at voxel centres on the grid of rows: one segment for enhancing, one for non-enhancing lesions.
bool msLesionSegmentation(const QList<db::InstanceRow>& rows, const QList<MsLesion>& lesions, Segmentation* seg,
                          QString* error);

// The series the lesions were measured on: of the candidates (each a series' rows), the one on
// whose slice planes most axis ends lie (within 0.1 mm), the one of more slices on a tie; -1 when
// no axis end lies on any.
int msLesionSeries(const QList<QList<db::InstanceRow>>& candidates, const QList<MsLesion>& lesions);

} // namespace analysis::regionsegments
