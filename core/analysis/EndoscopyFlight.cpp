#include "analysis/EndoscopyFlight.h"

#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

struct D3 {
    double x = 0, y = 0, z = 0;
    D3 operator+(const D3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3 operator-(const D3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(const D3& o) const { return x * o.x + y * o.y + z * o.z; }
    double norm2() const { return dot(*this); }
    D3 cross(const D3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    D3 normalized() const
    {
        const double n = std::sqrt(norm2());
        return n > 0 ? D3{x / n, y / n, z / n} : *this;
    }
    QVector3D toQ() const { return QVector3D(float(x), float(y), float(z)); }
};
D3 fromQ(const QVector3D& v) { return {v.x(), v.y(), v.z()}; }

// How many picture pixels one voxel spans along each axis of a picture whose two axes have the
// given spacings and voxel counts: the stretch MprVolume::scaleToPhysicalAspect applies.
void pictureScale(int countA, int countB, double a, double b, double& fa, double& fb)
{
    fa = fb = 1.0;
    if (!(a > 0.0) || !(b > 0.0) || std::abs(a - b) < 0.01 || countA < 1 || countB < 1)
        return;
    const double m = std::min(a, b);
    const double wa = std::round(countA * a / m), wb = std::round(countB * b / m);
    if (!(wa < 1 << 20) || !(wb < 1 << 20))
        return;
    fa = std::max(1.0, wa) / countA;
    fb = std::max(1.0, wb) / countB;
}

// A smooth scaling maps pixel centres onto pixel centres.
double toPicture(double voxel, double f) { return (voxel + 0.5) * f - 0.5; }
double fromPicture(double pixel, double f) { return (pixel + 0.5) / f - 0.5; }

constexpr double kSpeeds[10] = {4, 6, 9, 13, 18, 25, 35, 50, 70, 100};

} // namespace

QVector3D modelToVoxel(const render::MprVolume& v, const QVector3D& p)
{
    return QVector3D(float(p.x() / v.spacingX + v.width / 2.0), float(p.y() / v.spacingY + v.height / 2.0),
                     float(p.z() / v.spacingZ + v.depth / 2.0));
}

QVector3D voxelToModel(const render::MprVolume& v, const QVector3D& voxel)
{
    return QVector3D(float((voxel.x() - v.width / 2.0) * v.spacingX), float((voxel.y() - v.height / 2.0) * v.spacingY),
                     float((voxel.z() - v.depth / 2.0) * v.spacingZ));
}

bool patientToModel(const render::MprVolume& v, const render::FusionVolumeGeometry* fusion, const std::array<double, 3>& patient,
                    QVector3D* model)
{
    QVector3D voxel;
    if (v.hasPatientGeometry) {
        const auto vox = v.patientToVoxel(QVector3D(float(patient[0]), float(patient[1]), float(patient[2])));
        if (!vox)
            return false;
        voxel = *vox;
    } else {
        double x, y, z;
        if (!fusion || !fusion->physicalToVoxel(patient[0], patient[1], patient[2], x, y, z))
            return false;
        voxel = QVector3D(float(x), float(y), float(z));
    }
    if (model)
        *model = voxelToModel(v, voxel);
    return true;
}

std::array<double, 3> voxelToPatient(const render::MprVolume& v, const render::FusionVolumeGeometry* fusion, const QVector3D& voxel)
{
    if (v.hasPatientGeometry || !fusion) {
        const QVector3D p = v.voxelToPatient(voxel.x(), voxel.y(), voxel.z());
        return {p.x(), p.y(), p.z()};
    }
    std::array<double, 3> out{};
    fusion->voxelToPhysical(voxel.x(), voxel.y(), voxel.z(), out[0], out[1], out[2]);
    return out;
}

std::array<double, 3> modelToPatient(const render::MprVolume& v, const render::FusionVolumeGeometry* fusion, const QVector3D& model)
{
    return voxelToPatient(v, fusion, modelToVoxel(v, model));
}

QList<EndoscopyPathSample> buildFlightSamples(const QList<QVector3D>& positions, const QVector3D& initialUp)
{
    const int n = int(positions.size());
    QList<EndoscopyPathSample> out;
    if (n < 1)
        return out;
    std::vector<D3> p(static_cast<size_t>(n));
    std::vector<double> d(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        p[size_t(i)] = fromQ(positions[i]);
        if (i > 0)
            d[size_t(i)] = d[size_t(i - 1)] + std::sqrt((p[size_t(i)] - p[size_t(i - 1)]).norm2());
    }
    // Look-ahead directions: from two samples back to about 12 mm ahead.
    std::vector<D3> raw(static_cast<size_t>(n));
    int ahead = 0;
    for (int j = 0; j < n; ++j) {
        ahead = std::max(ahead, j);
        while (d[size_t(ahead)] - d[size_t(j)] < 12.0 && ahead + 1 < n)
            ++ahead;
        D3 dir = p[size_t(ahead)] - p[size_t(std::max(j - 2, 0))];
        if (dir.norm2() < 1e-6 && j > 0)
            dir = raw[size_t(j - 1)];
        raw[size_t(j)] = dir.norm2() > 1e-6 ? dir.normalized() : D3{0, 0, 1};
    }
    D3 up = fromQ(initialUp);
    up = up.norm2() > 1e-6 ? up.normalized() : D3{0, 1, 0};
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        D3 sum;
        for (int k = std::max(i - 4, 0); k <= std::min(i + 4, n - 1); ++k)
            sum = sum + raw[size_t(k)];
        const D3 f = sum.norm2() > 1e-6 ? sum.normalized() : raw[size_t(i)];
        // Carry the previous up over, minus its part along the new forward: no twist.
        up = up - f * up.dot(f);
        if (up.norm2() < 1e-6) {
            up = f.cross(D3{1, 0, 0});
            if (up.norm2() < 1e-6)
                up = f.cross(D3{0, 1, 0});
        }
        up = up.normalized();
        out.append({p[size_t(i)].toQ(), f.toQ(), up.toQ()});
    }
    return out;
}

double polylineLengthTo(const QList<std::array<double, 3>>& points, int index)
{
    if (index < 1 || index >= points.size())
        return 0.0;
    double sum = 0.0;
    for (int i = 1; i <= index; ++i) {
        const auto& a = points[i - 1];
        const auto& b = points[i];
        sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    return sum;
}

QPointF slicePixel(const render::MprVolume& v, int plane, const QVector3D& modelPoint)
{
    const QVector3D vox = modelToVoxel(v, modelPoint);
    double fa, fb;
    switch (plane) {
    case PlaneCoronal:
        pictureScale(v.width, v.depth, v.spacingX, v.spacingZ, fa, fb);
        return QPointF(toPicture(vox.x(), fa), toPicture(v.depth - 1 - double(vox.z()), fb));
    case PlaneSagittal:
        pictureScale(v.height, v.depth, v.spacingY, v.spacingZ, fa, fb);
        return QPointF(toPicture(vox.y(), fa), toPicture(v.depth - 1 - double(vox.z()), fb));
    default:
        pictureScale(v.width, v.height, v.spacingX, v.spacingY, fa, fb);
        return QPointF(toPicture(vox.x(), fa), toPicture(vox.y(), fb));
    }
}

QVector3D sliceVoxel(const render::MprVolume& v, int plane, int index, const QPointF& pixel)
{
    double fa, fb;
    switch (plane) {
    case PlaneCoronal:
        pictureScale(v.width, v.depth, v.spacingX, v.spacingZ, fa, fb);
        return QVector3D(float(fromPicture(pixel.x(), fa)), float(index),
                         float(v.depth - 1 - fromPicture(pixel.y(), fb)));
    case PlaneSagittal:
        pictureScale(v.height, v.depth, v.spacingY, v.spacingZ, fa, fb);
        return QVector3D(float(index), float(fromPicture(pixel.x(), fa)),
                         float(v.depth - 1 - fromPicture(pixel.y(), fb)));
    default:
        pictureScale(v.width, v.height, v.spacingX, v.spacingY, fa, fb);
        return QVector3D(float(fromPicture(pixel.x(), fa)), float(fromPicture(pixel.y(), fb)), float(index));
    }
}

double flightSpeedMmPerSecond(int speedIndex)
{
    return kSpeeds[std::clamp(speedIndex, 1, 10) - 1];
}

int stepSliderUnits(double stepLengthMm)
{
    return std::max(1, int(std::lround(5.0 / std::max(stepLengthMm, 1e-6))));
}

double advanceFlight(double position, int direction, int speedIndex, qint64 dtMs, double stepLengthMm)
{
    const double seconds = std::min(std::max<qint64>(dtMs, 0) / 1000.0, 0.1);
    return position + direction * flightSpeedMmPerSecond(speedIndex) * seconds / std::max(stepLengthMm, 0.1);
}

int FlythroughPlan::sliderValueOf(int frame, int samples) const
{
    const double sample = std::min(frame * step + start, double(std::max(samples - 1, 0)));
    return int(std::lround(sample / perUnit));
}

FlythroughPlan planFlythrough(int samples, int sliderMaximum, int sliderValue, bool fromCurrent,
                              double speedMmPerSecond, double stepLengthMm, int framesPerSecond)
{
    FlythroughPlan plan;
    const int n = std::max(samples, 1);
    plan.perUnit = double(n - 1) / (sliderMaximum < 2 ? 1.0 : double(sliderMaximum));
    if (!(plan.perUnit > 0.0))
        plan.perUnit = 1.0;
    plan.start = fromCurrent ? sliderValue * plan.perUnit : 0.0;
    plan.step = std::max(speedMmPerSecond / std::max(framesPerSecond, 1) / std::max(stepLengthMm, 0.1), 0.05);
    // A hair of slack so that 100 / 0.08 counts 1250 steps, not 1249.999.
    plan.frames = std::max(int(std::floor((n - 1 - plan.start) / plan.step + 1e-9)) + 1, 1);
    return plan;
}

int flythroughSide(int frameWidth)
{
    return std::min(std::max(frameWidth, 0), 720) & ~1;
}

} // namespace analysis
