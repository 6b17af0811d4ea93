#pragma once
// Volumes and reference pictures the CPU ray caster tests share: small synthetic volumes, the
// caster written out sample by sample with no shortcut, and picture checks.

#include "render/VolumeRenderer.h"
#include "render/VolumeRendererInternal.h"
#include "render/render.h"

#include <QImage>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>

namespace vrttest {

using render::MprVolume;
using render::ProjectionMode;
using render::VolumeRenderer;
using render::VolumeRenderParams;


inline MprVolume filledVolume(int w, int h, int d, float value, double sx = 1, double sy = 1, double sz = 1)
{
    MprVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacingX = sx;
    v.spacingY = sy;
    v.spacingZ = sz;
    v.voxels.assign(size_t(w) * size_t(h) * size_t(d), value);
    v.minValue = v.maxValue = value;
    return v;
}

inline float& at(MprVolume& v, int x, int y, int z)
{
    return v.voxels[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z))];
}

inline void updateRange(MprVolume& v)
{
    v.minValue = *std::min_element(v.voxels.begin(), v.voxels.end());
    v.maxValue = *std::max_element(v.voxels.begin(), v.voxels.end());
}

// A small CT-like torso: body in air, skin, lungs, a spine and ribs, integer noise and a few
// fractional values.
inline MprVolume torso(int w, int h, int d, double sx, double sy, double sz)
{
    MprVolume v = filledVolume(w, h, d, -1000.0f, sx, sy, sz);
    for (int z = 0; z < d; ++z) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double nx = (x - w / 2.0) / (w * 0.42);
                const double ny = (y - h / 2.0) / (h * 0.38);
                const double rr = nx * nx + ny * ny;
                const unsigned hash = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
                float value = -1000.0f + float(hash % 17);
                if (rr >= 1.0 && rr < 1.2)
                    value = -720.0f; // blanket and partial volume: air, but seen by the lung preset
                if (rr < 1.0) {
                    value = rr > 0.8 ? -90.0f : 45.0f;
                    const double lx = std::abs(nx) - 0.45;
                    if (lx * lx + ny * ny < 0.09)
                        value = -840.0f;
                    const double sy2 = ny - 0.55;
                    if (nx * nx + sy2 * sy2 < 0.03)
                        value = 950.0f + 250.0f * float(z % 3);
                    if (rr > 0.6 && rr < 0.7 && (x + 2 * z) % 5 == 0)
                        value = 650.0f;
                    value += float(int(hash % 41) - 20);
                }
                if (hash % 11 == 0)
                    value += 0.375f;
                at(v, x, y, z) = value;
            }
        }
    }
    updateRange(v);
    return v;
}

