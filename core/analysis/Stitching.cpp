/*
 * Finds how far two images, one above the other, overlap, and blends a list of images into one
 * grey canvas. findOverlap scans reduced copies with StripScorer, then refines the best match at
 * full size with overlapScore; both scorers gather RowSums and finish in pearson, where -2 means
 * no usable score. Its result is the lower image's position relative to the upper, the form
 * composeStitched takes for each neighbouring pair. The remaining functions resize images to a
 * common pixel spacing or a smaller width. Pixel loops read one byte per pixel, so images must be
 * 8-bit grey before they reach them.
 */
#include "analysis/Stitching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace analysis::stitch {

namespace {

// Totals over matched samples: g from the upper image, f from the lower. A correlation needs
// nothing else, so rows can be added one after another in exact integers.
struct RowSums {
    uint64_t n = 0, g = 0, f = 0, gg = 0, ff = 0, fg = 0;
};

// Sums of one sampled row pair, contiguous columns. Integer sums are exact (a row holds at most
// 65535 columns of 255²), so they equal the double-precision sums of the definition.
void addContiguous(const uchar* g, const uchar* f, int count, RowSums& out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (count - x >= 16) {
        // 32-bit lanes take at most 4096 blocks of 16 (2 × 255² per lane per block) before they
        // are emptied into the 64-bit totals.
        const int blocks = std::min((count - x) / 16, 4096);
        __m128i sg = zero, sf = zero, sgg = zero, sff = zero, sfg = zero;
        for (int b = 0; b < blocks; ++b, x += 16) {
            const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
            const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
            // Against zero, the sum of absolute differences is a plain sum of 8 bytes into each
            // 64-bit half, so these two totals need no widening.
            sg = _mm_add_epi64(sg, _mm_sad_epu8(gv, zero));
            sf = _mm_add_epi64(sf, _mm_sad_epu8(fv, zero));
            const __m128i gl = _mm_unpacklo_epi8(gv, zero), gh = _mm_unpackhi_epi8(gv, zero);
            const __m128i fl = _mm_unpacklo_epi8(fv, zero), fh = _mm_unpackhi_epi8(fv, zero);
            // Each madd lane holds two products, at most 130050, and the low and high halves add
            // up to 260100 per block. After 4096 blocks that is 1065369600, which still fits 32
            // bits.
            sgg = _mm_add_epi32(sgg, _mm_add_epi32(_mm_madd_epi16(gl, gl), _mm_madd_epi16(gh, gh)));
            sff = _mm_add_epi32(sff, _mm_add_epi32(_mm_madd_epi16(fl, fl), _mm_madd_epi16(fh, fh)));
            sfg = _mm_add_epi32(sfg, _mm_add_epi32(_mm_madd_epi16(fl, gl), _mm_madd_epi16(fh, gh)));
        }
        alignas(16) uint64_t q[2];
        alignas(16) uint32_t l[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(q), sg);
        out.g += q[0] + q[1];
        _mm_store_si128(reinterpret_cast<__m128i*>(q), sf);
        out.f += q[0] + q[1];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), sgg);
        out.gg += uint64_t(l[0]) + l[1] + l[2] + l[3];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), sff);
        out.ff += uint64_t(l[0]) + l[1] + l[2] + l[3];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), sfg);
        out.fg += uint64_t(l[0]) + l[1] + l[2] + l[3];
    }
#endif
    for (; x < count; ++x) {
        const uint32_t gv = g[x], fv = f[x];
        out.g += gv;
        out.f += fv;
        out.gg += gv * gv;
        out.ff += fv * fv;
        out.fg += fv * gv;
    }
    out.n += uint64_t(count);
}

// Here x is an upper-image column for both pointers, f having been moved by the shift already.
// Samples are counted one by one, since the step need not divide the span.
void addStepped(const uchar* g, const uchar* f, int start, int end, int columnStep, RowSums& out)
{
    for (int x = start; x < end; x += columnStep) {
        const uint32_t gv = g[x], fv = f[x];
        out.g += gv;
        out.f += fv;
        out.gg += gv * gv;
        out.ff += fv * fv;
        out.fg += fv * gv;
        ++out.n;
    }
}

