/*
 * Unrolls a volume along a smoothed centreline into a flat greyscale picture, and cuts flat square
 * sections through a point. A reformat is sized first from the control points alone, then the
 * curve is resampled at equal arc steps, given a lateral and a depth direction per sample, moved
 * into voxel coordinates and sampled by several threads. The resampled curve and its directions
 * travel in the result, so that a position along the curve can later be turned back into a plane
 * for a cross-section. Nothing is kept between calls. Unusable input gives a default result or
 * false, and pixels without data are black with value 0.
 */
#include "analysis/CurvedMprRenderer.h"

#include "analysis/VesselGeometry.h"
#include "render/FusionVolume.h"
#include "render/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace analysis {

using namespace vessel;

namespace {

constexpr int kDenseStepsPerSegment = 40;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxPixels = kCurvedMprMaxPixels;
// Guards a cross-section against an absurd size, as kMaxPixels does the reformat.
constexpr int kMaxCrossSectionSide = 8192;

// One entry per picture column in all four lists, at the same index. When buildFrames refuses a
// curve the lists stay empty while lengthMm is already set, so callers test the points and not the
// length.
struct CenterlineFrames {
    QList<Vec3> points;
    QList<Vec3> tangents;
    QList<Vec3> normals;
    QList<Vec3> binormals;
    double lengthMm = 0.0;
};

// Cardinal spline through the control points, 40 dense points per segment (41 on the last),
// handed to `take` in order.
template<class Take>
void forEachDensePoint(const QList<Vec3>& p, double tension, Take take)
{
    const int n = int(p.size());
    // Tension scales the slopes at the control points: 0 gives half the distance between the two
    // neighbours, 1 gives zero slopes and so straight segments.
    const double c = (1.0 - tension) * 0.5;
    for (int h = 0; h + 1 < n; ++h) {
        // The index clamps make an end point its own missing neighbour. For points at 0, 10 and 20
        // with tension 0, the first segment gets m0 = (10 - 0) * 0.5 = 5 and m1 = (20 - 0) * 0.5 =
        // 10.
        const Vec3 m0 = scale(sub(p[h + 1], p[std::max(h - 1, 0)]), c);
        const Vec3 m1 = scale(sub(p[std::min(h + 2, n - 1)], p[h]), c);
        // The end of one segment is the start of the next, so it is left out except on the last
        // segment; otherwise each joint would add a piece of zero length. Three control points
        // give 40 + 41 = 81 dense points.
        const int last = (h == n - 2) ? kDenseStepsPerSegment : kDenseStepsPerSegment - 1;
        for (int j = 0; j <= last; ++j) {
            const double s = double(j) / kDenseStepsPerSegment;
            const double s2 = s * s, s3 = s2 * s;
            // Hermite weights: at s = 0 only h00 is non-zero and at s = 1 only h01, so the curve
            // passes through the control points. At s = 0.5 they are 0.5, 0.125, 0.5 and -0.125;
            // with ends 0 and 10 and slopes 5 and 10 the point is 0.625 + 5 - 1.25 = 4.375.
            const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s;
            const double h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
            Vec3 point;
            for (int a = 0; a < 3; ++a)
                point[a] = h00 * p[h][a] + h10 * m0[a] + h01 * p[h + 1][a] + h11 * m1[a];
            take(point);
        }
    }
}

std::vector<Vec3> smoothCurve(const QList<Vec3>& p, double tension)
{
    std::vector<Vec3> dense;
    // The max keeps an empty list from turning -1 into a huge unsigned size.
    dense.reserve(size_t(std::max<qsizetype>(p.size() - 1, 0)) * kDenseStepsPerSegment + 1);
    forEachDensePoint(p, tension, [&dense](const Vec3& point) { dense.push_back(point); });
    return dense;
}

// The smoothed curve's length, as buildFrames sums it.
double smoothLength(const QList<Vec3>& p, double tension)
{
    // Adds the same pieces in the same order as the cumulative table in buildFrames, but holds
    // only the previous point. The column count planned from this length therefore agrees with the
    // number of frames built later.
    double lengthMm = 0.0;
    bool first = true;
    Vec3 previous{};
    forEachDensePoint(p, tension, [&](const Vec3& point) {
        if (!first)
            lengthMm += length(sub(point, previous));
        previous = point;
        first = false;
    });
    return lengthMm;
}

// One row per smallest in-plane voxel spacing, at least 2 because the pixel offsets divide by rows
// - 1. A width of 50 mm at 0.5 mm gives 100 rows; a spacing below 0.1 mm counts as 0.1. The
// comparison is made in double, since converting an oversized value to int would be undefined.
int rowsFor(const render::FusionVolume& volume, double widthMm)
{
    const double spacing = std::min(volume.geometry.spacing[0], volume.geometry.spacing[1]);
    const double rows = std::max(std::floor(widthMm / std::max(spacing, 0.1)), 2.0);
    // Past the cap either way; kept within an int.
    return rows <= kMaxPixels ? int(rows) : int(kMaxPixels) + 1;
}

// Direction of dense piece k; a piece of zero length (repeated control points) borrows the
// direction of the nearest piece that has one, so that the frame never collapses to zero.
Vec3 pieceTangent(const std::vector<Vec3>& dense, int k)
{
    const int pieces = int(dense.size()) - 1;
    // Searches outwards from k, trying the later piece before the earlier one at equal distance.
    // The zero vector is returned only when no piece has a direction; buildFrames has by then
    // refused such a curve, as its length is below any positive step.
    for (int off = 0; off < pieces; ++off) {
        for (int candidate : {k + off, k - off}) {
            if (candidate < 0 || candidate >= pieces)
                continue;
            const Vec3 t = normalise(sub(dense[size_t(candidate) + 1], dense[size_t(candidate)]));
            if (dot(t, t) > 0.0)
                return t;
        }
    }
    return {0.0, 0.0, 0.0};
}

// Needs at least two control points and a positive step, which render checks beforehand. Empty
// lists mean that the length is not finite, the curve is shorter than one step, or more than
// maxSamples samples would be needed.
CenterlineFrames buildFrames(const QList<Vec3>& controlPoints, double stepMm, double tension,
                             double rotationDeg, double offsetMm, int maxSamples)
{
    CenterlineFrames frames;
    const std::vector<Vec3> dense = smoothCurve(controlPoints, tension);
    std::vector<double> cumulative(dense.size(), 0.0);
    for (size_t k = 1; k < dense.size(); ++k)
        cumulative[k] = cumulative[k - 1] + length(sub(dense[k], dense[k - 1]));
    const double lengthMm = cumulative.back();
    frames.lengthMm = lengthMm;
    if (!std::isfinite(lengthMm) || stepMm > lengthMm)
        return frames;
    // Kept as a double until it has passed the limit, because a tiny step could give a count that
    // no int holds. A 10 mm curve with a 3 mm step gives 4 samples, at 0, 3, 6 and 9 mm; the last
    // millimetre gets no column.
    const double count = std::floor(lengthMm / stepMm) + 1.0;
    if (!(count <= maxSamples))
        return frames;
    const int n = std::max(int(count), 2);

    frames.points.reserve(n);
    frames.tangents.reserve(n);
    int k = 0;
    const int lastPiece = int(dense.size()) - 2;
    for (int i = 0; i < n; ++i) {
        const double s = std::min(i * stepMm, lengthMm);
        // Arc length only grows with i, so k moves forward and the dense curve is walked once for
        // all samples. The bound on k keeps the k + 1 lookups inside the table. With cumulative
        // lengths 0, 1 and 3, s = 2 stops at k = 1 and f = (2 - 1) / 2 = 0.5.
        while (s > cumulative[size_t(k) + 1] && k < lastPiece)
            ++k;
        const double span = cumulative[size_t(k) + 1] - cumulative[size_t(k)];
        // Repeated control points give pieces of no length; f = 0 then takes the start of the
        // piece and avoids a division by zero.
        const double f = span > 1e-9 ? (s - cumulative[size_t(k)]) / span : 0.0;
        frames.points.append(addScaled(dense[size_t(k)], sub(dense[size_t(k) + 1], dense[size_t(k)]), f));
        frames.tangents.append(pieceTangent(dense, k));
    }

    // First normal from a fixed reference, then double reflection along the curve so that the
    // frame does not spin around the tangent.
    const Vec3& t0 = frames.tangents[0];
    // The reference must not be nearly parallel to the tangent, or the cross product would shrink
    // towards zero and leave no usable normal. A curve starting along z takes y instead, which
    // gives the normal (-1, 0, 0).
    const Vec3 reference = std::abs(t0[2]) > 0.95 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
    frames.normals.reserve(n);
    frames.normals.append(normalise(cross(t0, reference)));
    for (int i = 1; i < n; ++i) {
        const Vec3& prevNormal = frames.normals[i - 1];
        const Vec3& prevTangent = frames.tangents[i - 1];
        // First reflection: the previous normal and tangent are mirrored in the plane halfway
        // between the two points. It is skipped when the points practically coincide, as c1 is the
        // divisor.
        const Vec3 e1 = sub(frames.points[i], frames.points[i - 1]);
        const double c1 = dot(e1, e1);
        Vec3 rL = prevNormal, tL = prevTangent;
        if (c1 > 1e-12) {
            rL = addScaled(prevNormal, e1, -(2.0 / c1) * dot(e1, prevNormal));
            tL = addScaled(prevTangent, e1, -(2.0 / c1) * dot(e1, prevTangent));
        }
        // Second reflection: carries the mirrored tangent onto the real tangent here and takes the
        // normal along. Two reflections make a rotation, so the normal keeps its angle to the
        // tangent without added twist. If the tangents already agree there is nothing to turn.
        const Vec3 e2 = sub(frames.tangents[i], tL);
        const double c2 = dot(e2, e2);
        Vec3 r = rL;
        if (c2 > 1e-12)
            r = addScaled(rL, e2, -(2.0 / c2) * dot(e2, rL));
        frames.normals.append(normalise(r));
    }

    // Turns the normal around the tangent: 90 degrees puts it where the unrotated binormal would
    // be. This has to precede the binormals, which are derived from the turned normals.
    const double theta = rotationDeg * kPi / 180.0;
    if (std::abs(theta) > 1e-9) {
        const double cs = std::cos(theta), sn = std::sin(theta);
        for (int i = 0; i < n; ++i) {
            const Vec3 turned = add(scale(frames.normals[i], cs),
                                    scale(cross(frames.tangents[i], frames.normals[i]), sn));
            frames.normals[i] = normalise(turned);
        }
    }
    frames.binormals.reserve(n);
    for (int i = 0; i < n; ++i)
        frames.binormals.append(normalise(cross(frames.tangents[i], frames.normals[i])));
    // Applied last, so the shift moves the sampled points but leaves arc lengths, tangents and
    // normals as they were.
    if (std::abs(offsetMm) > 1e-9) {
        for (Vec3& p : frames.points)
            p[1] += offsetMm;
    }
    return frames;
}

double minInPlaneSpacing(const render::FusionVolume& volume)
{
    return std::min(volume.geometry.spacing[0], volume.geometry.spacing[1]);
}

// The centreline frames in voxel coordinates: a point, and the voxel step of one millimetre along
// the normal and along the binormal.
struct VoxelFrames {
    std::vector<Vec3> centre, normal, binormal;
};

VoxelFrames voxelFrames(const render::FusionVolumeGeometry& g, const CenterlineFrames& frames)
{
    // Projects a patient-space vector on the three grid axes and divides by the spacing, which
    // relies on the axes being perpendicular unit vectors. One millimetre along the row direction
    // at 0.5 mm spacing becomes a step of 2 voxels. Positions go through it as well, once the
    // origin has been subtracted.
    auto direction = [&g](const Vec3& d) {
        return Vec3{dot(d, Vec3{g.rowDir[0], g.rowDir[1], g.rowDir[2]}) / g.spacing[0],
                    dot(d, Vec3{g.colDir[0], g.colDir[1], g.colDir[2]}) / g.spacing[1],
                    dot(d, Vec3{g.sliceDir[0], g.sliceDir[1], g.sliceDir[2]}) / g.spacing[2]};
    };
    const Vec3 origin{g.origin[0], g.origin[1], g.origin[2]};
    VoxelFrames v;
    const int n = int(frames.points.size());
    v.centre.reserve(n);
    v.normal.reserve(n);
    v.binormal.reserve(n);
    for (int i = 0; i < n; ++i) {
        v.centre.push_back(direction(sub(frames.points[i], origin)));
        v.normal.push_back(direction(frames.normals[i]));
        v.binormal.push_back(direction(frames.binormals[i]));
    }
    return v;
}

// Trilinear sampling at voxel coordinates. `sample` keeps the volume's own rules at the border;
// `interiorSample` is for points known to have all eight neighbours inside the grid.
class VoxelGrid {
public:
    // Keeps a reference and a raw pointer, so the volume must outlive the grid and its voxels must
    // not be reallocated meanwhile. If the buffer is shorter than the dimensions promise,
    // m_complete is false and no point takes the direct path.
    explicit VoxelGrid(const render::FusionVolume& volume)
        : m_volume(volume)
        , m_data(volume.voxels.data())
        , m_w(volume.geometry.width)
        , m_h(volume.geometry.height)
        , m_d(volume.geometry.depth)
        , m_row(qsizetype(volume.geometry.width))
        , m_slice(qsizetype(volume.geometry.width) * volume.geometry.height)
        , m_complete(volume.voxels.size() >= size_t(m_slice) * size_t(m_d))
    {
    }

