/*
 * Turns measured regions (calcium lesions, hematoma blood, stones, contoured structures, lesion
 * ellipsoids) into binary segmentations on the grid of their source images. Each builder starts
 * with emptySegmentation, gets segment indices from addFamily, sets voxels, and has hasVoxels
 * refuse an empty result. The work is done in a local Segmentation moved into *seg as the last
 * step, so a failed call leaves the caller's object as it was. Regions found on images reach their
 * plane through planeOf, while lesion ellipsoids are tested against the planes directly. Segment
 * indices hold until dropEmptySegments renumbers, so that call has to follow the filling.
 */
#include "analysis/RegionSegments.h"

#include "analysis/HematomaVolume.h"
#include "analysis/StoneMeasures.h"
#include "dicom/DicomFile.h"

#include <QHash>
#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace analysis::regionsegments {

namespace dseg = dicom::seg;

// The three strings of a code are its value, its coding scheme and its meaning, in that order;
// swapping two still compiles.
Code morphologicallyAbnormalStructure()
{
    return {QStringLiteral("49755003"), QStringLiteral("SCT"), QStringLiteral("Morphologically Abnormal Structure")};
}
Code anatomicalStructure()
{
    return {QStringLiteral("123037004"), QStringLiteral("SCT"), QStringLiteral("Anatomical Structure")};
}
Code mass() { return {QStringLiteral("4147007"), QStringLiteral("SCT"), QStringLiteral("Mass")}; }
Code hemorrhage() { return {QStringLiteral("50960005"), QStringLiteral("SCT"), QStringLiteral("Hemorrhage")}; }
Code enhancingLesion() { return {QStringLiteral("C113842"), QStringLiteral("NCIt"), QStringLiteral("Enhancing Lesion")}; }
Code nonEnhancingLesion()
{
    return {QStringLiteral("C81175"), QStringLiteral("NCIt"), QStringLiteral("Non-Enhancing Lesion")};
}
Code leftVentricle() { return {QStringLiteral("87878005"), QStringLiteral("SCT"), QStringLiteral("Left Ventricle")}; }
Code rightVentricle() { return {QStringLiteral("53085002"), QStringLiteral("SCT"), QStringLiteral("Right ventricle")}; }
Code muscle() { return {QStringLiteral("71616004"), QStringLiteral("SCT"), QStringLiteral("Muscle")}; }

namespace {

// Returns false in every case, so a caller can set the text and leave in one statement; a null
// error is accepted and the text is then lost.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Last gate of the builders: regions can exist and still set nothing, for instance when they lie
// outside the image or between voxel centres.
bool hasVoxels(const Segmentation& seg, QString* error)
{
    if (seg.hasAnyVoxel())
        return true;
    return fail(error, QStringLiteral("в областях нет ни одного пикселя"));
}

} // namespace

// The outputs are written only on success; a size of zero or less counts as unreadable, since bit
// positions are computed from it.
bool imageSize(const db::InstanceRow& row, int* columns, int* rows)
{
    const std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(row.filePath);
    if (!summary || summary->columns <= 0 || summary->rows <= 0)
        return false;
    *columns = summary->columns;
    *rows = summary->rows;
    return true;
}

// One size serves the whole grid, so only the first file is opened for it. When the grid itself
// cannot be built, the error text is left to gridOfImages.
bool emptySegmentation(const QList<db::InstanceRow>& rows, Segmentation* seg, QString* error)
{
    if (rows.isEmpty())
        return fail(error, QStringLiteral("нет изображений"));
    int columns = 0, imageRows = 0;
    if (!imageSize(rows.first(), &columns, &imageRows))
        return fail(error, QStringLiteral("не удалось прочитать изображение %1").arg(rows.first().filePath));
    Segmentation out;
    out.type = Segmentation::Type::Binary;
    if (!dseg::gridOfImages(rows, columns, imageRows, &out.grid, error))
        return false;
    *seg = std::move(out);
    return true;
}

// The planes are sorted along the normal, so a position in rows is not a plane index. The frame is
// compared too because the frames of a multi-frame file share one path. The -1 for no match can be
// passed on as it is: addPixels, addRuns and addMask ignore a negative plane.
int planeOf(const Segmentation& seg, const db::InstanceRow& row)
{
    const auto& planes = seg.grid.planes;
    for (size_t i = 0; i < planes.size(); ++i)
        if (planes[i].sourcePath == row.filePath && planes[i].sourceFrameIndex == row.frameIndex)
            return int(i);
    return -1;
}

