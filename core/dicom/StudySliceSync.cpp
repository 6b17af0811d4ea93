#include "dicom/StudySliceSync.h"

#include <cmath>
#include <limits>

namespace dicom::hanging {

namespace {

constexpr double kParallelCosine = 0.9397; // cos 20°

double dot(const double a[3], const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool hasPosition(const SliceAxis& a, int i)
{
    return i >= 0 && i < a.along.size() && !std::isnan(a.along.at(i));
}

// Slice i of from, along to's normal.
double projected(const SliceAxis& from, int i, const SliceAxis& to)
{
    return dot(to.normal, from.position.constData() + 3 * i);
}

} // namespace

SliceAxis sliceAxis(const QList<InstanceRow>& rows)
{
    SliceAxis axis;
    if (rows.isEmpty() || !rows.first().hasSpatialInfo)
        return axis;
    const InstanceRow& f = rows.first();
    const double r[3] = {f.orientationRowX, f.orientationRowY, f.orientationRowZ};
    const double c[3] = {f.orientationColX, f.orientationColY, f.orientationColZ};
    double n[3] = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2], r[0] * c[1] - r[1] * c[0]};
    const double length = std::sqrt(dot(n, n));
    if (!(length > 0.5))
        return axis;
    for (int k = 0; k < 3; ++k)
        axis.normal[k] = n[k] / length;
    axis.valid = true;
    axis.frameOfReference = f.frameOfReferenceUid.trimmed();
    axis.position.reserve(3 * rows.size());
    axis.along.reserve(rows.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const InstanceRow& row : rows) {
        const bool known = row.hasSpatialInfo;
        const double p[3] = {known ? row.imagePositionX : nan, known ? row.imagePositionY : nan,
                             known ? row.imagePositionZ : nan};
        axis.position << p[0] << p[1] << p[2];
        axis.along << dot(axis.normal, p);
    }
    return axis;
}

bool sameFrameOfReference(const SliceAxis& a, const SliceAxis& b)
{
    return !a.frameOfReference.isEmpty() && a.frameOfReference == b.frameOfReference;
}

int mapSlice(const SliceAxis& from, int index, const SliceAxis& to, double offsetMm)
{
    if (!from.valid || !to.valid || !hasPosition(from, index)
        || std::abs(dot(from.normal, to.normal)) < kParallelCosine)
        return -1;
    const double target = projected(from, index, to) + (sameFrameOfReference(from, to) ? 0.0 : offsetMm);
    int best = -1;
    double bestDistance = 0.0;
    for (int j = 0; j < to.along.size(); ++j) {
        if (!hasPosition(to, j))
            continue;
        const double d = std::abs(to.along.at(j) - target);
        if (best < 0 || d < bestDistance) {
            best = j;
            bestDistance = d;
        }
    }
    return best;
}

double alignmentOffset(const SliceAxis& from, int fromIndex, const SliceAxis& to, int toIndex)
{
    if (!from.valid || !to.valid || !hasPosition(from, fromIndex) || !hasPosition(to, toIndex)
        || sameFrameOfReference(from, to))
        return 0.0;
    return to.along.at(toIndex) - projected(from, fromIndex, to);
}

} // namespace dicom::hanging