// Sum of products of two byte rows.
uint64_t dot(const uchar* g, const uchar* f, int count)
{
    uint64_t total = 0;
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (count - x >= 16) {
        // Emptied in batches for the same reason as in addContiguous: the 32-bit lanes would wrap
        // on longer runs.
        const int blocks = std::min((count - x) / 16, 4096);
        __m128i acc = zero;
        for (int b = 0; b < blocks; ++b, x += 16) {
            const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
            const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(fv, zero), _mm_unpacklo_epi8(gv, zero)),
                                                   _mm_madd_epi16(_mm_unpackhi_epi8(fv, zero), _mm_unpackhi_epi8(gv, zero))));
        }
        alignas(16) uint32_t l[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), acc);
        total += uint64_t(l[0]) + l[1] + l[2] + l[3];
    }
#endif
    for (; x < count; ++x)
        total += uint32_t(g[x]) * uint32_t(f[x]);
    return total;
}

// Row tables with one extra leading zero, so that columns [a, b) sum to s[b] - s[a] without a
// special case at column 0. A row 3, 5, 2 becomes 0, 3, 8, 10, and its last two columns give 10 -
// 3 = 7.
void prefixRows(const QImage& image, std::vector<uint64_t>& sums, std::vector<uint64_t>& squares)
{
    const size_t stride = size_t(image.width()) + 1;
    sums.assign(stride * size_t(image.height()), 0);
    squares.assign(stride * size_t(image.height()), 0);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        uint64_t* s = sums.data() + stride * size_t(y);
        uint64_t* q = squares.data() + stride * size_t(y);
        for (int x = 0; x < image.width(); ++x) {
            s[x + 1] = s[x] + line[x];
            q[x + 1] = q[x] + uint64_t(line[x]) * line[x];
        }
    }
}

// The correlation of the summed samples, or -2 for too few samples or a practically uniform strip.
double pearson(const RowSums& sums)
{
    if (sums.n < 16)
        return -2.0;
    const double dn = double(sums.n);
    const double sg = double(sums.g), sf = double(sums.f);
    const double varG = double(sums.gg) - sg * sg / dn;
    const double varF = double(sums.ff) - sf * sf / dn;
    // varG and varF are variances times n, so the limit is a variance of 0.001. In 1000 samples of
    // equal value, one pixel off by 1 gives 0.999, below the limit of 1. This also keeps the
    // division below away from zero.
    if (varG < 0.001 * dn || varF < 0.001 * dn)
        return -2.0;
    return (double(sums.fg) - sf * sg / dn) / std::sqrt(varF * varG);
}

} // namespace

// Builds the tables once per pair, so that each later score needs a pass over the pixels for the
// cross products only.
StripScorer::StripScorer(const QImage& upper, const QImage& lower) : m_upper(upper), m_lower(lower)
{
    prefixRows(m_upper, m_upperSum, m_upperSquares);
    prefixRows(m_lower, m_lowerSum, m_lowerSquares);
}

// Correlates the bottom overlapRows of the upper image with the top overlapRows of the lower,
// whose column c lies under upper column c + shift. It samples the same rows as overlapScore and
// matches it at a column step of 1.
double StripScorer::score(int overlapRows, int shift) const
{
    const int start = std::max(shift, 0);
    const int end = std::min(shift + m_lower.width(), m_upper.width());
    // A strip narrower than half the upper image is refused, so a sliver of columns cannot win by
    // chance.
    if (end - start < m_upper.width() / 2 || overlapRows <= 0)
        return -2.0;
    if (overlapRows > m_upper.height() || overlapRows > m_lower.height())
        return -2.0;
    const size_t upperStride = size_t(m_upper.width()) + 1, lowerStride = size_t(m_lower.width()) + 1;
    const int sampleRows = std::min(overlapRows, 48);
    RowSums sums;
    for (int j = 0; j < sampleRows; ++j) {
        // Spreads up to 48 rows over the strip, both ends included: for 100 rows, j = 0, 1 and 47
        // give r = 0, 2 and 99. A single row is handled apart to avoid dividing by zero.
        const int r = sampleRows == 1 ? 0 : j * (overlapRows - 1) / (sampleRows - 1);
        const int u = m_upper.height() - overlapRows + r;
        const size_t us = upperStride * size_t(u), ls = lowerStride * size_t(r);
        sums.g += m_upperSum[us + size_t(end)] - m_upperSum[us + size_t(start)];
        sums.gg += m_upperSquares[us + size_t(end)] - m_upperSquares[us + size_t(start)];
        // Upper column x pairs with lower column x - shift, so the lower table is read at moved
        // bounds.
        sums.f += m_lowerSum[ls + size_t(end - shift)] - m_lowerSum[ls + size_t(start - shift)];
        sums.ff += m_lowerSquares[ls + size_t(end - shift)] - m_lowerSquares[ls + size_t(start - shift)];
        sums.fg += dot(m_upper.constScanLine(u) + start, m_lower.constScanLine(r) + start - shift, end - start);
        sums.n += uint64_t(end - start);
    }
    return pearson(sums);
}