// The number is the index plus 1: with two segments present the new one gets number 3. An invalid
// colour is replaced by the default for that number.
int addFamily(Segmentation& seg, const Family& family, const QString& algorithmName)
{
    dseg::Segment s;
    s.number = int(seg.segments.size()) + 1;
    s.label = family.label;
    s.category = family.category;
    s.type = family.type;
    s.colour = family.colour.isValid() ? family.colour : dseg::defaultSegmentColour(s.number);
    s.algorithmType = QStringLiteral("SEMIAUTOMATIC");
    s.algorithmName = algorithmName;
    return seg.addSegment(s);
}

void addPixels(Segmentation& seg, int segment, int plane, const QList<QPoint>& pixels)
{
    const int w = seg.grid.columns, h = seg.grid.rows;
    if (plane < 0 || pixels.isEmpty())
        return;
    dseg::PlaneMask& mask = seg.editableMask(segment, plane);
    // Without the column check a point past the right edge would land in the next row: at w = 512,
    // (512, 0) gives bit 512, which is pixel (0, 1).
    for (const QPoint& p : pixels)
        if (p.x() >= 0 && p.y() >= 0 && p.x() < w && p.y() < h)
            mask.setBit(p.y() * w + p.x());
}

void addRuns(Segmentation& seg, int segment, int plane, const std::vector<LesionRun>& runs)
{
    const int w = seg.grid.columns, h = seg.grid.rows;
    if (plane < 0 || runs.empty())
        return;
    dseg::PlaneMask& mask = seg.editableMask(segment, plane);
    for (const LesionRun& r : runs) {
        if (r.y < 0 || r.y >= h)
            continue;
        // Both ends of a run are included. Clamping keeps the part inside the image: a run from -3
        // to 2 sets columns 0, 1 and 2.
        for (int x = std::max(r.x0, 0); x <= std::min(r.x1, w - 1); ++x)
            mask.setBit(r.y * w + x);
    }
}

void addMask(Segmentation& seg, int segment, int plane, const render::PixelMask& mask)
{
    const int w = seg.grid.columns, h = seg.grid.rows;
    if (plane < 0 || mask.isEmpty())
        return;
    dseg::PlaneMask& out = seg.editableMask(segment, plane);
    // The mask may differ in size from the grid, so the loops stop at the smaller of the two and
    // each side uses its own width. Pixel (10, 2) of a mask 600 wide is read at 1210 and written
    // at 1034 on a grid 512 wide.
    for (int y = std::max(mask.y0, 0); y <= std::min(mask.y1, std::min(h, mask.height) - 1); ++y)
        for (int x = std::max(mask.x0, 0); x <= std::min(mask.x1, std::min(w, mask.width) - 1); ++x)
            if (mask.bits[size_t(y) * size_t(mask.width) + size_t(x)])
                out.setBit(y * w + x);
}

// An index out of range counts as 0, and so does a plane whose mask pointer is null.
int voxelCount(const Segmentation& seg, int segment)
{
    if (segment < 0 || size_t(segment) >= seg.masks.size())
        return 0;
    double n = 0.0;
    for (const dseg::PlaneMaskPtr& m : seg.masks[size_t(segment)])
        if (m)
            n += m->filled();
    return int(std::lround(n));
}

// Segments and masks are parallel lists, so both are rebuilt in the same pass. With 1, 2, 3 and
// the second empty, the third becomes number 2 but keeps the colour it was given as number 3.
// Indices obtained from addFamily before this call may then point to another segment.
void dropEmptySegments(Segmentation& seg)
{
    QList<dseg::Segment> segments;
    std::vector<std::vector<dseg::PlaneMaskPtr>> masks;
    for (int i = 0; i < seg.segments.size(); ++i) {
        if (voxelCount(seg, i) == 0)
            continue;
        dseg::Segment s = seg.segments[i];
        s.number = int(segments.size()) + 1;
        segments.append(s);
        masks.push_back(seg.masks[size_t(i)]);
    }
    seg.segments = segments;
    seg.masks = std::move(masks);
}

