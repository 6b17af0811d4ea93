#include "analysis/VesselTracing.h"

#include "analysis/CurvedMprRenderer.h"
#include "analysis/VesselGeometry.h"
#include "render/FusionVolume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace analysis {

using namespace vessel;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGridStepMm = 0.5; // candidate and centring grid around the click
constexpr int kGridHalfSteps = 6;
constexpr double kGridRadiusMm = 3.0;
constexpr double kTrackStepMm = 1.5;
constexpr int kMaxTrackSteps = 250;

struct LumenRange {
    double lo = 0.0;
    double hi = 0.0;
    bool contains(double v) const { return lo <= v && v <= hi; }
};

LumenRange lumenRange(double reference)
{
    const double j = std::max(std::abs(reference) * 0.25, 50.0);
    return {std::max(reference - j, 100.0), std::min(reference + j, 700.0)};
}

struct LumenRegion {
    int pixelCount = 0;
    double centroidColumn = 0.0;
    double centroidRow = 0.0;
    bool touchesBorder = false;
};

struct LumenCentre {
    Vec3 position{0.0, 0.0, 0.0};
    double area = 0.0;
    bool found = false;
};

// One sampled plane with its axes; the tracer only needs the raw values.
struct Section {
    CrossSectionResult image;
    Vec3 center{0.0, 0.0, 0.0};
    Vec3 u{0.0, 0.0, 0.0};
    Vec3 w{0.0, 0.0, 0.0};
    double side = 0.0;

    bool isNull() const
    {
        return image.image.isNull() || image.imageWidth <= 0 || image.imageHeight <= 0
            || image.values.size() != qsizetype(image.imageWidth) * image.imageHeight;
    }
    int columns() const { return image.imageWidth; }
    int rows() const { return image.imageHeight; }
    float value(int column, int row) const { return image.values[qsizetype(row) * columns() + column]; }
    double pixelArea() const { return image.pixelSpacingMm * image.pixelSpacingMm; }
};

Section crossSection(const render::FusionVolume& volume, const Vec3& p, const Vec3& u, const Vec3& w, double side)
{
    Section s;
    s.image = CurvedMprRenderer::renderCrossSection(volume, p, u, w, side, 300.0, 800.0);
    s.center = p;
    s.u = u;
    s.w = w;
    s.side = side;
    return s;
}

Section crossSectionAlong(const render::FusionVolume& volume, const Vec3& p, const Vec3& d, double side)
{
    Vec3 u, w;
    perpendicularAxes(d, u, w);
    return crossSection(volume, p, u, w, side);
}

// The centre pixel when it is lumen, else the first lumen pixel on the square rings around it.
bool seedPixel(const Section& s, const LumenRange& range, int maxRing, int& column, int& row)
{
    const int c0 = s.columns() / 2, r0 = s.rows() / 2;
    if (range.contains(s.value(c0, r0))) {
        column = c0;
        row = r0;
        return true;
    }
    for (int r = 1; r <= maxRing; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != r)
                    continue;
                const int c = c0 + dx, y = r0 + dy;
                if (c < 0 || y < 0 || c >= s.columns() || y >= s.rows())
                    continue;
                if (range.contains(s.value(c, y))) {
                    column = c;
                    row = y;
                    return true;
                }
            }
        }
    }
    return false;
}

// 4-connected flood fill over lumen pixels; returns false when the seed cannot start a region.
bool growRegion(const Section& s, const LumenRange& range, int seedColumn, int seedRow,
                std::vector<uint8_t>& visited, std::vector<int>& stack, LumenRegion& region)
{
    const int m = s.columns(), h = s.rows();
    const int seed = seedRow * m + seedColumn;
    if (visited[size_t(seed)] || !range.contains(s.value(seedColumn, seedRow)))
        return false;
    region = LumenRegion();
    double sumColumns = 0.0, sumRows = 0.0;
    stack.clear();
    stack.push_back(seed);
    visited[size_t(seed)] = 1;
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        const int c = index % m, r = index / m;
        ++region.pixelCount;
        sumColumns += c;
        sumRows += r;
        if (c == 0 || r == 0 || c == m - 1 || r == h - 1)
            region.touchesBorder = true;
        const int neighbours[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& n : neighbours) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= m || n[1] >= h)
                continue;
            const int ni = n[1] * m + n[0];
            if (visited[size_t(ni)] || !range.contains(s.value(n[0], n[1])))
                continue;
            visited[size_t(ni)] = 1;
            stack.push_back(ni);
        }
    }
    region.centroidColumn = sumColumns / region.pixelCount;
    region.centroidRow = sumRows / region.pixelCount;
    return true;
}

