// The stitched image at the sources' own bit depth: their modality values placed and faded as the
// shown 8-bit composite is, and stored back as words with the topmost source's rescale.
#include "analysis/Stitching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace analysis::stitch {

// Resizes a plane, interpolating in double and storing floats. A null plane or a size below 1
// gives a null plane; an equal size skips the interpolation.
ValuePlane resampled(const ValuePlane& plane, int width, int height)
{
    if (plane.isNull() || width <= 0 || height <= 0)
        return ValuePlane();
    if (plane.width == width && plane.height == height)
        return plane;
    ValuePlane out;
    out.width = width;
    out.height = height;
    out.values.resize(size_t(width) * size_t(height));
    const double sx = double(plane.width) / width, sy = double(plane.height) / height;
    // Bilinear between source pixel centres, edges held.
    const size_t columns = size_t(width);
    std::vector<int> x0(columns), x1(columns);
    std::vector<double> fx(columns);
    for (int x = 0; x < width; ++x) {
        // The halves line up pixel centres rather than corners. Shrinking 4 columns to 2 gives u =
        // 0.5 and 2.5, so each output averages two neighbours; widening 2 to 4 gives -0.25 for x =
        // 0, which the clamp holds at column 0.
        const double u = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(plane.width - 1));
        x0[size_t(x)] = int(std::floor(u));
        x1[size_t(x)] = std::min(x0[size_t(x)] + 1, plane.width - 1);
        fx[size_t(x)] = u - x0[size_t(x)];
    }
    for (int y = 0; y < height; ++y) {
        const double v = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(plane.height - 1));
        const int y0 = int(std::floor(v)), y1 = std::min(y0 + 1, plane.height - 1);
        const double fy = v - y0;
        const float* r0 = plane.values.data() + size_t(y0) * size_t(plane.width);
        const float* r1 = plane.values.data() + size_t(y1) * size_t(plane.width);
        float* dst = out.values.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const size_t a = size_t(x0[size_t(x)]), b = size_t(x1[size_t(x)]);
            const double top = r0[a] + (r0[b] - double(r0[a])) * fx[size_t(x)];
            const double bottom = r1[a] + (r1[b] - double(r1[a])) * fx[size_t(x)];
            dst[x] = float(top + (bottom - top) * fy);
        }
    }
    return out;
}

// Draws the planes in list order onto a canvas as wide as their union. Placement and fading must
// stay equal to those of composeStitched, or the values stop lining up with the 8-bit picture.
ValuePlane composeStitchedValues(const QList<ValuePlane>& planes, const QList<QPoint>& offsets)
{
    const int count = int(planes.size());
    if (count == 0)
        return ValuePlane();
    const auto heightOf = [&](int j) { return planes[j].isNull() ? 0 : planes[j].height; };
    const auto widthOf = [&](int j) { return planes[j].isNull() ? 0 : planes[j].width; };
    std::vector<QPoint> pos(static_cast<size_t>(count));
    for (int j = 1; j < count; ++j) {
        // Offsets are steps from the previous plane, not canvas positions; a missing one puts the
        // plane straight below. Null planes count as zero-sized but keep their index.
        const QPoint offset = j - 1 < offsets.size() ? offsets[j - 1] : QPoint(0, heightOf(j - 1));
        pos[size_t(j)] = pos[size_t(j - 1)] + offset;
    }
    int64_t minX = 0, right = 0, bottom = 0;
    for (int j = 0; j < count; ++j) {
        minX = std::min<int64_t>(minX, pos[size_t(j)].x());
        right = std::max<int64_t>(right, int64_t(pos[size_t(j)].x()) + widthOf(j));
        bottom = std::max<int64_t>(bottom, int64_t(pos[size_t(j)].y()) + heightOf(j));
    }
    const int64_t width = right - minX;
    if (width <= 0 || bottom <= 0 || width > 1000000 || bottom > 1000000)
        return ValuePlane();
    ValuePlane canvas;
    canvas.width = int(width);
    canvas.height = int(bottom);
    // NaN marks pixels not drawn yet; zero would not do, as it can be a real value. encodeValues
    // writes its fill wherever NaN is left.
    canvas.values.assign(size_t(width) * size_t(bottom), std::numeric_limits<float>::quiet_NaN());
    for (int j = 0; j < count; ++j) {
        const ValuePlane& plane = planes[j];
        if (plane.isNull())
            continue;
        const int x0 = int(pos[size_t(j)].x() - minX);
        const int top = pos[size_t(j)].y();
        // With the previous plane on rows 0 to 99 and this one starting at row 90, overlapRows is
        // 10: l = 0 has weight 0, l = 5 has 0.5, and from row 100 on the weight is 1.
        const int prevBottom = j == 0 ? top : pos[size_t(j - 1)].y() + heightOf(j - 1);
        const int overlapRows = std::max(1, prevBottom - top);
        for (int l = 0; l < plane.height; ++l) {
            const int k = top + l;
            if (k < 0 || k >= canvas.height)
                continue;
            const double wgt = k < prevBottom ? double(l) / overlapRows : 1.0;
            const float* src = plane.values.data() + size_t(l) * size_t(plane.width);
            float* dst = canvas.values.data() + size_t(k) * size_t(width) + size_t(x0);
            for (int c = 0; c < plane.width; ++c) {
                // A pixel already drawn fades into the next image across the overlap.
                dst[c] = wgt < 1.0 && !std::isnan(dst[c]) ? float(dst[c] * (1.0 - wgt) + src[c] * wgt) : src[c];
            }
        }
    }
    return canvas;
}