    // Voxel index floor in [0, n − 2] on every axis (so NaN is never interior).
    bool interior(const Vec3& q) const
    {
        // The upper bounds are strict because the next voxel is read too: with a width of 512, x =
        // 510.9 reads columns 510 and 511, while x = 511 goes to the volume's own sampler. A grid
        // one slice deep has no interior points.
        return m_complete && q[0] >= 0.0 && q[1] >= 0.0 && q[2] >= 0.0 && q[0] < m_w - 1 && q[1] < m_h - 1
            && q[2] < m_d - 1;
    }

    // Call only after interior() has accepted the point: nothing is checked here, and the int
    // conversion equals a floor only for coordinates that are not negative. A NaN among the eight
    // neighbours makes the result NaN, even at weight 0.
    inline __attribute__((always_inline)) float interiorSample(const Vec3& q) const
    {
        const int x0 = int(q[0]), y0 = int(q[1]), z0 = int(q[2]);
        const float fx = float(q[0] - x0), fy = float(q[1] - y0), fz = float(q[2] - z0);
        const float* p = m_data + x0 + m_row * y0 + m_slice * z0;
        auto plane = [&](const float* s) {
            const float a = s[0] + (s[1] - s[0]) * fx;
            const float b = s[m_row] + (s[m_row + 1] - s[m_row]) * fx;
            return a + (b - a) * fy;
        };
        const float lo = plane(p);
        return lo + (plane(p + m_slice) - lo) * fz;
    }