// The ray caster written out sample by sample, with no shortcut at all.
inline QImage referenceRender(const MprVolume& vol, const VolumeRenderParams& prm)
{
    const int size = std::max(prm.imageSize, 32);
    QImage img(size, size, QImage::Format_RGB888);
    img.fill(Qt::black);
    const double ex = vol.width * vol.spacingX, ey = vol.height * vol.spacingY, ez = vol.depth * vol.spacingZ;
    const double r = 0.5 * std::sqrt(ex * ex + ey * ey + ez * ez);
    const QVector3D f = prm.rotation.rotatedVector(QVector3D(0, 0, 1)).normalized();
    const QVector3D u0 = prm.rotation.rotatedVector(QVector3D(0, -1, 0));
    const QVector3D right = QVector3D::crossProduct(f, u0).normalized();
    const QVector3D up = QVector3D::crossProduct(right, f).normalized();
    const QVector3D c = QVector3D(float(ex / 2), float(ey / 2), float(ez / 2)) + float(prm.panX) * right
        + float(prm.panY) * up;
    const double halfExtent = std::max(prm.zoom, 0.1) * r;
    const double rayStart = -1.2 * r, rayLength = 2.4 * r;
    int steps = std::max(prm.steps, 16);
    if (prm.highQuality) {
        const double smallest = std::min({vol.spacingX, vol.spacingY, vol.spacingZ});
        steps = std::max(steps, int(std::min(std::ceil(rayLength / std::max(0.7 * smallest, 0.2)), 450.0)));
    }
    const double low = prm.windowCenter - 0.5 * prm.windowWidth;
    const double scale = prm.windowWidth > 0 ? 255.0 / prm.windowWidth : 1.0;
    const bool useMask = prm.preset.masksOutsideAir && prm.outsideMask
        && prm.outsideMask->size() == vol.voxels.size();
    const double step = rayLength / std::max(steps - 1, 1);
    const double exponent = 2 * step;
    const double light[3] = {-double(f.x()), -double(f.y()), -double(f.z())};
    double half[3] = {light[0] - f.x(), light[1] - f.y(), light[2] - f.z()};
    const double hl = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
    for (double& h : half)
        h /= hl;
    const double grad[3] = {std::clamp(1.0 / std::max(vol.spacingX, 0.001), 0.5, 3.5),
        std::clamp(1.0 / std::max(vol.spacingY, 0.001), 0.5, 3.5),
        std::clamp(1.0 / std::max(vol.spacingZ, 0.001), 0.5, 3.5)};
    auto S = [&vol](double x, double y, double z) { // edge voxels repeat beyond the faces
        return double(vol.sampleTrilinear(std::clamp(x, 0.0, vol.width - 1.0), std::clamp(y, 0.0, vol.height - 1.0),
                                          std::clamp(z, 0.0, vol.depth - 1.0)));
    };
    auto toByte = [](double v) { return v > 0 ? (v >= 255 ? 255 : int(v)) : 0; };
    for (int a = 0; a < size; ++a) {
        for (int i = 0; i < size; ++i) {
            const double x = ((i + 0.5) / size - 0.5) * 2 * halfExtent;
            const double y = -((a + 0.5) / size - 0.5) * 2 * halfExtent;
            const QVector3D p = c + float(x) * right + float(y) * up;
            const double o[3] = {p.x() / vol.spacingX, p.y() / vol.spacingY, p.z() / vol.spacingZ};
            const double d[3] = {f.x() / vol.spacingX, f.y() / vol.spacingY, f.z() / vol.spacingZ};
            uchar* px = img.scanLine(a) + 3 * i;
            if (prm.compositeMode == 1) {
                const double j = std::fmod(52.9829189 * std::fmod(0.06711056 * i + 0.00583715 * a, 1.0), 1.0);
                double acc[3] = {0, 0, 0}, A = 0;
                for (int k = 0; k < steps; ++k) {
                    const double t = rayStart + (k + j) * step;
                    const double X = o[0] + t * d[0], Y = o[1] + t * d[1], Z = o[2] + t * d[2];
                    if (!(X >= 0 && X <= vol.width - 1 && Y >= 0 && Y <= vol.height - 1 && Z >= 0 && Z <= vol.depth - 1))
                        continue;
                    const long ix = std::lround(X), iy = std::lround(Y), iz = std::lround(Z);
                    if (useMask && prm.outsideMask->test(size_t(ix + vol.width * (iy + vol.height * iz))))
                        continue;
                    const auto smoothed = [&](double x, double y, double z) {
                        return (S(x + 0.6 * right.x(), y + 0.6 * right.y(), z + 0.6 * right.z()) + 2.0 * S(x, y, z)
                                   + S(x + 0.6 * up.x(), y + 0.6 * up.y(), z + 0.6 * up.z())) * 0.25;
                    };
                    const double v = prm.highQuality ? smoothed(X, Y, Z) : vol.valueAt(int(ix), int(iy), int(iz));
                    // Values and the reference steps they cover: one sample, or, across a jump of more
                    // than 60 HU from the sample before, the values interpolated between the two.
                    QList<QPair<double, double>> parts{{v, exponent}};
                    const double pt = rayStart + (k - 1 + j) * step;
                    const double pX = o[0] + pt * d[0], pY = o[1] + pt * d[1], pZ = o[2] + pt * d[2];
                    const bool prevInside = k > 0 && pX >= 0 && pX <= vol.width - 1 && pY >= 0
                        && pY <= vol.height - 1 && pZ >= 0 && pZ <= vol.depth - 1;
                    double dv = 0.0;
                    if (prevInside && prm.highQuality) {
                        dv = v - smoothed(pX, pY, pZ);
                    } else if (prevInside) {
                        // The nearest-voxel walk steps from the sample before unless the mask hid it.
                        const long px = std::lround(pX), py = std::lround(pY), pz = std::lround(pZ);
                        if (!(useMask && prm.outsideMask->test(size_t(px + vol.width * (py + vol.height * pz)))))
                            dv = v - vol.valueAt(int(px), int(py), int(pz));
                    }
                    // The quick walk splits only a step whose own sample shows nothing.
                    const bool shown = !prm.preset.stops.isEmpty() && render::presetOpacityAt(prm.preset, v) > 0.003;
                    if (std::abs(dv) > 60.0 && (prm.highQuality || !shown)) {
                        const int m = std::min(int(std::abs(dv) / 60.0) + 1, prm.highQuality ? 24 : 6);
                        parts.clear();
                        // The quick walk takes each part at its nearest whole value.
                        for (int q = 1; q <= m; ++q) {
                            const double part = v - dv + dv * double(q) / m;
                            parts.append({prm.highQuality ? part : double(std::lround(part)), exponent / m});
                        }
                    }
                    double kd = 1.0, specular = 0.0;
                    bool lit = false;
                    if (prm.highQuality) {
                        const double g[3] = {S(X + grad[0], Y, Z) - S(X - grad[0], Y, Z),
                            S(X, Y + grad[1], Z) - S(X, Y - grad[1], Z), S(X, Y, Z + grad[2]) - S(X, Y, Z - grad[2])};
                        const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
                        if (g2 > 1e-6) {
                            const double len = std::sqrt(g2);
                            const double n[3] = {-g[0] / len, -g[1] / len, -g[2] / len};
                            const double diffuse = std::max(0.0, n[0] * light[0] + n[1] * light[1] + n[2] * light[2]);
                            const double nh = std::max(0.0, n[0] * half[0] + n[1] * half[1] + n[2] * half[2]);
                            const double n2 = nh * nh, n4 = n2 * n2, n8 = n4 * n4, n16 = n8 * n8;
                            specular = n16 * n8 * 0.18; // (n.h)^24
                            kd = std::min(0.35 + 0.65 * diffuse, 1.15);
                            lit = true;
                        }
                    }
                    bool opaque = false;
                    for (const QPair<double, double>& part : parts) {
                        const double op = render::presetOpacityAt(prm.preset, part.first);
                        if (prm.preset.stops.isEmpty() || op <= 0.003)
                            continue;
                        const double alpha = 1 - std::pow(1 - std::min(op, 1.0), part.second);
                        const QVector3D col = prm.preset.colorAt(part.first);
                        double rgb[3] = {col.x(), col.y(), col.z()};
                        for (int q = 0; lit && q < 3; ++q)
                            rgb[q] = kd * rgb[q] + (q == 0 ? 1.0 : q == 1 ? 0.95 : 0.85) * specular;
                        const double w = (1 - A) * alpha;
                        A += w;
                        for (int q = 0; q < 3; ++q)
                            acc[q] += w * rgb[q];
                        if ((opaque = A > 0.98))
                            break;
                    }
                    if (opaque)
                        break;
                }
                for (int q = 0; q < 3; ++q)
                    px[q] = uchar(toByte(acc[q] * 255));
            } else {
                double mx = -INFINITY, mn = INFINITY, sum = 0;
                int count = 0;
                for (int k = 0; k < steps; ++k) {
                    const double t = rayStart + k * step;
                    const long ix = std::lround(o[0] + t * d[0]), iy = std::lround(o[1] + t * d[1]),
                               iz = std::lround(o[2] + t * d[2]);
                    if (ix < 0 || iy < 0 || iz < 0 || ix >= vol.width || iy >= vol.height || iz >= vol.depth)
                        continue;
                    const double v = vol.valueAt(int(ix), int(iy), int(iz));
                    ++count;
                    mx = std::max(mx, v);
                    mn = std::min(mn, v);
                    sum += v;
                }
                double value = low;
                if (count > 0 && prm.projection == ProjectionMode::Maximum)
                    value = mx;
                else if (count > 0 && prm.projection == ProjectionMode::Minimum)
                    value = mn;
                else if (count > 0 && prm.projection == ProjectionMode::Average)
                    value = sum / count;
                px[0] = px[1] = px[2] = uchar(toByte((value - low) * scale));
            }
        }
    }
    return img;
}

inline VolumeRenderParams mipParams(int size, int steps)
{
    VolumeRenderParams p;
    p.compositeMode = 0;
    p.projection = ProjectionMode::Maximum;
    p.windowCenter = 500;
    p.windowWidth = 1000;
    p.zoom = 1.0;
    p.imageSize = size;
    p.steps = steps;
    return p;
}

// Bounding box of non-black pixels as (left, top, right, bottom); (-1, …) when none.
inline QRect litBox(const QImage& img)
{
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* line = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            if (line[3 * x] || line[3 * x + 1] || line[3 * x + 2]) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
        }
    }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

inline bool allBlack(const QImage& img)
{
    return litBox(img).isNull();
}

inline const render::TransferFunctionPreset& presetNamed(const char* name)
{
    for (const render::TransferFunctionPreset& p : render::vrtPresets()) {
        if (p.name == QString::fromUtf8(name))
            return p;
    }
    qFatal("no preset %s", name);
}

} // namespace vrttest