namespace {

// Bits an unsigned value needs (at least 1).
int bitsFor(uint64_t value)
{
    // 4095 gives 12 and 4096 gives 13. The limit of 64 also keeps the shift below the type's
    // width.
    int bits = 1;
    while (bits < 64 && (value >> bits) != 0)
        ++bits;
    return bits;
}

} // namespace

EncodedValues encodeValues(const ValuePlane& plane, const SourceScale& scale, double fill)
{
    EncodedValues out;
    if (plane.isNull())
        return out;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool uncovered = false;
    for (const float v : plane.values) {
        if (std::isnan(v)) {
            uncovered = true;
            continue;
        }
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
    }
    // The fill joins the range only when some pixel will be written with it. A plane of nothing
    // but NaN leaves lo above hi, and the fill then sets both.
    if (uncovered || !(lo <= hi)) {
        lo = std::min(lo, fill);
        hi = std::max(hi, fill);
    }
    double slope = std::isfinite(scale.slope) && scale.slope > 0.0 ? scale.slope : 1.0;
    double intercept = std::isfinite(scale.intercept) ? scale.intercept : 0.0;
    // The captures are by reference: once slope and intercept change below, the same lambda
    // encodes with the new scale.
    const auto stored = [&](double v) { return std::floor((v - intercept) / slope + 0.5); };
    double smin = stored(lo), smax = stored(hi);
    bool signedPixels = scale.signedPixels || smin < 0.0;
    const bool fits = signedPixels ? smin >= -32768.0 && smax <= 32767.0 : smax <= 65535.0;
    if (!fits) {
        // The source's scale cannot hold the range (values from sources of other scales): the
        // lowest value becomes stored 0, with the source's step where the range allows it.
        intercept = lo;
        // A range of 0 to 131070 with slope 1 gets slope 2, so the top value lands on 65535.
        slope = std::max(slope, (hi - lo) / 65535.0);
        signedPixels = false;
        smin = 0.0;
        smax = std::min(stored(hi), 65535.0);
    }
    // One bit goes to the sign. For -1024 to 3071 the two sides need 10 and 12 bits, giving 13;
    // the -1 is there because two's complement reaches one further below zero.
    const int needed = signedPixels ? std::max(bitsFor(uint64_t(std::max(smax, 0.0))),
                                               bitsFor(uint64_t(std::max(-smin - 1.0, 0.0)))) + 1
                                    : bitsFor(uint64_t(smax));
    out.bitsStored = std::clamp(std::max(scale.bitsStored, needed), 1, 16);
    out.slope = slope;
    out.intercept = intercept;
    out.signedPixels = signedPixels;
    const double low = signedPixels ? -32768.0 : 0.0, high = signedPixels ? 32767.0 : 65535.0;
    out.words.resize(plane.values.size());
    for (size_t i = 0; i < plane.values.size(); ++i) {
        const float v = plane.values[i];
        // Clamping comes before the cast, since converting an out-of-range double to an integer is
        // undefined. Signed words pass through int16_t to keep their two's complement bits, so -1
        // is stored as 0xFFFF.
        const double s = std::clamp(stored(std::isnan(v) ? fill : double(v)), low, high);
        out.words[i] = signedPixels ? uint16_t(int16_t(s)) : uint16_t(s);
    }
    return out;
}

} // namespace analysis::stitch