// The table-free scorer, suited to trying a few candidates on large images, where columnStep thins
// out the columns. Scores made with different steps rest on different samples.
double overlapScore(const QImage& upper, const QImage& lower, int overlapRows, int shift, int columnStep)
{
    const int start = std::max(shift, 0);
    const int end = std::min(shift + lower.width(), upper.width());
    if (end - start < upper.width() / 2 || overlapRows <= 0 || columnStep < 1)
        return -2.0;
    if (overlapRows > upper.height() || overlapRows > lower.height())
        return -2.0;
    const int sampleRows = std::min(overlapRows, 48);
    RowSums sums;
    for (int j = 0; j < sampleRows; ++j) {
        const int r = sampleRows == 1 ? 0 : j * (overlapRows - 1) / (sampleRows - 1);
        const uchar* g = upper.constScanLine(upper.height() - overlapRows + r);
        // Moved so that f[x] lies under g[x]. Reads begin at start, which is at least shift, so
        // they stay inside the lower row.
        const uchar* f = lower.constScanLine(r) - shift;
        if (columnStep == 1)
            addContiguous(g + start, f + start, end - start, sums);
        else
            addStepped(g, f, start, end, columnStep, sums);
    }
    return pearson(sums);
}

namespace {

QImage asGray(const QImage& image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

} // namespace

// Returns where the lower image's top left corner goes relative to the upper's. (0, upper height),
// a plain join without overlap, is the answer whenever no match is good enough.
QPoint findOverlap(const QImage& upperIn, const QImage& lowerIn)
{
    if (upperIn.isNull() || lowerIn.isNull())
        return QPoint(0, upperIn.height());
    const QImage upper = asGray(upperIn);
    const QImage lower = asGray(lowerIn);
    // Both images shrink by the same factor, which keeps their scales equal. An upper width of
    // 1000 gives s = 3 and a coarse width of 333; below 512 the images stay as they are.
    const int s = upper.width() / 256 >= 2 ? upper.width() / 256 : 1;
    QImage coarseUpper = upper, coarseLower = lower;
    if (s > 1) {
        coarseUpper = asGray(upper.scaled(upper.width() / s, upper.height() / s, Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
        coarseLower = asGray(lower.scaled(lower.width() / s, lower.height() / s, Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
    }
    const int d = std::min(coarseUpper.height(), coarseLower.height());
    // Overlaps from 3 to 60 percent of the shorter image are tried: 12 to 240 rows for a height of
    // 400. Below 14 rows the range is empty and the plain join is returned.
    const int minRows = std::max(8, 3 * d / 100);
    const int maxRows = 60 * d / 100;
    if (minRows > maxRows || coarseUpper.isNull() || coarseLower.isNull())
        return QPoint(0, upper.height());

    const int w = coarseUpper.width();
    const StripScorer coarse(coarseUpper, coarseLower);
    double best = -2.0;
    int bestRows = 0, bestShift = 0;
    for (int rows = minRows; rows <= maxRows; ++rows) {
        for (int shift = -(w / 10); shift <= w / 10; ++shift) {
            const double score = coarse.score(rows, shift);
            if (score > best) { // equal scores keep the smaller overlap, then the smaller shift
                best = score;
                bestRows = rows;
                bestShift = shift;
            }
        }
    }
    if (best < 0.3)
        return QPoint(0, upper.height());

    const int h = std::min(upper.height(), lower.height());
    const int columnStep = upper.width() / 512 >= 2 ? upper.width() / 512 : 1;
    int rowsOut = bestRows * s, shiftOut = bestShift * s;
    double refined = -2.0;
    // The search covers one coarse step either way: with s = 3 and bestRows = 40, rows 117 to 123.
    // If no candidate scores above -2, the scaled-up coarse result stands.
    for (int rows = (bestRows - 1) * s; rows <= (bestRows + 1) * s; ++rows) {
        if (rows < 4 || rows > h)
            continue;
        for (int shift = (bestShift - 1) * s; shift <= (bestShift + 1) * s; ++shift) {
            const double score = overlapScore(upper, lower, rows, shift, columnStep);
            if (score > refined) {
                refined = score;
                rowsOut = rows;
                shiftOut = shift;
            }
        }
    }
    // With an upper height of 1000, 120 shared rows and a shift of 6, this is (6, 880).
    return QPoint(shiftOut, upper.height() - rowsOut);
}

// Draws the images in list order, each fading in over the rows it shares with the one before. Null
// images stay in the list, so that offsets still pair with the right neighbours.
QImage composeStitched(const QList<QImage>& imagesIn, const QList<QPoint>& offsets)
{
    const int count = int(imagesIn.size());
    if (count == 0)
        return QImage();
    QList<QImage> images;
    images.reserve(count);
    for (const QImage& image : imagesIn)
        images.append(image.isNull() ? image : asGray(image));
    std::vector<QPoint> pos(static_cast<size_t>(count));
    for (int j = 1; j < count; ++j) {
        const QPoint offset = j - 1 < offsets.size() ? offsets[j - 1] : QPoint(0, images[j - 1].height());
        pos[size_t(j)] = pos[size_t(j - 1)] + offset;
    }
    // The canvas widens to the left for negative positions but always starts at row 0, the first
    // image's top; rows placed above that are dropped in the drawing loop.
    int64_t minX = 0, right = 0, bottom = 0;
    for (int j = 0; j < count; ++j) {
        minX = std::min<int64_t>(minX, pos[size_t(j)].x());
        right = std::max<int64_t>(right, int64_t(pos[size_t(j)].x()) + images[j].width());
        bottom = std::max<int64_t>(bottom, int64_t(pos[size_t(j)].y()) + images[j].height());
    }
    const int64_t width = right - minX;
    if (width <= 0 || bottom <= 0 || width > 1000000 || bottom > 1000000)
        return QImage();
    QImage canvas(int(width), int(bottom), QImage::Format_Grayscale8);
    if (canvas.isNull())
        return QImage();
    canvas.fill(0);
    // Black is a valid pixel value, so a separate mask records what has been drawn. Without it,
    // new pixels would fade against the empty background.
    std::vector<uint8_t> mask(size_t(width) * size_t(bottom), 0);
    for (int j = 0; j < count; ++j) {
        const QImage& image = images[j];
        if (image.isNull())
            continue;
        const int x0 = int(pos[size_t(j)].x() - minX);
        const int top = pos[size_t(j)].y();
        const int prevBottom = j == 0 ? top : pos[size_t(j - 1)].y() + images[j - 1].height();
        const int overlapRows = std::max(1, prevBottom - top);
        for (int l = 0; l < image.height(); ++l) {
            const int k = top + l;
            if (k < 0 || k >= canvas.height())
                continue;
            const double wgt = k < prevBottom ? double(l) / overlapRows : 1.0;
            const uchar* src = image.constScanLine(l);
            uchar* dst = canvas.scanLine(k) + x0;
            uint8_t* m = mask.data() + size_t(k) * size_t(width) + size_t(x0);
            if (wgt >= 1.0) {
                std::copy(src, src + image.width(), dst);
                std::fill(m, m + image.width(), uint8_t(1));
                continue;
            }
            for (int c = 0; c < image.width(); ++c) {
                // Old 100 and new 200 at weight 0.25 give 125. Rounding rather than truncating
                // keeps the blend from drifting darker.
                dst[c] = m[c] ? uchar(std::lround(dst[c] * (1.0 - wgt) + src[c] * wgt)) : src[c];
                m[c] = 1;
            }
        }
    }
    return canvas;
}

bool plausibleSpacingRatio(double ownX, double ownY, double refX, double refY)
{
    auto plausible = [](double own, double ref) {
        if (!(own > 0) || !(ref > 0))
            return true; // an axis without spacing is not scaled
        const double r = own / ref; // the bound itself is accepted, through decimal rounding
        // The second test is r >= 1 / kMaxSpacingRatio written without a division, so shrinking
        // and enlarging have the same limit.
        return r <= kMaxSpacingRatio * (1 + 1e-9) && r * kMaxSpacingRatio >= 1 - 1e-9;
    };
    return plausible(ownX, refX) && plausible(ownY, refY);
}

// A null result means the spacings are too far apart; an unchanged image means scaling was
// unneeded or not possible. Callers must keep the two apart.
QImage toReferenceSpacing(const QImage& gray, double ownX, double ownY, double refX, double refY)
{
    if (!plausibleSpacingRatio(ownX, ownY, refX, refY))
        return QImage();
    if (gray.isNull() || !(ownX > 0) || !(ownY > 0) || !(refX > 0) || !(refY > 0))
        return gray;
    // An own spacing of 0.2 against a reference of 0.1 doubles the pixel count on that axis.
    const double rx = ownX / refX, ry = ownY / refY;
    if (std::abs(rx - 1.0) <= 0.01 && std::abs(ry - 1.0) <= 0.01)
        return gray;
    // Checked as doubles, before the casts to int, so an oversized result cannot overflow.
    const double w = std::round(gray.width() * rx), h = std::round(gray.height() * ry);
    if (!(w >= 1 && w <= kMaxStitchedSide) || !(h >= 1 && h <= kMaxStitchedSide))
        return gray;
    return asGray(gray.scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Averages whole boxes of source pixels and never enlarges. Rows are first added up per column,
// then the column totals per box, so each source pixel is read once.
QImage shrinkToWidth(const QImage& grayIn, int targetWidth)
{
    if (grayIn.isNull() || targetWidth < 1 || grayIn.width() <= targetWidth)
        return grayIn;
    const QImage gray = asGray(grayIn);
    const int w = gray.width(), h = gray.height();
    const int tw = targetWidth;
    const int th = std::max(1, int(std::lround(double(h) * tw / w)));
    QImage out(tw, th, QImage::Format_Grayscale8);
    if (out.isNull())
        return QImage();
    // Box edges, one more than there are boxes: 10 columns to 4 give 0, 2, 5, 7, 10. Neighbours
    // share an edge, so no column is skipped or counted twice.
    std::vector<int> x0(static_cast<size_t>(tw) + 1);
    for (int ox = 0; ox <= tw; ++ox)
        x0[size_t(ox)] = int(int64_t(ox) * w / tw);
    std::vector<uint32_t> columns(static_cast<size_t>(w));
    for (int oy = 0; oy < th; ++oy) {
        const int y0 = int(int64_t(oy) * h / th);
        const int y1 = std::max(y0 + 1, int(int64_t(oy + 1) * h / th));
        std::fill(columns.begin(), columns.end(), 0u);
        for (int y = y0; y < y1; ++y) {
            const uchar* line = gray.constScanLine(y);
            for (int x = 0; x < w; ++x)
                columns[size_t(x)] += line[x];
        }
        uchar* dst = out.scanLine(oy);
        for (int ox = 0; ox < tw; ++ox) {
            const int a = x0[size_t(ox)], b = std::max(a + 1, x0[size_t(ox) + 1]);
            uint64_t sum = 0;
            for (int x = a; x < b; ++x)
                sum += columns[size_t(x)];
            const uint64_t n = uint64_t(b - a) * uint64_t(y1 - y0);
            // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4, not 3.
            dst[ox] = uchar((sum + n / 2) / n);
        }
    }
    return out;
}

} // namespace analysis::stitch