    // False where the volume has no value (beyond its border, or a NaN voxel).
    bool sample(const Vec3& q, float& value) const
    {
        // On false, value is left untouched, so callers set it beforehand.
        const float v = interior(q) ? interiorSample(q) : m_volume.sampleTrilinear(q[0], q[1], q[2]);
        if (std::isnan(v))
            return false;
        value = v;
        return true;
    }

private:
    const render::FusionVolume& m_volume;
    const float* m_data;
    int m_w, m_h, m_d;
    qsizetype m_row, m_slice;
    bool m_complete;
};

} // namespace

CurvedMprResult CurvedMprRenderer::render(const render::FusionVolume& volume,
                                          const QList<std::array<double, 3>>& controlPoints,
                                          double widthMm, double stepMm, double windowCenter,
                                          double windowWidth, double rotationDeg, double offsetMm,
                                          double thicknessMm, CurvedMprSlabMode slabMode,
                                          double tension, bool vertical)
{
    // Written as negated comparisons so that a NaN step or width is refused too.
    if (!volume.isValid() || controlPoints.size() < 2 || !(stepMm > 0.0) || !(widthMm > 0.0))
        return CurvedMprResult();
    const double spacing = minInPlaneSpacing(volume);
    // The size first: a picture past the cap is refused before the curve, frames or pixels take memory.
    const CurvedMprSize size = plannedSize(volume, controlPoints, widthMm, stepMm, tension);
    // Zero columns stay under the cap, so a curve shorter than its step needs the second test.
    if (size.overCap() || size.columns < 2)
        return CurvedMprResult();
    const double rowCount = size.rows;
    // buildFrames checks the sample count against the same pixel budget: 100 rows leave room for
    // 167772 samples.
    const int maxSamples = int(std::min(kMaxPixels / rowCount, 1.0e8));
    const CenterlineFrames frames
        = buildFrames(controlPoints, stepMm, tension, rotationDeg, offsetMm, maxSamples);
    if (frames.points.isEmpty())
        return CurvedMprResult();

    const int rows = int(rowCount);
    const int columns = int(frames.points.size());
    const bool slab = thicknessMm > 1e-6 && slabMode != CurvedMprSlabMode::None;
    // About one sample per in-plane spacing across the slab, with both faces included: 5 mm at 0.5
    // mm gives 10 + 1 = 11 samples. At least 3 are taken, so a thin slab still has a middle one,
    // and at most 64 to bound the work. The inner limit of 1000 keeps the int conversion in range.
    const int slabSamples = slab
        ? std::clamp(int(std::ceil(std::min(thicknessMm / std::max(spacing, 0.2), 1000.0))) + 1, 3, 64)
        : 1;
    const double low = windowCenter - windowWidth / 2.0;
    // The lower limit keeps the window width above zero even when a zero or negative width is
    // passed.
    const double width = std::max((windowCenter + windowWidth / 2.0) - low, 1e-6);

    QImage image(columns, rows, QImage::Format_Grayscale8);
    if (image.isNull())
        return CurvedMprResult();
    QList<float> values(qsizetype(rows) * columns, 0.0f);
    // The raw pointers are taken once, before the threads start, because bits() and data() may
    // detach shared data. Image lines are padded to a multiple of 4 bytes and values are not: 101
    // columns take 104 bytes per line but 101 floats, hence the two index formulas below.
    uchar* bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    float* valueData = values.data();

    // Every sample of a pixel lies on the line centre + a × normal + t × binormal, so the frames go
    // to voxel space once per column and the samples step along them there.
    const VoxelFrames vf = voxelFrames(volume.geometry, frames);
    // The slab is centred on the curve surface: 5 mm with 11 samples runs from -2.5 to 2.5 mm in
    // steps of 0.5.
    const double t0 = slab ? -0.5 * thicknessMm : 0.0;
    const double dt = slab ? thicknessMm / (slabSamples - 1) : 0.0;
    const VoxelGrid grid(volume);

    auto computePixel = [&](int r, int i) {
            // The first and last rows lie exactly on the edges of the width. For 50 mm and 100
            // rows, row 0 is at -25 mm, row 99 at 25 mm, and the rows are 50 / 99, about 0.505 mm,
            // apart.
            const double a = double(r) / (rows - 1) * widthMm - widthMm / 2.0;
            Vec3 start, step;
            for (int k = 0; k < 3; ++k) {
                start[k] = vf.centre[i][k] + a * vf.normal[i][k] + t0 * vf.binormal[i][k];
                step[k] = dt * vf.binormal[i][k];
            }
            bool valid = false;
            double value = 0.0;
            if (!slab) {
                float v = 0.0f;
                valid = grid.sample(start, v);
                value = v;
            } else {
                int count = 0;
                double sum = 0.0, lowest = 0.0, highest = 0.0;
                auto take = [&](float v) {
                    // The first value seeds both extremes; starting from 0 would give a wrong
                    // maximum where all values are negative.
                    if (count == 0) {
                        lowest = highest = v;
                    } else {
                        lowest = std::min(lowest, double(v));
                        highest = std::max(highest, double(v));
                    }
                    sum += v;
                    ++count;
                };
                Vec3 end;
                for (int k = 0; k < 3; ++k)
                    end[k] = start[k] + (slabSamples - 1) * step[k];
                if (grid.interior(start) && grid.interior(end)) {
                    // Both ends inside: so is every sample between them (the box is convex).
                    // The loops only skip NaN voxels, which the volume may hold where it has no data.
                    Vec3 q = start;
                    if (slabMode == CurvedMprSlabMode::Mean) {
                        for (int k = 0; k < slabSamples; ++k, q = add(q, step)) {
                            const float v = grid.interiorSample(q);
                            if (v == v) {
                                sum += v;
                                ++count;
                            }
                        }
                    } else {
                        const bool lowestWanted = slabMode == CurvedMprSlabMode::Minimum;
                        // The 0 is never compared with a voxel: the first valid value replaces it
                        // while count is still 0.
                        float best = 0.0f;
                        for (int k = 0; k < slabSamples; ++k, q = add(q, step)) {
                            const float v = grid.interiorSample(q);
                            if (v == v) {
                                best = count == 0 ? v : lowestWanted ? std::min(best, v) : std::max(best, v);
                                ++count;
                            }
                        }
                        lowest = highest = best;
                    }
                } else {
                    // A slab partly outside the volume uses only the samples that have a value,
                    // and the mean divides by their number: with 4 of 11 found it is sum / 4.
                    for (int k = 0; k < slabSamples; ++k) {
                        float v = 0.0f;
                        if (grid.sample(addScaled(start, step, k), v))
                            take(v);
                    }
                }
                if (count > 0) {
                    valid = true;
                    if (slabMode == CurvedMprSlabMode::Minimum)
                        value = lowest;
                    else if (slabMode == CurvedMprSlabMode::Mean)
                        value = sum / count;
                    else
                        value = highest;
                }
            }
            bits[bytesPerLine * r + i] = valid ? windowByte(value, low, width) : 0;
            valueData[qsizetype(r) * columns + i] = valid ? float(value) : 0.0f;
    };
    // Neighbouring rows sample neighbouring voxels: one thread takes a band of them and walks it
    // column by column, so the cache lines one row loads serve the next. Bands far from the curve
    // leave the volume early and cost little: threads take the next band as they come free.
    constexpr int kBand = 8;
    // Rounded up so that a short last band is included: 100 rows make 13 bands, the last covering
    // rows 96 to 99.
    const int bands = (rows + kBand - 1) / kBand;
    std::atomic<int> nextBand{0};
    // The row range offered to the callback is ignored; the shared counter hands each band to
    // exactly one caller, so no pixel is written twice and no lock is needed. The captured locals
    // must stay alive until parallelRows returns, which it does only when the work is done.
    render::parallelRows(rows, [&](int, int) {
        for (int band = nextBand++; band < bands; band = nextBand++) {
            const int r0 = band * kBand, r1 = std::min(rows, r0 + kBand);
            for (int i = 0; i < columns; ++i)
                for (int r = r0; r < r1; ++r)
                    computePixel(r, i);
        }
    });

    CurvedMprResult result;
    if (!vertical) {
        result.image = image;
        result.values = values;
        result.imageWidth = columns;
        result.imageHeight = rows;
    } else {
        // Transposes the picture so that the curve runs downwards. With 100 rows and 400 columns,
        // the value at row 3, column 10 moves from index 3 * 400 + 10 = 1210 to 10 * 100 + 3 =
        // 1003. The centreline lists keep their order: one entry per image line instead of per
        // column.
        QImage turned(rows, columns, QImage::Format_Grayscale8);
        if (turned.isNull())
            return CurvedMprResult();
        QList<float> turnedValues(values.size(), 0.0f);
        for (int i = 0; i < columns; ++i) {
            uchar* line = turned.scanLine(i);
            for (int r = 0; r < rows; ++r) {
                line[r] = bits[bytesPerLine * r + i];
                turnedValues[qsizetype(i) * rows + r] = values[qsizetype(r) * columns + i];
            }
        }
        result.image = turned;
        result.values = turnedValues;
        result.imageWidth = rows;
        result.imageHeight = columns;
    }
    result.curveLengthMm = frames.lengthMm;
    result.stepMm = stepMm;
    result.centerline = frames.points;
    result.normals = frames.normals;
    result.binormals = frames.binormals;
    result.widthMm = widthMm;
    result.vertical = vertical;
    return result;
}

