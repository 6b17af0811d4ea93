#include "render/SeriesGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

bool seriesGeometryMatches(const db::InstanceRow& a, const db::InstanceRow& b)
{
    const bool sameFrame = a.frameOfReferenceUid.isEmpty() || b.frameOfReferenceUid.isEmpty()
        || a.frameOfReferenceUid == b.frameOfReferenceUid;
    return sameFrame && std::abs(a.pixelSpacingX - b.pixelSpacingX) <= 0.01
        && std::abs(a.pixelSpacingY - b.pixelSpacingY) <= 0.01
        && std::abs(a.sliceThickness - b.sliceThickness) <= 0.15;
}

int seriesNumberValue(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

double earliestAcquisitionTime(const QList<db::InstanceRow>& rows)
{
    double best = -1.0;
    for (const db::InstanceRow& r : rows) {
        if (r.acquisitionTimeSeconds >= 0.0 && (best < 0.0 || r.acquisitionTimeSeconds < best))
            best = r.acquisitionTimeSeconds;
    }
    return best;
}

} // namespace render

namespace render {

namespace {

// Cosines of two planes within about one degree count as the same plane.
constexpr double samePlane = 0.9998;
// A gap this many times the usual one is a hole in the series, not jitter.
constexpr double holeFactor = 1.5;
// A hole up to this many usual gaps lacks one slice: it is filled from its neighbours, as a
// band of the lowest value would show air through the patient.
constexpr double oneMissing = 2.5;
// Slices closer than this along the stack lie at one position.
constexpr double samePosition = 0.01;
// A resampled grid may hold at most this many planes per slice before the series is refused.
constexpr int sparseFactor = 4;

double length(const double* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double dot(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Unit row, column and normal of a slice; false when degenerate.
bool frame(const SliceKey& k, double* row, double* col, double* normal)
{
    const double lr = length(k.cosines), lc = length(k.cosines + 3);
    if (!(lr > 1e-6) || !(lc > 1e-6))
        return false;
    for (int i = 0; i < 3; ++i) {
        row[i] = k.cosines[i] / lr;
        col[i] = k.cosines[3 + i] / lc;
    }
    normal[0] = row[1] * col[2] - row[2] * col[1];
    normal[1] = row[2] * col[0] - row[0] * col[2];
    normal[2] = row[0] * col[1] - row[1] * col[0];
    const double ln = length(normal);
    if (!(ln > 1e-6))
        return false;
    for (int i = 0; i < 3; ++i)
        normal[i] /= ln;
    return true;
}

// A value that is not a number sorts first, so that the order stays a strict weak order.
double sortKey(double v)
{
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

// Orders by position along the plane most slices share; false when positions cannot order them.
bool orderByPosition(const QList<SliceKey>& slices, SliceStack& s)
{
    const int n = int(slices.size());
    struct Plane {
        double row[3], col[3], normal[3];
        int count = 0;
        int first = 0;
    };
    std::vector<Plane> planes;
    std::vector<int> planeOf(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        if (!slices[i].hasGeometry)
            return false;
        Plane p;
        if (!frame(slices[i], p.row, p.col, p.normal))
            continue; // degenerate: not in any plane
        int found = -1;
        for (size_t j = 0; j < planes.size() && found < 0; ++j)
            if (dot(planes[j].row, p.row) >= samePlane && dot(planes[j].col, p.col) >= samePlane)
                found = int(j);
        if (found < 0) {
            p.first = i;
            planes.push_back(p);
            found = int(planes.size()) - 1;
        }
        ++planes[size_t(found)].count;
        planeOf[size_t(i)] = found;
    }
    if (planes.empty())
        return false;
    // Most slices decide the plane; a tie goes to the plane met first.
    int ref = 0;
    for (size_t j = 1; j < planes.size(); ++j)
        if (planes[j].count > planes[size_t(ref)].count)
            ref = int(j);
    const double* normal = planes[size_t(ref)].normal;

    struct Entry {
        int index;
        double at;
    };
    std::vector<Entry> entries;
    QList<int> leftOut;
    for (int i = 0; i < n; ++i) {
        if (planeOf[size_t(i)] != ref) {
            leftOut.append(i);
            continue;
        }
        entries.push_back({i, sortKey(dot(slices[i].position, normal))});
    }
    const auto [lo, hi] = std::minmax_element(entries.begin(), entries.end(),
                                              [](const Entry& a, const Entry& b) { return a.at < b.at; });
    // All at one position (phases of one slice): positions do not order them.
    if (entries.size() >= 2 && !(hi->at - lo->at > 0.01))
        return false;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
    s.basis = StackBasis::Position;
    for (const Entry& e : entries) {
        s.order.append(e.index);
        s.at.append(e.at);
    }
    s.leftOut = leftOut;
    std::copy(normal, normal + 3, s.normal);
    return true;
}

void orderByLocation(const QList<SliceKey>& slices, SliceStack& s)
{
    const int n = int(slices.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    const double first = n > 0 ? slices[0].sliceLocation : 0.0;
    const bool differs = std::any_of(slices.cbegin(), slices.cend(),
                                     [first](const SliceKey& k) { return std::abs(k.sliceLocation - first) > 0.01; });
    if (n >= 2 && differs) {
        s.basis = StackBasis::SliceLocation;
        std::stable_sort(order.begin(), order.end(), [&slices](int a, int b) {
            return sortKey(slices[a].sliceLocation) < sortKey(slices[b].sliceLocation);
        });
    }
    for (int i : order) {
        s.order.append(i);
        s.at.append(slices[i].sliceLocation);
    }
}

// The regular grid: the mean gap for an even stack, the usual (median) gap for an uneven one.
void placeOnGrid(SliceStack& s)
{
    const int n = int(s.order.size());
    s.planes = n;
    if (n < 2)
        return;
    std::vector<double> gaps;
    double largest = 0.0;
    for (int k = 1; k < n; ++k) {
        const double gap = std::abs(s.at[k] - s.at[k - 1]);
        if (gap > 0.001 && std::isfinite(gap)) {
            gaps.push_back(gap);
            if (gap > largest) {
                largest = gap;
                s.gapFrom = s.at[k - 1];
                s.gapTo = s.at[k];
            }
        }
    }
    if (gaps.empty())
        return;
    double sum = 0.0;
    for (double g : gaps)
        sum += g;
    std::vector<double> sorted = gaps;
    // The lower median, so that of two gaps the smaller one is the usual.
    const size_t middle = (sorted.size() - 1) / 2;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(middle), sorted.end());
    s.usualGap = sorted[middle];
    s.step = sum / double(gaps.size());
    // Slices kept in the caller's order have no positions to lay a grid by.
    if (s.basis == StackBasis::CallerOrder || !(largest > holeFactor * s.usualGap))
        return;
    const double span = s.at.back() - s.at.front();
    if (!std::isfinite(span))
        return; // a position that is not a number: nothing to lay a grid on
    s.uneven = true;
    for (double g : gaps)
        if (g > holeFactor * s.usualGap && g <= oneMissing * s.usualGap)
            ++s.singleGaps;
    const double planes = std::round(span / s.usualGap) + 1.0;
    if (!(planes <= double(sparseFactor) * n)) {
        s.tooSparse = true;
        return;
    }
    s.planes = int(planes);
    s.step = span / (planes - 1.0);
}

QString mm(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

SliceKey sliceKey(const db::InstanceRow& row)
{
    SliceKey k;
    k.hasGeometry = row.hasSpatialInfo;
    k.position[0] = row.imagePositionX;
    k.position[1] = row.imagePositionY;
    k.position[2] = row.imagePositionZ;
    const double c[6] = {row.orientationRowX, row.orientationRowY, row.orientationRowZ,
                         row.orientationColX, row.orientationColY, row.orientationColZ};
    std::copy(c, c + 6, k.cosines);
    k.sliceLocation = row.sliceLocation;
    k.rank = row.instanceNumber;
    return k;
}

namespace {

SliceStack orderedStack(const QList<SliceKey>& slices)
{
    SliceStack s;
    if (slices.size() < 2 || !orderByPosition(slices, s)) {
        s = SliceStack();
        orderByLocation(slices, s);
    }
    return s;
}

} // namespace

SliceStack stackSlices(const QList<SliceKey>& slices)
{
    SliceStack s = orderedStack(slices);
    placeOnGrid(s);
    return s;
}

SliceStack stackSlicesOnce(const QList<SliceKey>& slices)
{
    SliceStack s = orderedStack(slices);
    if (s.basis != StackBasis::CallerOrder) {
        QList<int> order;
        QList<double> at;
        const int n = int(s.order.size());
        for (int k = 0; k < n;) {
            // A run of slices at the position of its first one.
            int end = k + 1;
            while (end < n && std::abs(s.at[end] - s.at[k]) <= samePosition)
                ++end;
            int kept = k;
            for (int j = k + 1; j < end; ++j)
                if (slices[s.order[j]].rank < slices[s.order[kept]].rank)
                    kept = j;
            for (int j = k; j < end; ++j)
                if (j != kept)
                    s.repeats.append({s.order[j], s.order[kept]});
            order.append(s.order[kept]);
            at.append(s.at[kept]);
            k = end;
        }
        s.order = order;
        s.at = at;
    }
    placeOnGrid(s);
    return s;
}

SliceStack stackSlices(const QList<db::InstanceRow>& rows)
{
    QList<SliceKey> keys;
    keys.reserve(rows.size());
    for (const db::InstanceRow& r : rows)
        keys.append(sliceKey(r));
    return stackSlices(keys);
}

QString SliceStack::gapText() const
{
    if (!uneven)
        return QString();
    const QString gap = QStringLiteral("Разрыв между срезами: %1 мм (от %2 до %3 мм) при обычном шаге %4 мм")
                            .arg(mm(gapTo - gapFrom), mm(gapFrom), mm(gapTo), QString::number(usualGap, 'f', 2));
    if (tooSparse)
        return gap + QStringLiteral(" — серия слишком разрежена, объём не построен");
    if (gapTo - gapFrom <= oneMissing * usualGap) {
        if (singleGaps > 1)
            return gap + QStringLiteral(" — пропущенные срезы (%1) интерполированы по соседним").arg(singleGaps);
        return gap + QStringLiteral(" — пропущенный срез интерполирован по соседним");
    }
    const QString text = gap + QStringLiteral(" — срезы размещены по своим позициям, промежуток оставлен пустым");
    if (singleGaps > 0)
        return text + QStringLiteral("; одиночных пропущенных срезов интерполировано по соседним: %1").arg(singleGaps);
    return text;
}

std::vector<PlaneSource> SliceStack::planeSources() const
{
    std::vector<PlaneSource> out(size_t(std::max(planes, 0)));
    const int n = int(order.size());
    if (!uneven || tooSparse || planes < 2) {
        for (int k = 0; k < int(out.size()) && k < n; ++k)
            out[size_t(k)] = {k, k, 0.0};
        return out;
    }
    const double start = at.front();
    const double near = 0.5 * step + 1e-6;
    int a = 0;
    for (int j = 0; j < planes; ++j) {
        const double g = start + j * step;
        // a: the last slice at or before the plane, b: the next one.
        while (a + 1 < n && at[a + 1] <= g + 1e-6)
            ++a;
        const int b = std::min(a + 1, n - 1);
        const double gap = at[b] - at[a];
        PlaneSource& p = out[size_t(j)];
        if (b == a || std::abs(g - at[a]) <= 1e-6) {
            p = {a, a, 0.0};
        } else if (gap <= oneMissing * usualGap) {
            p = {a, b, std::clamp((g - at[a]) / gap, 0.0, 1.0)};
        } else if (g - at[a] <= near) {
            p = {a, a, 0.0};
        } else if (at[b] - g <= near) {
            p = {b, b, 0.0};
        } // else: inside the hole, nothing to show
    }
    return out;
}

namespace {

float blend(float a, float b, float t) { return a + (b - a) * t; }
qint16 blend(qint16 a, qint16 b, float t) { return qint16(std::lrint(float(a) + float(int(b) - int(a)) * t)); }

template <typename T, typename Allocator>
void resampleAny(const std::vector<T, Allocator>& slices, size_t planeSize, const std::vector<PlaneSource>& sources, T fill,
                 T* out)
{
    for (size_t j = 0; j < sources.size(); ++j) {
        T* dst = out + j * planeSize;
        const PlaneSource& p = sources[j];
        if (p.a < 0) {
            std::fill(dst, dst + planeSize, fill);
            continue;
        }
        const T* a = slices.data() + size_t(p.a) * planeSize;
        const T* b = slices.data() + size_t(p.b) * planeSize;
        if (p.a == p.b || p.t <= 0.0) {
            std::copy(a, a + planeSize, dst);
            continue;
        }
        const float t = float(p.t);
        for (size_t i = 0; i < planeSize; ++i)
            dst[i] = blend(a[i], b[i], t);
    }
}

} // namespace

void resamplePlanes(const std::vector<float>& slices, size_t planeSize, const std::vector<PlaneSource>& sources,
                    float fill, float* out)
{
    resampleAny(slices, planeSize, sources, fill, out);
}

void resamplePlanes(const VoxelCodes& slices, size_t planeSize, const std::vector<PlaneSource>& sources,
                    qint16 fill, qint16* out)
{
    resampleAny(slices, planeSize, sources, fill, out);
}

QList<db::InstanceRow> rowsInStackOrder(const QList<db::InstanceRow>& rows)
{
    const SliceStack s = stackSlices(rows);
    QList<db::InstanceRow> out;
    out.reserve(rows.size());
    for (int i : s.order)
        out.append(rows[i]);
    for (int i : s.leftOut)
        out.append(rows[i]);
    return out;
}

} // namespace render