bool seedAndGrow(const Section& s, const LumenRange& range, int maxRing, LumenRegion& region)
{
    int column = 0, row = 0;
    if (!seedPixel(s, range, maxRing, column, row))
        return false;
    std::vector<uint8_t> visited(size_t(s.columns()) * size_t(s.rows()), 0);
    std::vector<int> stack;
    return growRegion(s, range, column, row, visited, stack, region);
}

Vec3 regionCentre(const Section& s, const LumenRegion& region)
{
    const double span = std::max(s.columns() - 1, 1);
    const double a = region.centroidColumn / span * s.side - s.side / 2.0;
    const double b = region.centroidRow / span * s.side - s.side / 2.0;
    return addScaled(addScaled(s.center, s.u, a), s.w, b);
}

LumenCentre lumenCentreAt(const render::FusionVolume& volume, const Vec3& p, const Vec3& u, const Vec3& w,
                          double side, const LumenRange& range)
{
    LumenCentre centre;
    const Section s = crossSection(volume, p, u, w, side);
    if (s.isNull())
        return centre;
    LumenRegion region;
    if (!seedAndGrow(s, range, 5, region) || region.pixelCount < 5)
        return centre;
    centre.position = regionCentre(s, region);
    centre.area = region.pixelCount * s.pixelArea();
    centre.found = true;
    return centre;
}

// Every lumen component of more than 2 pixels, scanning rows top to bottom.
QList<LumenRegion> components(const Section& s, const LumenRange& range)
{
    QList<LumenRegion> found;
    std::vector<uint8_t> visited(size_t(s.columns()) * size_t(s.rows()), 0);
    std::vector<int> stack;
    for (int r = 0; r < s.rows(); ++r) {
        for (int c = 0; c < s.columns(); ++c) {
            LumenRegion region;
            if (growRegion(s, range, c, r, visited, stack, region) && region.pixelCount > 2)
                found.append(region);
        }
    }
    return found;
}

bool insideGrid(const render::FusionVolume& volume, const Vec3& p)
{
    double x = 0, y = 0, z = 0;
    if (!volume.geometry.physicalToVoxel(p[0], p[1], p[2], x, y, z))
        return false;
    return x >= 0.0 && y >= 0.0 && z >= 0.0 && x < volume.geometry.width
        && y < volume.geometry.height && z < volume.geometry.depth;
}

// Why tracking in one direction ended.
enum class TrackStop { LeftVolume, LumenLost, Widened, Branch, StepLimit };

struct TrackResult {
    QList<Vec3> centres;
    bool branch = false;
    TrackStop stop = TrackStop::StepLimit;
};

// A narrowed lumen is followed down to this fraction of the reference area; a narrowing longer
// than kLongestNarrowingMm is taken as the vessel's new calibre. A stretch without lumen (a
// tight stenosis lost to partial volume, an occlusion) is bridged up to kLookAheadMm along the
// direction when a lumen of the reference calibre follows.
constexpr double kNarrowestRatio = 0.05;
constexpr double kSteadyRatio = 0.6; // below: a narrowing, followed without steering
constexpr int kSteerSteps = 4;
constexpr double kLongestNarrowingMm = 30.0;
constexpr double kLookAheadMm = 12.0;

bool isBranch(const Section& s, const LumenRange& range, double reference)
{
    int branches = 0;
    for (const LumenRegion& component : components(s, range)) {
        const double r = component.pixelCount * s.pixelArea() / reference;
        if (r >= 0.15 && r <= 0.85)
            ++branches;
    }
    return branches >= 2;
}

// The first lumen of the reference calibre straight ahead of p, within the look-ahead distance.
bool lumenAhead(const render::FusionVolume& volume, const Vec3& p, const Vec3& d, double side, const LumenRange& range,
                double reference, Vec3& centre)
{
    const int steps = int(kLookAheadMm / kTrackStepMm);
    for (int k = 2; k <= steps; ++k) {
        const Vec3 q = addScaled(p, d, kTrackStepMm * k);
        if (!insideGrid(volume, q))
            return false;
        const Section s = crossSectionAlong(volume, q, d, side);
        if (s.isNull())
            return false;
        LumenRegion region;
        if (!seedAndGrow(s, range, 5, region) || region.pixelCount < 5 || region.touchesBorder)
            continue;
        const double ratio = region.pixelCount * s.pixelArea() / reference;
        if (ratio >= 0.35 && ratio <= 2.5) {
            centre = regionCentre(s, region);
            return true;
        }
    }
    return false;
}

