// CPU ray caster: known pictures, a straightforward per-sample reference for exactness of the
// renderer's shortcuts, thread independence, the outside-body mask and bad input.
#include "support/TestMain.h"

#include "support/ImageDifference.h"
#include "render/ImageStretch.h"
#include "render/VolumeRenderer.h"
#include "render/VolumeRendererInternal.h"
#include "render/render.h"

#include <QtTest>

#include <array>
#include <cmath>

using render::MprVolume;
using render::ProjectionMode;
using render::VolumeRenderer;
using render::VolumeRenderParams;

Q_DECLARE_METATYPE(VolumeRenderParams)

namespace {

MprVolume filledVolume(int w, int h, int d, float value, double sx = 1, double sy = 1, double sz = 1)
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

float& at(MprVolume& v, int x, int y, int z)
{
    return v.voxels[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z))];
}

void updateRange(MprVolume& v)
{
    v.minValue = *std::min_element(v.voxels.begin(), v.voxels.end());
    v.maxValue = *std::max_element(v.voxels.begin(), v.voxels.end());
}

// A small CT-like torso: body in air, skin, lungs, a spine and ribs, integer noise and a few
// fractional values.
MprVolume torso(int w, int h, int d, double sx, double sy, double sz)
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
QImage referenceRender(const MprVolume& vol, const VolumeRenderParams& prm)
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

VolumeRenderParams mipParams(int size, int steps)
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
QRect litBox(const QImage& img)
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

bool allBlack(const QImage& img)
{
    return litBox(img).isNull();
}

const render::TransferFunctionPreset& presetNamed(const char* name)
{
    for (const render::TransferFunctionPreset& p : render::vrtPresets()) {
        if (p.name == QString::fromUtf8(name))
            return p;
    }
    qFatal("no preset %s", name);
}

} // namespace

class RenderVrtTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { render::setParallelThreadOverride(0); }

    void sizesAndStepCounts()
    {
        MprVolume v = filledVolume(16, 16, 16, 0.0f);
        VolumeRenderParams p;
        p.imageSize = 10;
        const QImage img = VolumeRenderer::render(v, p);
        QCOMPARE(img.size(), QSize(32, 32));
        QCOMPARE(img.format(), QImage::Format_RGB888);

        // Only the geometry matters for the step count; no voxels needed.
        struct Row {
            int w, h, d;
            double spacing;
            int steps;
            bool hq;
            int expected;
        };
        const Row rows[] = {
            {16, 16, 16, 1.0, 5, false, 16},
            {512, 512, 400, 0.7, 220, false, 220},
            {512, 512, 400, 0.7, 220, true, 450},  // automatic 1419, limited
            {512, 512, 400, 0.7, 500, true, 500},  // only ever raises
            {64, 64, 64, 1.0, 70, true, 191},      // ceil(2.4 r / 0.7)
            {64, 64, 64, 0.1, 20, true, 67},       // step floor of 0.2 mm
        };
        for (const Row& r : rows) {
            MprVolume g;
            g.width = r.w;
            g.height = r.h;
            g.depth = r.d;
            g.spacingX = g.spacingY = g.spacingZ = r.spacing;
            VolumeRenderParams q;
            q.steps = r.steps;
            q.highQuality = r.hq;
            QCOMPARE(VolumeRenderer::effectiveSteps(g, q), r.expected);
        }
    }

    void mipOfBlock_data()
    {
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<QRect>("expected");
        // Block x 20…25, y 8…11, z 6…12 in a 32³ volume; the picture spans one half diagonal
        // (27.7 mm) to each side of the centre, 64 pixels.
        QTest::newRow("identity") << QQuaternion() << QRect(QPoint(36, 22), QPoint(42, 26));
        // Turned 90° about y the rays run along +x and the picture's right is -z.
        QTest::newRow("turned") << QQuaternion::fromAxisAndAngle(0, 1, 0, 90) << QRect(QPoint(36, 22), QPoint(43, 26));
    }

    void mipOfBlock()
    {
        QFETCH(QQuaternion, rotation);
        QFETCH(QRect, expected);
        MprVolume v = filledVolume(32, 32, 32, 0.0f);
        for (int z = 6; z < 13; ++z)
            for (int y = 8; y < 12; ++y)
                for (int x = 20; x < 26; ++x)
                    at(v, x, y, z) = 1000.0f;
        updateRange(v);
        VolumeRenderParams p = mipParams(64, 200);
        p.rotation = rotation;
        const QImage img = VolumeRenderer::render(v, p);
        QCOMPARE(litBox(img), expected);
        const QPoint c = expected.center();
        QCOMPARE(img.pixelColor(c), QColor(255, 255, 255));
    }

    void thinVolumeAndProjectionValues()
    {
        MprVolume thin = filledVolume(64, 64, 8, 1200.0f);
        VolumeRenderParams p;
        p.preset = presetNamed("Кости");
        p.imageSize = 32;
        p.steps = 64;
        QVERIFY(!allBlack(VolumeRenderer::render(thin, p)));
        p.highQuality = true;
        QVERIFY(!allBlack(VolumeRenderer::render(thin, p)));
        for (ProjectionMode m : {ProjectionMode::Maximum, ProjectionMode::Minimum, ProjectionMode::Average}) {
            VolumeRenderParams q = mipParams(32, 64);
            q.projection = m;
            QVERIFY(!allBlack(VolumeRenderer::render(thin, q)));
        }

        // Average through air: (-1000 - low) x scale; rays that miss stay black.
        MprVolume air = filledVolume(20, 20, 20, -1000.0f);
        VolumeRenderParams avg = mipParams(32, 40);
        avg.projection = ProjectionMode::Average;
        avg.windowCenter = -900;
        avg.windowWidth = 400;
        QImage img = VolumeRenderer::render(air, avg);
        QCOMPARE(img.pixelColor(16, 16), QColor(63, 63, 63));
        QCOMPARE(img.pixelColor(0, 0), QColor(0, 0, 0));
        avg.projection = ProjectionMode(7);
        QVERIFY(allBlack(VolumeRenderer::render(air, avg)));
    }

    // The renderer's shortcuts (skipped rays, border clipping, empty blocks, lookup tables) must
    // leave every byte as the plain per-sample loop gives it, on one thread and on all of them.
    void matchesPlainLoop_data()
    {
        QTest::addColumn<VolumeRenderParams>("params");
        QTest::addColumn<bool>("withMask");
        auto composite = [](const char* preset, bool hq, QQuaternion rot, double zoom, int size, int steps) {
            VolumeRenderParams p;
            p.preset = presetNamed(preset);
            p.highQuality = hq;
            p.rotation = rot;
            p.zoom = zoom;
            p.imageSize = size;
            p.steps = steps;
            return p;
        };
        const QQuaternion oblique = QQuaternion::fromAxisAndAngle(1, 1, 0, 35);
        const QQuaternion side = QQuaternion::fromAxisAndAngle(0, 1, 1, 120);
        QTest::newRow("bone fast") << composite("Кости", false, QQuaternion(), 0.6, 48, 70) << false;
        QTest::newRow("bone quality") << composite("Кости", true, oblique, 0.8, 48, 40) << false;
        QTest::newRow("lungs fast masked") << composite("Воздух/лёгкие", false, side, 0.6, 48, 90) << true;
        QTest::newRow("lungs quality masked") << composite("Воздух/лёгкие", true, oblique, 0.6, 40, 60) << true;
        // Few samples per voxel: no empty-space blocks, the chunked nearest-voxel loop.
        QTest::newRow("soft tissue few samples") << composite("Мягкие ткани", false, side, 1.0, 32, 16) << false;
        QTest::newRow("lungs few samples masked") << composite("Воздух/лёгкие", false, oblique, 0.9, 32, 24) << true;
        QTest::newRow("skin quality wide") << composite("Кожа", true, side, 1.3, 40, 30) << false;
        QTest::newRow("endoscopy fast") << composite("Эндоскопия (внутренняя поверхность просвета)", false, oblique,
            0.5, 48, 120) << false;
        VolumeRenderParams panned = composite("Кальцинаты", true, QQuaternion(), 0.4, 40, 50);
        panned.panX = 4;
        panned.panY = -3;
        QTest::newRow("calcium panned") << panned << false;
        // A band no stored value falls in: only interpolated samples at tissue edges show it, so
        // the empty-space test must bound both ends of each block's value range.
        VolumeRenderParams edges = composite("Кости", true, side, 0.7, 40, 40);
        edges.preset.stops = {{-600, QColor(255, 200, 0), 0.0}, {-500, QColor(255, 255, 255), 0.8},
            {-400, QColor(0, 200, 255), 0.0}};
        QTest::newRow("edge band quality") << edges << false;
        for (ProjectionMode m : {ProjectionMode::Maximum, ProjectionMode::Minimum, ProjectionMode::Average}) {
            VolumeRenderParams p = mipParams(48, 120);
            p.rotation = oblique;
            p.projection = m;
            p.windowCenter = 0;
            p.windowWidth = 2400;
            p.zoom = 0.7;
            QTest::newRow(qPrintable(QStringLiteral("projection %1").arg(int(m)))) << p << false;
        }
        // Oblique views whose rays follow each axis most, both ways, through all three modes.
        const struct {
            const char* name;
            QQuaternion rotation;
        } axes[] = {
            {"+x", QQuaternion::fromAxisAndAngle(0.2f, 1, 0, 62)},
            {"-x", QQuaternion::fromAxisAndAngle(0, 1, 0.3f, -65)},
            {"+y", QQuaternion::fromAxisAndAngle(1, 0.25f, 0, -58)},
            {"-y", QQuaternion::fromAxisAndAngle(1, 0, 0.2f, 63)},
            {"-z", QQuaternion::fromAxisAndAngle(1, 0.4f, 0, 150)},
            {"+z steep", QQuaternion::fromAxisAndAngle(0.3f, 1, 0, 40)},
        };
        int mode = 0;
        for (const auto& a : axes) {
            VolumeRenderParams p = mipParams(44, 150);
            p.rotation = a.rotation;
            p.projection = ProjectionMode(mode++ % 3);
            p.windowCenter = 0;
            p.windowWidth = 2400;
            p.zoom = 0.8;
            QTest::newRow(qPrintable(QStringLiteral("projection %1 along %2").arg(int(p.projection)).arg(a.name)))
                << p << false;
        }
        // Picture rows running along the volume's y: the tiles stand upright.
        VolumeRenderParams upright = mipParams(40, 100);
        upright.rotation = QQuaternion::fromAxisAndAngle(0, 0, 1, 80) * QQuaternion::fromAxisAndAngle(1, 0, 0, 20);
        upright.projection = ProjectionMode::Average;
        upright.windowCenter = -200;
        upright.windowWidth = 1600;
        QTest::newRow("projection upright tiles") << upright << false;
    }

    void matchesPlainLoop()
    {
        QFETCH(VolumeRenderParams, params);
        QFETCH(bool, withMask);
        const MprVolume v = torso(63, 60, 40, 0.8, 0.8, 1.5); // 63: a partial block at the high x face
        render::VoxelMask mask;
        if (withMask) {
            mask = render::computeOutsideBodyMask(v, 3.0);
            params.outsideMask = &mask;
        }
        const QImage expected = referenceRender(v, params);
        QVERIFY(!allBlack(expected));
        render::setParallelThreadOverride(1);
        const QImage single = VolumeRenderer::render(v, params);
        render::setParallelThreadOverride(0);
        const QImage all = VolumeRenderer::render(v, params);
        QCOMPARE(single, expected);
        QCOMPARE(all, expected);
        if (params.compositeMode != 1) {
            // The narrower vector walks and the plain one, where the processor offers wider.
            for (const char* limit : {"avx2", "none"}) {
                qputenv("QW_RENDER_SIMD", limit);
                const QImage narrower = VolumeRenderer::render(v, params);
                qunsetenv("QW_RENDER_SIMD");
                QCOMPARE(narrower, expected);
            }
        }
        if (withMask) {
            // The same preset without the flag ignores the mask.
            VolumeRenderParams unflagged = params;
            unflagged.preset.masksOutsideAir = false;
            VolumeRenderParams unmasked = params;
            unmasked.outsideMask = nullptr;
            const QImage a = VolumeRenderer::render(v, unflagged);
            QCOMPARE(a, VolumeRenderer::render(v, unmasked));
            QVERIFY(a != all);
        }
    }

    // A mask that ends at a block edge: the samples just short of it read their mask byte from
    // the next, uncovered block, so the covered block must not be skipped whole.
    void maskEndingAtABlockEdge_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<bool>("quality");
        QTest::newRow("x fast") << 0 << false;
        QTest::newRow("y quality") << 1 << true;
        QTest::newRow("z fast") << 2 << false;
        QTest::newRow("z quality") << 2 << true;
    }

    void maskEndingAtABlockEdge()
    {
        QFETCH(int, axis);
        QFETCH(bool, quality);
        const MprVolume v = torso(63, 60, 40, 0.8, 0.8, 1.5);
        render::VoxelMask mask(v.voxels.size());
        for (int z = 0; z < v.depth; ++z)
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x)
                    if ((axis == 0 ? x : axis == 1 ? y : z) < 16)
                        mask.set(size_t(x + v.width * (y + v.height * z)));
        VolumeRenderParams p;
        p.preset = presetNamed("Воздух/лёгкие");
        p.highQuality = quality;
        // Rays mostly along the cut axis, so that they cross the edge at every fraction of a voxel.
        p.rotation = axis == 0 ? QQuaternion::fromAxisAndAngle(0.2f, 1, 0, 62)
            : axis == 1        ? QQuaternion::fromAxisAndAngle(1, 0.25f, 0, -58)
                               : QQuaternion::fromAxisAndAngle(0.3f, 1, 0, 40);
        p.zoom = 0.7;
        p.imageSize = 48;
        p.steps = 120;
        p.outsideMask = &mask;
        const QImage expected = referenceRender(v, p);
        QVERIFY(!allBlack(expected));
        // Skipping a block wrongly costs whole colour steps over many pixels; an optimised build may
        // round a single sample's last bit the other way.
        const QImage got = VolumeRenderer::render(v, p);
        QCOMPARE(got.size(), expected.size());
        const int largest = testsupport::largestChannelDifference(got, expected);
        QVERIFY2(largest <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(largest)));
    }

    void outsideBodyMask_data()
    {
        QTest::addColumn<double>("margin");
        QTest::addColumn<int>("rx");
        QTest::addColumn<int>("ry");
        QTest::addColumn<int>("rz");
        QTest::newRow("no margin") << 0.0 << 0 << 0 << 0;
        QTest::newRow("3 mm") << 3.0 << 3 << 3 << 2; // spacing 1 x 1 x 2 mm
        // As if the file declared a spacing of almost nothing: the whole axis, no overflow.
        QTest::newRow("margin beyond the volume") << 1e300 << 24 << 20 << 6;
        QTest::newRow("NaN margin") << std::nan("") << 0 << 0 << 0;
    }

    void outsideBodyMask()
    {
        QFETCH(double, margin);
        QFETCH(int, rx);
        QFETCH(int, ry);
        QFETCH(int, rz);
        // Body x 6…17, y 5…14 with an air pocket x 10…12, y 8…10; the last slice is all body
        // (with the pocket), so it has no air at its border.
        const int w = 24, h = 20, d = 6;
        MprVolume v = filledVolume(w, h, d, -1000.0f, 1.0, 1.0, 2.0);
        auto inBody = [](int x, int y, int z) { return z == 5 || (x >= 6 && x < 18 && y >= 5 && y < 15); };
        auto inPocket = [](int x, int y) { return x >= 10 && x < 13 && y >= 8 && y < 11; };
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at(v, x, y, z) = inBody(x, y, z) && !inPocket(x, y) ? 20.0f : -1000.0f;
        at(v, 0, 0, 1) = -400.0f; // not below -400: not air
        auto outer = [&](int x, int y, int z) {
            return !inBody(x, y, z) && !(x == 0 && y == 0 && z == 1);
        };
        const render::VoxelMask mask = render::computeOutsideBodyMask(v, margin);
        QCOMPARE(mask.size(), v.voxels.size());
        for (int z = 0; z < d; ++z) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    bool expected = false;
                    for (int dz = -rz; dz <= rz && !expected; ++dz)
                        for (int dy = -ry; dy <= ry && !expected; ++dy)
                            for (int dx = -rx; dx <= rx && !expected; ++dx) {
                                const int X = x + dx, Y = y + dy, Z = z + dz;
                                expected = X >= 0 && Y >= 0 && Z >= 0 && X < w && Y < h && Z < d && outer(X, Y, Z);
                            }
                    QVERIFY2(mask.test(size_t(x + w * (y + h * z))) == expected,
                        qPrintable(QStringLiteral("voxel %1,%2,%3").arg(x).arg(y).arg(z)));
                }
            }
        }
    }

    // The settled picture's stretch to the screen against Qt's own smooth scaling, enlarging by
    // odd factors and shrinking, on a picture of smooth shading with sharp edges in it. The two
    // place an enlarged pixel's centre a little apart: 4 levels across a 210-level edge.
    void stretchedPictureMatchesQtSmoothScaling()
    {
        QImage picture(420, 420, QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const bool edge = (x / 30 + y / 45) % 2 == 0;
                picture.setPixelColor(x, y, QColor((x * 255) / 419, edge ? 230 : 20, (y * 255) / 419));
            }
        for (const int side : {421, 848, 1337, 300}) {
            const QImage ours = render::stretchSmooth(picture, side);
            QCOMPARE(ours.size(), QSize(side, side));
            QCOMPARE(ours.format(), QImage::Format_RGB32);
            const QImage qt = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
            const int largest = testsupport::largestChannelDifference(ours, qt);
            QVERIFY2(largest <= 4, qPrintable(QStringLiteral("side %1: %2").arg(side).arg(largest)));
        }
        QImage flat(64, 64, QImage::Format_RGB888);
        flat.fill(QColor(17, 130, 250));
        const QImage stretched = render::stretchSmooth(flat, 999);
        for (int y = 0; y < stretched.height(); y += 37)
            for (int x = 0; x < stretched.width(); ++x)
                QCOMPARE(stretched.pixel(x, y), qRgb(17, 130, 250));
        QVERIFY(render::stretchSmooth(QImage(), 100).isNull());
        QVERIFY(render::stretchSmooth(flat, 0).isNull());
    }

    // Ranges that start and end inside words, span several, or fill one exactly, against a byte
    // per voxel.
    void voxelMaskRangesMatchBytes()
    {
        const size_t count = 300;
        std::vector<std::uint8_t> bytes(count, 0);
        render::VoxelMask mask(count);
        unsigned hash = 12345;
        const std::pair<size_t, size_t> ranges[] = {{0, 64}, {64, 1}, {70, 100}, {190, 66}, {256, 44}, {3, 0}};
        for (const auto& [first, n] : ranges) {
            std::vector<std::uint8_t> in(n);
            for (std::uint8_t& b : in) {
                hash = hash * 1103515245u + 12345u;
                b = (hash >> 16) % 3 == 0 ? std::uint8_t(hash >> 8) | 1 : 0;
            }
            mask.setFrom(first, n, in.data());
            for (size_t k = 0; k < n; ++k)
                bytes[first + k] |= in[k] ? 1 : 0;
        }
        QCOMPARE(mask.countSet(), size_t(std::count(bytes.begin(), bytes.end(), 1)));
        for (const auto& [first, n] : ranges) {
            std::vector<std::uint8_t> out(n + 1, 7);
            mask.unpack(first, n, out.data(), 1);
            QCOMPARE(out.back(), std::uint8_t(7)); // nothing written past the range
            out.pop_back();
            QCOMPARE(out, std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(first),
                                                    bytes.begin() + std::ptrdiff_t(first + n)));
        }
        render::VoxelMask full(count);
        std::vector<std::uint8_t> ones(count, 1);
        full.setFrom(0, count, ones.data());
        QVERIFY(full.allSet(0, count));
        QVERIFY(full.allSet(5, 0));
        for (const auto& [first, n] : {std::pair<size_t, size_t>{60, 8}, {129, 3}, {100, 150}}) {
            std::vector<std::uint8_t> many(n, 1);
            render::VoxelMask some(count);
            some.setFrom(first, n, many.data());
            QVERIFY(some.allSet(first, n));
            QVERIFY(!some.allSet(first, n + 1));
            QVERIFY(!some.allSet(first - 1, n));
        }
    }

    // Air that reaches the border only through winding passages (runs that must be followed up
    // and back down again), and air walled in: a plain 4-connected flood from the border.
    void outsideAirFollowsWindingPassages()
    {
        const int w = 41, h = 37, d = 3;
        MprVolume v = filledVolume(w, h, d, 30.0f);
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned hash = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(z) * 97u;
                    hash ^= hash >> 15;
                    // A comb of walls open at alternate ends, with scattered body voxels in it.
                    const bool wall = (x % 4 == 2) && (x % 8 == 2 ? y > 2 : y < h - 3);
                    at(v, x, y, z) = wall || hash % (5 + z) == 0 ? 30.0f : -900.0f;
                }
        updateRange(v);
        const render::VoxelMask mask = render::computeOutsideBodyMask(v, 0.0);
        for (int z = 0; z < d; ++z) {
            std::vector<std::uint8_t> expected(size_t(w) * size_t(h), 0);
            std::vector<std::pair<int, int>> todo;
            const auto reach = [&](int x, int y) {
                if (x < 0 || y < 0 || x >= w || y >= h || expected[size_t(x + w * y)] || at(v, x, y, z) >= -400.0f)
                    return;
                expected[size_t(x + w * y)] = 1;
                todo.emplace_back(x, y);
            };
            for (int x = 0; x < w; ++x) {
                reach(x, 0);
                reach(x, h - 1);
            }
            for (int y = 0; y < h; ++y) {
                reach(0, y);
                reach(w - 1, y);
            }
            while (!todo.empty()) {
                const auto [x, y] = todo.back();
                todo.pop_back();
                reach(x - 1, y);
                reach(x + 1, y);
                reach(x, y - 1);
                reach(x, y + 1);
            }
            std::vector<std::uint8_t> got(size_t(w) * size_t(h));
            mask.unpack(size_t(w * h * z), got.size(), got.data());
            QVERIFY(std::count(expected.begin(), expected.end(), 1) > w * h / 3);
            QVERIFY(std::count(expected.begin(), expected.end(), 0) > w * h / 5);
            QCOMPARE(got, expected);
        }
    }

    // Small objects far apart along the rays: the walk crosses long empty stretches in wide jumps
    // and must land before each object as the plain loop does. The radii kept for a stamped volume
    // follow its preset.
    void longEmptyStretchesAndKeptRadii()
    {
        MprVolume v = filledVolume(232, 24, 24, -1000.0f);
        const auto cube = [&](int x0, float value) {
            for (int z = 10; z < 14; ++z)
                for (int y = 10; y < 14; ++y)
                    for (int x = x0; x < x0 + 4; ++x)
                        at(v, x, y, z) = value;
        };
        cube(10, 1000.0f);
        cube(110, 60.0f); // soft tissue: seen by its preset only
        cube(214, 1000.0f);
        updateRange(v);
        MprVolume stamped = v;
        stamped.generation = MprVolume::nextGeneration();
        const struct {
            const char* preset;
            bool highQuality;
        } runs[] = {{"Кости", true}, {"Мягкие ткани", true}, {"Кости", false}, {"Кости", true}, {"Мягкие ткани", true}};
        for (const auto& r : runs) {
            VolumeRenderParams p;
            p.preset = presetNamed(r.preset);
            p.highQuality = r.highQuality;
            p.rotation = QQuaternion::fromAxisAndAngle(0.1f, 1, 0.05f, 84); // looking along +x, a little askew
            p.zoom = 0.15;
            p.imageSize = 32;
            p.steps = 300;
            const QImage expected = referenceRender(v, p);
            QVERIFY(!allBlack(expected));
            QCOMPARE(VolumeRenderer::render(stamped, p), expected);
        }
    }

    // The empty-space radii against their definition: the Chebyshev distance from each empty
    // block to the nearest filled one, less one, capped; nothing beyond the grid is filled.
    void emptyRadiiMatchTheirDefinition_data()
    {
        QTest::addColumn<QVector<int>>("dims");
        QTest::addColumn<double>("density");
        QTest::addColumn<QVector<int>>("filled"); // x, y, z triples, besides the random ones
        QTest::newRow("one block, empty") << QVector<int>{1, 1, 1} << 0.0 << QVector<int>{};
        QTest::newRow("one block, filled") << QVector<int>{1, 1, 1} << 0.0 << QVector<int>{0, 0, 0};
        QTest::newRow("all empty") << QVector<int>{7, 5, 3} << 0.0 << QVector<int>{};
        QTest::newRow("far corners") << QVector<int>{23, 17, 19} << 0.0 << QVector<int>{0, 0, 0, 22, 16, 18};
        QTest::newRow("middle and an edge") << QVector<int>{21, 26, 15} << 0.0 << QVector<int>{10, 13, 7, 0, 25, 3};
        QTest::newRow("beyond the cap") << QVector<int>{230, 3, 2} << 0.0 << QVector<int>{0, 1, 0};
        QTest::newRow("sparse") << QVector<int>{31, 22, 27} << 0.004 << QVector<int>{};
        QTest::newRow("dense") << QVector<int>{19, 24, 13} << 0.3 << QVector<int>{};
    }

    void emptyRadiiMatchTheirDefinition()
    {
        QFETCH(QVector<int>, dims);
        QFETCH(double, density);
        QFETCH(QVector<int>, filled);
        const int w = dims[0], h = dims[1], d = dims[2];
        const auto index = [&](int x, int y, int z) { return size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z)); };
        std::vector<unsigned char> empty(size_t(w) * size_t(h) * size_t(d), 1);
        unsigned state = 12345u;
        for (unsigned char& e : empty) {
            state = state * 1664525u + 1013904223u;
            if (double(state >> 8) / double(1u << 24) < density)
                e = 0;
        }
        for (int i = 0; i + 2 < filled.size(); i += 3)
            empty[index(filled[i], filled[i + 1], filled[i + 2])] = 0;
        const std::vector<signed char> radii = render::raycast::EmptySpace::emptyRadii(w, h, d, empty);
        QCOMPARE(radii.size(), empty.size());
        std::vector<std::array<int, 3>> solid;
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (!empty[index(x, y, z)])
                        solid.push_back({x, y, z});
        const int cap = render::raycast::kMaxEmptyRadius;
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int expected = -1;
                    if (empty[index(x, y, z)]) {
                        int nearest = cap + 1;
                        for (const auto& q : solid)
                            nearest = std::min(nearest, std::max({std::abs(q[0] - x), std::abs(q[1] - y), std::abs(q[2] - z)}));
                        expected = nearest - 1;
                    }
                    if (int(radii[index(x, y, z)]) != expected)
                        QFAIL(qPrintable(QStringLiteral("block (%1, %2, %3): %4, expected %5")
                                             .arg(x).arg(y).arg(z).arg(int(radii[index(x, y, z)])).arg(expected)));
                }
    }

    void badInput()
    {
        VolumeRenderParams composite;
        composite.preset = presetNamed("Кости");
        composite.imageSize = 0;
        composite.steps = 20;
        VolumeRenderParams quality = composite;
        quality.highQuality = true;
        const VolumeRenderParams mip = mipParams(0, 20);
        const VolumeRenderParams all[] = {composite, quality, mip};

        MprVolume zeroSpacing = filledVolume(16, 16, 16, 1500.0f, 0.0, 1.0, 1.0);
        MprVolume negativeSpacing = filledVolume(16, 16, 16, 1500.0f, 1.0, -1.0, 1.0);
        MprVolume nanSpacing = filledVolume(16, 16, 16, 1500.0f, 1.0, 1.0, std::nan(""));
        MprVolume shortArray = filledVolume(16, 16, 16, 1500.0f);
        shortArray.voxels.resize(100);
        const MprVolume blanks[] = {MprVolume(), filledVolume(1, 1, 1, 1500.0f, 0, 0, 0), zeroSpacing,
            negativeSpacing, nanSpacing, shortArray};
        for (const MprVolume& v : blanks) {
            for (const VolumeRenderParams& p : all) {
                const QImage img = VolumeRenderer::render(v, p);
                QCOMPARE(img.size(), QSize(32, 32));
                QVERIFY(allBlack(img));
            }
        }
        QVERIFY(render::computeOutsideBodyMask(MprVolume(), 3).empty());
        QVERIFY(render::computeOutsideBodyMask(shortArray, 3).empty());
        QCOMPARE(render::computeOutsideBodyMask(zeroSpacing, 3).size(), zeroSpacing.voxels.size());

        // One voxel, NaN voxels, odd parameters: a picture of the right size, no fault.
        MprVolume nanVolume = torso(20, 20, 20, 1, 1, 1);
        for (int i = 0; i < 400; i += 7)
            nanVolume.voxels[size_t(i) * 17] = std::nanf("");
        VolumeRenderParams odd = quality;
        odd.zoom = std::nan("");
        odd.windowWidth = std::nan("");
        VolumeRenderParams noStops = composite;
        noStops.preset.stops.clear();
        VolumeRenderParams nanMip = mip;
        nanMip.windowCenter = std::nan("");
        for (const MprVolume& v : {filledVolume(1, 1, 1, 1500.0f), nanVolume}) {
            for (const VolumeRenderParams& p : {composite, quality, mip, odd, noStops, nanMip}) {
                const QImage img = VolumeRenderer::render(v, p);
                QCOMPARE(img.size(), QSize(32, 32));
            }
            QCOMPARE(render::computeOutsideBodyMask(v, 3).size(), v.voxels.size());
        }
        QVERIFY(allBlack(VolumeRenderer::render(nanVolume, noStops)));
        VolumeRenderParams huge = mip;
        huge.imageSize = 1 << 20;
        QVERIFY(VolumeRenderer::render(nanVolume, huge).isNull());
        QVERIFY(allBlack(VolumeRenderer::render(nanVolume, odd)));
    }
};

QW_TEST_CLASS(RenderVrtTest)
#include "tst_vrt.moc"