bool calciumSegmentation(const QList<db::InstanceRow>& rows, const QList<CalciumSlice>& slices,
                         const QList<Family>& arteries, Segmentation* seg, QString* error)
{
    Segmentation out;
    if (!emptySegmentation(rows, &out, error))
        return false;
    QHash<QString, int> segmentOf;
    // A key given twice maps to the later family; the earlier one receives no lesions and is
    // dropped as empty at the end.
    for (const Family& f : arteries)
        segmentOf.insert(f.key, addFamily(out, f, QStringLiteral("Agatston")));
    for (const CalciumSlice& slice : slices) {
        // sliceIndex counts in rows, so rows must be the list, in the order, that the pass ran on.
        if (slice.sliceIndex < 0 || slice.sliceIndex >= rows.size())
            continue;
        const int plane = planeOf(out, rows[slice.sliceIndex]);
        for (const CoronaryLesion& lesion : slice.lesions) {
            const auto it = segmentOf.constFind(lesion.tag);
            if (it == segmentOf.constEnd())
                continue;
            // Runs take precedence; the pixel list is used only for a lesion that carries none.
            if (!lesion.runs.empty())
                addRuns(out, *it, plane, lesion.runs);
            else
                addPixels(out, *it, plane, lesion.pixels);
        }
    }
    dropEmptySegments(out);
    if (!hasVoxels(out, error))
        return false;
    *seg = std::move(out);
    return true;
}

bool hematomaSegmentation(const QList<db::InstanceRow>& rows, const RegionSnapshot& outlines, bool borrow,
                          double boundA, double boundB, const Family& blood, Segmentation* seg, QString* error)
{
    Segmentation out;
    if (!emptySegmentation(rows, &out, error))
        return false;
    const int segment = addFamily(out, blood, QStringLiteral("Объём гематомы"));
    // The same i selects the image and its outlines, so rows must keep the slice order the
    // outlines were drawn in. A single segment needs no dropEmptySegments: if it is empty,
    // hasVoxels fails the whole call.
    for (int i = 0; i < rows.size(); ++i) {
        const SliceRegions& regions = regionsForSlice(outlines, i, borrow);
        if (regions.isEmpty())
            continue;
        const SliceBlood b = bloodOnSlice(rows[i], i, regions, boundA, boundB);
        addPixels(out, segment, planeOf(out, rows[i]), b.pixels);
    }
    if (!hasVoxels(out, error))
        return false;
    *seg = std::move(out);
    return true;
}

bool stoneSegmentation(const QList<db::InstanceRow>& rows, const QList<RegionSnapshot>& outlines,
                       const QList<Family>& stones, double threshold, Segmentation* seg, QString* error)
{
    Segmentation out;
    if (!emptySegmentation(rows, &out, error))
        return false;
    // Outlines and families are paired by index; entries past the end of the shorter list are
    // ignored.
    const int count = int(std::min(outlines.size(), stones.size()));
    QList<int> segments;
    for (int t = 0; t < count; ++t)
        segments.append(addFamily(out, stones[t], QStringLiteral("Анализ конкрементов")));
    render::RawPixelSampler sampler;
    for (int i = 0; i < rows.size(); ++i) {
        // The image is loaded at the first stone with outlines on this slice and then shared by
        // the others, so slices without outlines are never read from disk.
        bool loaded = false;
        for (int t = 0; t < count; ++t) {
            const SliceRegions& regions = regionsForSlice(outlines[t], i, true);
            if (regions.isEmpty())
                continue;
            if (!loaded && !sampler.load(rows[i].filePath, rows[i].frameIndex))
                break; // an unreadable slice holds no stone, as in the window's pass
            loaded = true;
            const StoneSlice s = stoneOnSlice(sampler, i, regions, threshold, rows[i].pixelSpacingX, rows[i].pixelSpacingY);
            addPixels(out, segments[t], planeOf(out, rows[i]), s.pixels);
        }
    }
    dropEmptySegments(out);
    if (!hasVoxels(out, error))
        return false;
    *seg = std::move(out);
    return true;
}

bool outlinedSegmentation(const QList<db::InstanceRow>& gridRows, const QList<OutlinedFamily>& families,
                          Segmentation* seg, QString* error)
{
    Segmentation out;
    if (!emptySegmentation(gridRows, &out, error))
        return false;
    // Both buffers are reused for all images and must be reset for each, or pixels of the previous
    // contour would leak into the next plane.
    render::PixelMask inside, outside;
    for (const OutlinedFamily& family : families) {
        const int segment = addFamily(out, family.family, QStringLiteral("Кардио-МРТ"));
        for (const OutlinedImage& image : family.images) {
            inside.reset(out.grid.columns, out.grid.rows);
            outside.reset(out.grid.columns, out.grid.rows);
            for (const SearchRegion& r : image.inside)
                addRegion(inside, r);
            for (const SearchRegion& r : image.outside)
                addRegion(outside, r);
            if (inside.isEmpty())
                continue;
            // Cutting outside from inside leaves, for two nested contours, the ring between them.
            // Only bits are cleared and the bounds of inside stay as they were, which is enough
            // because addMask tests every bit within them.
            if (!outside.isEmpty())
                for (int y = inside.y0; y <= inside.y1; ++y)
                    for (int x = inside.x0; x <= inside.x1; ++x)
                        if (outside.contains(x, y))
                            inside.bits[size_t(y) * size_t(inside.width) + size_t(x)] = 0;
            addMask(out, segment, planeOf(out, image.row), inside);
        }
    }
    dropEmptySegments(out);
    if (!hasVoxels(out, error))
        return false;
    *seg = std::move(out);
    return true;
}