TrackResult track(const render::FusionVolume& volume, Vec3 p, Vec3 d, double area, double side,
                  const LumenRange& range)
{
    TrackResult out;
    double reference = std::max(area, 1e-6);
    double narrowedMm = 0.0;
    QList<Vec3> trail{p};
    // The direction is the chord over the last few centres: a single step's centre wobble tilts
    // the next section by degrees, and a tilted plane through a tapering lumen shifts its centre
    // further, so steering step by step spirals off the axis at a narrowing. Inside a narrowing
    // the direction is kept: an eccentric residual lumen moves the trace, not the axis.
    auto follow = [&](const Vec3& c, bool steer) {
        trail.append(c);
        out.centres.append(c);
        const Vec3& back = trail[std::max<qsizetype>(0, trail.size() - 1 - kSteerSteps)];
        if (steer && length(sub(c, back)) > 1e-6)
            d = normalise(sub(c, back));
        p = c;
    };
    // Through a narrowing the reference stays that of the vessel before it, so the calibre
    // beyond is recognised again; a narrowing that goes on is the vessel's new calibre.
    // The narrowed stretch counts once the vessel is found beyond it: a trace that ends inside
    // it ends where the narrowing began, as where a vessel tapers off or is cut.
    int unconfirmed = 0;
    auto narrowed = [&](const Vec3& c, double regionArea) {
        narrowedMm += kTrackStepMm;
        ++unconfirmed;
        if (narrowedMm > kLongestNarrowingMm) {
            reference = regionArea;
            narrowedMm = 0.0;
            unconfirmed = 0;
        }
        follow(c, false);
    };
    auto stop = [&](TrackStop why) {
        out.centres.resize(out.centres.size() - unconfirmed);
        out.stop = why;
        out.branch = why == TrackStop::Branch;
        return out;
    };
    for (int step = 0; step < kMaxTrackSteps; ++step) {
        const Vec3 q = addScaled(p, d, kTrackStepMm);
        if (!insideGrid(volume, q))
            return stop(TrackStop::LeftVolume);
        const Section s = crossSectionAlong(volume, q, d, side);
        if (s.isNull())
            return stop(TrackStop::LumenLost);
        LumenRegion region;
        const bool found = seedAndGrow(s, range, 5, region) && region.pixelCount >= 5;
        const double regionArea = found ? region.pixelCount * s.pixelArea() : 0.0;
        const double ratio = regionArea / reference;
        if (found && !region.touchesBorder && ratio >= 0.35 && ratio <= 2.5) {
            if (ratio < kSteadyRatio) {
                narrowed(regionCentre(s, region), regionArea);
                continue;
            }
            reference = 0.3 * regionArea + 0.7 * reference;
            narrowedMm = 0.0;
            unconfirmed = 0;
            follow(regionCentre(s, region), true);
            continue;
        }
        // A fork shows as two lumens of a branch's calibre, whatever the seed found.
        if (isBranch(s, range, reference))
            return stop(TrackStop::Branch);
        if (found && (region.touchesBorder || ratio > 2.5))
            return stop(TrackStop::Widened);
        if (found && ratio >= kNarrowestRatio) {
            narrowed(regionCentre(s, region), regionArea);
            continue;
        }
        Vec3 beyond;
        if (!lumenAhead(volume, p, d, side, range, reference, beyond))
            return stop(TrackStop::LumenLost);
        narrowedMm = 0.0;
        unconfirmed = 0;
        follow(beyond, true);
    }
    return stop(TrackStop::StepLimit);
}

QString stopText(TrackStop why)
{
    switch (why) {
    case TrackStop::LeftVolume:
        return QStringLiteral("край объёма");
    case TrackStop::Widened:
        return QStringLiteral("просвет резко расширился или не уместился в сечение");
    case TrackStop::Branch:
        return QStringLiteral("развилка сосуда");
    case TrackStop::StepLimit:
        return QStringLiteral("достигнута предельная длина трассы");
    case TrackStop::LumenLost:
        break;
    }
    return QStringLiteral("просвет потерян (сосуд закончился, окклюзия или слабый контраст)");
}