// Takes time in proportion to the control points but stores no curve. Invalid arguments give all
// zeros, which overCap() does not report, so callers also have to look at columns.
CurvedMprSize CurvedMprRenderer::plannedSize(const render::FusionVolume& volume,
                                             const QList<std::array<double, 3>>& controlPoints, double widthMm,
                                             double stepMm, double tension)
{
    CurvedMprSize size;
    if (!volume.isValid() || controlPoints.size() < 2 || !(stepMm > 0.0) || !(widthMm > 0.0))
        return size;
    size.rows = rowsFor(volume, widthMm);
    size.lengthMm = smoothLength(controlPoints, tension);
    // An infinite column count makes overCap() true, so a curve with broken coordinates is refused
    // instead of being taken for a short one. Otherwise 100 mm at 0.3 mm gives 333 + 1 = 334
    // columns.
    if (!std::isfinite(size.lengthMm))
        size.columns = std::numeric_limits<double>::infinity();
    else if (stepMm <= size.lengthMm)
        size.columns = std::max(std::floor(size.lengthMm / stepMm) + 1.0, 2.0);
    return size;
}

bool CurvedMprRenderer::interpolateFrameAtLength(const CurvedMprResult& result, double arcLengthMm,
                                                 std::array<double, 3>& point,
                                                 std::array<double, 3>& normal,
                                                 std::array<double, 3>& binormal)
{
    const int n = int(result.centerline.size());
    // The three lists must be equally long, since one index reads them all. The negated comparison
    // also turns away a NaN length.
    if (result.image.isNull() || n == 0 || result.normals.size() != n || result.binormals.size() != n
        || !(result.stepMm > 0.0) || !(arcLengthMm >= 0.0) || arcLengthMm > result.curveLengthMm)
        return false;
    const double x = arcLengthMm / result.stepMm;
    const int g = int(std::clamp(std::floor(x), 0.0, double(n - 1)));
    // Past the last sample both indices are the same, so the last frame is held: on a 10 mm curve
    // with a 3 mm step, 9.5 mm returns the sample at 9 mm.
    const int g1 = std::clamp(g + 1, 0, n - 1);
    const double f = std::clamp(x - g, 0.0, 1.0);
    auto lerp = [f](const Vec3& a, const Vec3& b) { return addScaled(a, sub(b, a), f); };
    point = lerp(result.centerline[g], result.centerline[g1]);
    // Blending two unit vectors shortens them, hence the normalising. Normal and binormal are
    // blended separately, so between samples they need not be exactly perpendicular.
    normal = normalise(lerp(result.normals[g], result.normals[g1]));
    binormal = normalise(lerp(result.binormals[g], result.binormals[g1]));
    return true;
}