namespace {

// The lesion's ellipsoid: centre, three orthonormal axes and their radii.
struct Ellipsoid {
    QVector3D centre;
    // Unit vectors in patient space, axis[i] belonging to radius[i].
    QVector3D axis[3];
    // Half dimensions in millimetres, largest first: fillEllipsoid takes radius[0] as the reach of
    // the whole body.
    double radius[3] = {0.0, 0.0, 0.0};
};

// Expects a unit vector. The trial axis must not be nearly parallel to v, or the cross product
// would vanish: for v = (1, 0, 0) the trial is (0, 1, 0) and the result (0, 0, 1).
QVector3D anyPerpendicular(const QVector3D& v)
{
    const QVector3D trial = std::abs(v.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
    return QVector3D::crossProduct(v, trial).normalized();
}

bool ellipsoidOf(const MsLesion& lesion, Ellipsoid* e)
{
    QList<MsLesionAxis> axes = lesion.axes;
    // Longest first, to match the order of dimensionsMm; the stable sort lets the line listed
    // first win among equal lengths. The directions of a third and further lines are not used,
    // only their lengths through the dimensions.
    std::stable_sort(axes.begin(), axes.end(),
                     [](const MsLesionAxis& a, const MsLesionAxis& b) { return a.length() > b.length(); });
    // Written as a negated comparison so that a NaN length is refused along with zero.
    if (axes.isEmpty() || !(axes.first().length() > 0.0f))
        return false;
    const std::array<double, 3> dims = lesion.dimensionsMm();
    e->centre = lesion.center();
    e->axis[0] = (axes[0].b - axes[0].a).normalized();
    QVector3D second;
    if (axes.size() > 1) {
        const QVector3D d = axes[1].b - axes[1].a;
        // Removes the part along the first axis, since measured lines are rarely perpendicular.
        // With axis[0] = (1, 0, 0), d = (3, 4, 0) leaves (0, 4, 0); the radius still comes from
        // the full length 5, so it is 2.5 and not 2.
        second = d - QVector3D::dotProduct(d, e->axis[0]) * e->axis[0];
    }
    // A lesion with one line, or a second line parallel to the first, leaves no usable direction,
    // so any perpendicular is taken. A single 10 mm line gives a sphere of radius 5, where the
    // choice does not matter.
    e->axis[1] = second.length() > 1e-4f ? second.normalized() : anyPerpendicular(e->axis[0]);
    e->axis[2] = QVector3D::crossProduct(e->axis[0], e->axis[1]).normalized();
    for (int i = 0; i < 3; ++i)
        e->radius[i] = dims[size_t(i)] / 2.0;
    return e->radius[0] > 0.0 && e->radius[1] > 0.0 && e->radius[2] > 0.0;
}

void fillEllipsoid(Segmentation& seg, int segment, const Ellipsoid& e)
{
    const dseg::Grid& g = seg.grid;
    // Moving along rowDir raises the column index, so it pairs with columnSpacing, and colDir
    // pairs with rowSpacing.
    const QVector3D rowDir(float(g.rowDirection[0]), float(g.rowDirection[1]), float(g.rowDirection[2]));
    const QVector3D colDir(float(g.columnDirection[0]), float(g.columnDirection[1]), float(g.columnDirection[2]));
    const double reach = e.radius[0];
    for (size_t k = 0; k < g.planes.size(); ++k) {
        const QVector3D origin(float(g.planes[k].position[0]), float(g.planes[k].position[1]),
                               float(g.planes[k].position[2]));
        const QVector3D rel = e.centre - origin;
        // The ellipsoid lies within its longest radius of the centre: only that part of the plane.
        const double u = QVector3D::dotProduct(rel, rowDir), v = QVector3D::dotProduct(rel, colDir);
        // Distance of the centre from the plane along its normal; a plane farther away than the
        // reach cannot cut the ellipsoid.
        const double off = QVector3D::dotProduct(rel, QVector3D::crossProduct(rowDir, colDir));
        if (std::abs(off) > reach)
            continue;
        // Floor and ceil widen the window so that rounding loses no candidate; the exact test
        // follows. With u = 50, reach 5 and spacing 0.5 the columns are 90 to 110.
        const int c0 = std::max(0, int(std::floor((u - reach) / g.columnSpacing)));
        const int c1 = std::min(g.columns - 1, int(std::ceil((u + reach) / g.columnSpacing)));
        const int r0 = std::max(0, int(std::floor((v - reach) / g.rowSpacing)));
        const int r1 = std::min(g.rows - 1, int(std::ceil((v + reach) / g.rowSpacing)));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const QVector3D p = origin + float(c * g.columnSpacing) * rowDir + float(r * g.rowSpacing) * colDir;
                const QVector3D d = p - e.centre;
                double sum = 0.0;
                for (int i = 0; i < 3; ++i) {
                    // Offset along each axis in units of its radius; the squares add up to at most
                    // 1 inside. With radii 5, 3, 3 an offset of 3 and 2 along the first two gives
                    // 0.36 + 0.44 = 0.80, inside, while 4 and 2 gives 1.08, outside.
                    const double t = QVector3D::dotProduct(d, e.axis[i]) / e.radius[i];
                    sum += t * t;
                }
                // The mask is requested only for a voxel that is inside, so planes the ellipsoid
                // misses are not touched. A lesion small enough to fall between voxel centres sets
                // nothing.
                if (sum <= 1.0)
                    seg.editableMask(segment, int(k)).setBit(r * g.columns + c);
            }
    }
}

} // namespace