// "Построена 21 точка", "Построено 24 точки", "Построено 25 точек".
QString builtPoints(qsizetype count)
{
    const qsizetype last = count % 10, lastTwo = count % 100;
    const bool one = last == 1 && lastTwo != 11;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return QStringLiteral("%1 %2 %3")
        .arg(one ? QStringLiteral("Построена") : QStringLiteral("Построено"))
        .arg(count)
        .arg(one ? QStringLiteral("точка") : few ? QStringLiteral("точки") : QStringLiteral("точек"));
}

QList<Vec3> smooth(const QList<Vec3>& in)
{
    const int n = int(in.size());
    if (n <= 2)
        return in;
    QList<Vec3> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int a = std::max(i - 2, 0), b = std::min(i + 2, n - 1);
        Vec3 sum{0.0, 0.0, 0.0};
        for (int k = a; k <= b; ++k)
            sum = add(sum, in[k]);
        out.append(scale(sum, 1.0 / (b - a + 1)));
    }
    return out;
}

double distanceToSegment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = sub(b, a);
    const double len2 = dot(ab, ab);
    if (len2 <= 1e-12)
        return length(sub(p, a));
    const double t = std::clamp(dot(sub(p, a), ab) / len2, 0.0, 1.0);
    return length(sub(p, addScaled(a, ab, t)));
}

// Keeps the points needed to stay within the tolerance, and never leaves a gap over maxGap.
void simplifySpan(const QList<Vec3>& pts, int first, int last, std::vector<uint8_t>& keep)
{
    constexpr double tolerance = 0.7;
    constexpr double maxGap = 20.0;
    while (last - first > 1) {
        int farthest = first + 1;
        double farthestDistance = -1.0;
        for (int i = first + 1; i < last; ++i) {
            const double dist = distanceToSegment(pts[i], pts[first], pts[last]);
            if (dist > farthestDistance) {
                farthestDistance = dist;
                farthest = i;
            }
        }
        int split = farthest;
        if (farthestDistance <= tolerance) {
            if (length(sub(pts[last], pts[first])) > maxGap)
                split = (first + last) / 2;
            else
                return;
        }
        keep[size_t(split)] = 1;
        simplifySpan(pts, first, split, keep);
        first = split;
    }
}

QList<Vec3> simplify(const QList<Vec3>& pts)
{
    const int n = int(pts.size());
    if (n <= 2)
        return pts;
    std::vector<uint8_t> keep(size_t(n), 0);
    keep.front() = keep.back() = 1;
    simplifySpan(pts, 0, n - 1, keep);
    QList<Vec3> out;
    for (int i = 0; i < n; ++i) {
        if (keep[size_t(i)])
            out.append(pts[i]);
    }
    return out;
}

VesselTraceResult failure(const QString& message)
{
    VesselTraceResult r;
    r.message = message;
    return r;
}

// Offsets of the 0.5 mm grid within 3 mm, x outermost, z innermost.
template <typename Visit>
void forEachGridOffset(Visit visit)
{
    for (int i = -kGridHalfSteps; i <= kGridHalfSteps; ++i) {
        for (int j = -kGridHalfSteps; j <= kGridHalfSteps; ++j) {
            for (int k = -kGridHalfSteps; k <= kGridHalfSteps; ++k) {
                const Vec3 offset{kGridStepMm * i, kGridStepMm * j, kGridStepMm * k};
                const double len = length(offset);
                if (len <= kGridRadiusMm)
                    visit(offset, len);
            }
        }
    }
}

struct Candidate {
    Vec3 position;
    float value = 0.0f;
    double distance = 0.0;
};

} // namespace