// The axes are used as given: they should be perpendicular unit vectors, as a longer one would
// stretch the area covered beyond sizeMm.
CrossSectionResult CurvedMprRenderer::renderCrossSection(const render::FusionVolume& volume,
                                                         const std::array<double, 3>& center,
                                                         const std::array<double, 3>& uAxis,
                                                         const std::array<double, 3>& vAxis,
                                                         double sizeMm, double windowCenter,
                                                         double windowWidth)
{
    if (!volume.isValid() || !(sizeMm > 0.0))
        return CrossSectionResult();
    // One pixel per smallest in-plane spacing, at least 2 as the offsets divide by m - 1: 40 mm at
    // 0.5 mm gives a side of 80.
    const double side = std::max(std::floor(sizeMm / std::max(minInPlaneSpacing(volume), 0.1)), 2.0);
    if (!(side <= kMaxCrossSectionSide))
        return CrossSectionResult();
    const int m = int(side);
    const double low = windowCenter - windowWidth / 2.0;
    const double width = std::max((windowCenter + windowWidth / 2.0) - low, 1e-6);

    CrossSectionResult result;
    result.image = QImage(m, m, QImage::Format_Grayscale8);
    if (result.image.isNull())
        return CrossSectionResult();
    result.values = QList<float>(qsizetype(m) * m, 0.0f);
    const render::FusionVolumeGeometry& g = volume.geometry;
    const VoxelGrid grid(volume);
    Vec3 c{}, du{}, dv{};
    if (!g.physicalToVoxel(center[0], center[1], center[2], c[0], c[1], c[2]))
        return CrossSectionResult();
    const Vec3 rowDir{g.rowDir[0], g.rowDir[1], g.rowDir[2]}, colDir{g.colDir[0], g.colDir[1], g.colDir[2]},
        sliceDir{g.sliceDir[0], g.sliceDir[1], g.sliceDir[2]};
    // Voxel steps for one millimetre along each image axis, so the loops only add multiples of
    // them and convert no further positions.
    du = {dot(uAxis, rowDir) / g.spacing[0], dot(uAxis, colDir) / g.spacing[1], dot(uAxis, sliceDir) / g.spacing[2]};
    dv = {dot(vAxis, rowDir) / g.spacing[0], dot(vAxis, colDir) / g.spacing[1], dot(vAxis, sliceDir) / g.spacing[2]};
    for (int h = 0; h < m; ++h) {
        const double v = double(h) / (m - 1) * sizeMm - sizeMm / 2.0;
        const Vec3 rowStart = addScaled(c, dv, v);
        uchar* line = result.image.scanLine(h);
        for (int i = 0; i < m; ++i) {
            const double u = double(i) / (m - 1) * sizeMm - sizeMm / 2.0;
            float value = 0.0f;
            const bool valid = grid.sample(addScaled(rowStart, du, u), value);
            line[i] = valid ? windowByte(value, low, width) : 0;
            result.values[qsizetype(h) * m + i] = valid ? value : 0.0f;
        }
    }
    result.imageWidth = m;
    result.imageHeight = m;
    // The outer pixels lie on the edges of the square, so there are m - 1 gaps: 40 mm over 80
    // pixels is 40 / 79, about 0.506 mm, slightly more than the voxel spacing.
    result.pixelSpacingMm = sizeMm / (m - 1);
    return result;
}