bool msLesionSegmentation(const QList<db::InstanceRow>& rows, const QList<MsLesion>& lesions, Segmentation* seg,
                          QString* error)
{
    Segmentation out;
    if (!emptySegmentation(rows, &out, error))
        return false;
    const int enhancing = addFamily(out,
                                    {QStringLiteral("enhancing"), QStringLiteral("Очаги РС, накапливающие контраст"),
                                     morphologicallyAbnormalStructure(), enhancingLesion(), QColor(255, 120, 0)},
                                    QStringLiteral("Очаги РС"));
    const int plain = addFamily(out,
                                {QStringLiteral("non-enhancing"), QStringLiteral("Очаги РС без накопления контраста"),
                                 morphologicallyAbnormalStructure(), nonEnhancingLesion(), QColor(255, 230, 0)},
                                QStringLiteral("Очаги РС"));
    // Where an enhancing and a non-enhancing lesion overlap, the voxel is set in both segments, as
    // each has its own masks. A lesion without a usable ellipsoid is skipped without failing the
    // rest.
    for (const MsLesion& lesion : lesions) {
        Ellipsoid e;
        if (ellipsoidOf(lesion, &e))
            fillEllipsoid(out, lesion.enhancing ? enhancing : plain, e);
    }
    dropEmptySegments(out);
    if (!hasVoxels(out, error))
        return false;
    *seg = std::move(out);
    return true;
}

// Scores each candidate by how many axis ends lie on its planes; without lesions there is nothing
// to count and the result is -1.
int msLesionSeries(const QList<QList<db::InstanceRow>>& candidates, const QList<MsLesion>& lesions)
{
    QList<QVector3D> ends;
    for (const MsLesion& lesion : lesions)
        for (const MsLesionAxis& axis : lesion.axes)
            ends << axis.a << axis.b;
    int best = -1, bestCount = 0;
    for (int s = 0; s < candidates.size(); ++s) {
        int count = 0;
        for (const QVector3D& p : ends) {
            for (const db::InstanceRow& row : candidates[s]) {
                if (!row.hasSpatialInfo)
                    continue;
                const QVector3D r(float(row.orientationRowX), float(row.orientationRowY), float(row.orientationRowZ));
                const QVector3D c(float(row.orientationColX), float(row.orientationColY), float(row.orientationColZ));
                const QVector3D origin(float(row.imagePositionX), float(row.imagePositionY), float(row.imagePositionZ));
                // Distance to the unbounded plane of the slice: whether the end falls within the
                // image's edges is not checked.
                if (std::abs(QVector3D::dotProduct(p - origin, QVector3D::crossProduct(r, c))) < 0.1f) {
                    ++count;
                    // One matching slice is enough; going on could count the same end twice where
                    // slices share a position.
                    break;
                }
            }
        }
        // Requiring count > 0 on a tie also protects candidates[best]: an equal positive count
        // means best is already set, whereas 0 equal to 0 would index with -1. If the slice counts
        // are equal too, the earlier candidate stays.
        if (count > bestCount || (count == bestCount && count > 0 && candidates[s].size() > candidates[best].size())) {
            best = s;
            bestCount = count;
        }
    }
    return best;
}

} // namespace analysis::regionsegments