VesselTraceResult traceVesselFromClick(const render::FusionVolume& volume, const std::array<double, 3>& clickPoint)
{
    if (!volume.isValid())
        return failure(QStringLiteral("Объём не построен."));
    double cx = 0, cy = 0, cz = 0;
    const auto& g = volume.geometry;
    // A click beyond the grid is reported as such rather than as a density of -3000 HU.
    if (!g.physicalToVoxel(clickPoint[0], clickPoint[1], clickPoint[2], cx, cy, cz)
        || !(cx >= -0.5 && cy >= -0.5 && cz >= -0.5 && cx < g.width - 0.5 && cy < g.height - 0.5
             && cz < g.depth - 0.5))
        return failure(QStringLiteral("Точка клика вне объёма."));

    QList<Candidate> candidates;
    forEachGridOffset([&](const Vec3& offset, double len) {
        const Vec3 p = add(clickPoint, offset);
        double x = 0, y = 0, z = 0;
        if (!g.physicalToVoxel(p[0], p[1], p[2], x, y, z))
            return;
        const float v = volume.nearestVoxelValue(x, y, z);
        if (v >= 100.0f && v <= 700.0f)
            candidates.append({p, v, len});
    });
    if (candidates.size() < 10) {
        const QString density = QString::number(double(volume.nearestVoxelValueAt(clickPoint)), 'f', 0);
        return failure(QStringLiteral("Рядом с точкой клика нет контрастированного просвета (плотность в точке %1 HU) — возможно, клик попал на кость или в мягкие ткани. Кликните внутри просвета сосуда.")
                           .arg(density));
    }

    std::vector<float> sorted;
    sorted.reserve(size_t(candidates.size()));
    for (const Candidate& c : candidates)
        sorted.push_back(c.value);
    std::sort(sorted.begin(), sorted.end());
    const double reference = sorted[size_t(std::floor((sorted.size() - 1) * 0.9))];
    const LumenRange range = lumenRange(reference);

    // The candidate holding the reference value is always in range, so a seed exists.
    Vec3 seed = clickPoint;
    double best = -1.0;
    for (const Candidate& c : candidates) {
        if (range.contains(c.value) && (best < 0.0 || c.distance < best)) {
            best = c.distance;
            seed = c.position;
        }
    }

    for (int iteration = 0; iteration < 8; ++iteration) {
        Vec3 sum{0.0, 0.0, 0.0};
        int count = 0;
        forEachGridOffset([&](const Vec3& offset, double) {
            const Vec3 p = add(seed, offset);
            if (range.contains(volume.nearestVoxelValueAt(p))) {
                sum = add(sum, p);
                ++count;
            }
        });
        if (count == 0)
            break;
        const Vec3 average = scale(sum, 1.0 / count);
        if (!range.contains(volume.nearestVoxelValueAt(average)))
            break;
        const double move = length(sub(average, seed));
        seed = average;
        if (move < 0.1)
            break;
    }

    // Directions over the upper hemisphere by the golden angle.
    std::vector<Vec3> directions;
    directions.reserve(160);
    const double goldenAngle = (3.0 - std::sqrt(5.0)) * kPi;
    for (int i = 0; i < 160; ++i) {
        const double z = 1.0 - (i + 0.5) / 160.0;
        const double r = std::sqrt(std::max(1.0 - z * z, 0.0));
        const double phi = i * goldenAngle;
        directions.push_back({r * std::cos(phi), r * std::sin(phi), z});
    }

    double smallestChord = 0.0, longestChord = -1.0;
    size_t fallback = 0;
    for (size_t i = 0; i < directions.size(); ++i) {
        double chord = 0.0;
        for (double sign : {1.0, -1.0}) {
            double run = 0.0;
            for (int k = 1; k <= 80; ++k) {
                const double t = 0.5 * k;
                if (!range.contains(volume.nearestVoxelValueAt(addScaled(seed, directions[i], sign * t))))
                    break;
                run = t;
            }
            chord += run;
        }
        if (i == 0 || chord < smallestChord)
            smallestChord = chord;
        if (chord > longestChord) {
            longestChord = chord;
            fallback = i;
        }
    }
    const double side = std::clamp(smallestChord * 3.5, 20.0, 45.0);

    // The direction of the smallest closed cross-section is the vessel's axis.
    size_t winner = fallback;
    double smallestArea = -1.0;
    for (size_t i = 0; i < directions.size(); ++i) {
        const Section s = crossSectionAlong(volume, seed, directions[i], side);
        if (s.isNull())
            continue;
        LumenRegion region;
        if (!seedAndGrow(s, range, 3, region) || region.pixelCount < 5 || region.touchesBorder)
            continue;
        const double area = region.pixelCount * s.pixelArea();
        if (smallestArea < 0.0 || area < smallestArea) {
            smallestArea = area;
            winner = i;
        }
    }
    return traceVesselPath(volume, seed, addScaled(seed, directions[winner], 3.0), reference);
}