// Moving all control points by one vector moves the smoothed curve by the same vector, so these
// points follow the curve that render draws with this offset. Passing them to render together with
// the offset would shift it twice. Fewer than two points, or a negligible or NaN offset, come back
// unchanged.
QList<std::array<double, 3>> CurvedMprRenderer::computeOffsetControlPoints(
    const QList<std::array<double, 3>>& controlPoints, double /*rotationDeg*/, double offsetMm)
{
    // The offset always moves along patient y; the rotation only turns the lateral axis.
    if (controlPoints.size() < 2 || !(std::abs(offsetMm) >= 1e-9))
        return controlPoints;
    QList<std::array<double, 3>> moved = controlPoints;
    for (auto& p : moved)
        p[1] += offsetMm;
    return moved;
}

bool CurvedMprRenderer::recommendVerticalOrientation(const QList<std::array<double, 3>>& controlPoints)
{
    const int n = int(controlPoints.size());
    if (n < 2)
        return false;
    int differing = 0;
    for (const auto& p : controlPoints) {
        if (std::abs(p[2] - controlPoints[0][2]) > 1.0)
            ++differing;
    }
    // The first point is compared with itself and never counts, so of 4 points the other three
    // must all differ, and of 5 points three of the other four.
    return differing > n / 2;
}

} // namespace analysis