VesselTraceResult traceVesselPath(const render::FusionVolume& volume, const std::array<double, 3>& startPoint,
                                  const std::array<double, 3>& directionPoint, double referenceValue)
{
    const Vec3 d0 = normalise(sub(directionPoint, startPoint));
    const LumenRange range = lumenRange(referenceValue);
    Vec3 u, w;
    perpendicularAxes(d0, u, w);

    const Section first = crossSection(volume, startPoint, u, w, 20.0);
    if (first.isNull())
        return failure(QStringLiteral("Не удалось построить сечение в точке клика."));
    int seedColumn = 0, seedRow = 0;
    if (!seedPixel(first, range, 5, seedColumn, seedRow))
        return failure(QStringLiteral("Не нашли просвет сосуда рядом с точкой клика — кликните точнее внутри контрастированного просвета."));
    std::vector<uint8_t> visited(size_t(first.columns()) * size_t(first.rows()), 0);
    std::vector<int> stack;
    LumenRegion startRegion;
    growRegion(first, range, seedColumn, seedRow, visited, stack, startRegion);
    const double startArea = startRegion.pixelCount * first.pixelArea();
    const double radius = std::sqrt(std::max(startArea, 1e-6) / kPi);
    const double side = std::clamp(2.0 * radius * 3.5, 20.0, 45.0);

    const LumenCentre c1 = lumenCentreAt(volume, startPoint, u, w, side, range);
    const LumenCentre c2 = lumenCentreAt(volume, directionPoint, u, w, side, range);
    // Without a direction there is nothing to follow; treat it like an unsure start.
    if (!c1.found || !c2.found || dot(d0, d0) == 0.0)
        return failure(QStringLiteral("Не удалось уверенно выделить просвет сосуда рядом с точкой клика — кликните ближе к центру контрастированного просвета."));

    const TrackResult forward = track(volume, c2.position, d0, c2.area, side, range);
    const TrackResult backward = track(volume, c1.position, scale(d0, -1.0), c1.area, side, range);
    QList<Vec3> raw;
    raw.reserve(backward.centres.size() + forward.centres.size() + 2);
    for (auto it = backward.centres.crbegin(); it != backward.centres.crend(); ++it)
        raw.append(*it);
    raw.append(c1.position);
    raw.append(c2.position);
    raw.append(forward.centres);
    if (raw.size() <= 4)
        return failure(QStringLiteral("Построенный путь слишком короткий (%1 точек) — вероятно, слабый контраст или сосуд быстро теряется. Попробуйте кликнуть в более контрастном участке.")
                           .arg(raw.size()));

    VesselTraceResult result;
    const QList<Vec3> smoothed = smooth(raw);
    result.points = simplify(smoothed);
    result.ok = true;
    result.stoppedAtBranch = forward.branch || backward.branch;

    double lowest = 0.0, highest = 0.0;
    int counted = 0;
    for (const Vec3& p : smoothed) {
        double x = 0, y = 0, z = 0;
        if (!volume.geometry.physicalToVoxel(p[0], p[1], p[2], x, y, z))
            continue;
        const double v = volume.nearestVoxelValue(x, y, z);
        lowest = counted == 0 ? v : std::min(lowest, v);
        highest = counted == 0 ? v : std::max(highest, v);
        ++counted;
    }
    if (counted > 0) {
        result.windowCenter = (highest + lowest) / 2.0;
        result.windowWidth = std::max(1.2 * std::max(highest - lowest, 1.0), 350.0);
    } else {
        result.windowCenter = referenceValue;
        result.windowWidth = 350.0;
    }

    result.message = result.stoppedAtBranch
        ? QStringLiteral("%1. Трассировка остановлена на развилке сосуда с одной из сторон — продолжение можно добавить Ctrl+кликом у конца кривой в нужной ветви.").arg(builtPoints(result.points.size()))
        : QStringLiteral("%1. Результат нужно визуально проверить и при необходимости скорректировать вручную.").arg(builtPoints(result.points.size()));
    // Each end named by its height in the patient (the curved MPR starts at the upper one).
    const bool startIsUpper = raw.first()[2] >= raw.last()[2];
    const QString start = stopText(backward.stop), end = stopText(forward.stop);
    result.message += QStringLiteral(" Причина остановки: вверху — %1; внизу — %2.")
                          .arg(startIsUpper ? start : end, startIsUpper ? end : start);
    return result;
}

} // namespace analysis
