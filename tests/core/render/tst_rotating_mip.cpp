// The rotating MIP of a PET: each angle's projection against numpy working the same definition on
// anisotropic volumes (an axial and a coronal stack, turned to several angles), true millimetres at
// every angle, the hottest voxel behind a clicked pixel and the picture pixel under a click.
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "render/RotatingMip.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <random>

using render::MprVolume;
using render::RotatingMipFrame;

namespace {

// The definition of RotatingMip.h written again with numpy, from the header's words alone: frame,
// rays, nearest voxels, maxima and the first maximum's voxel along each ray.
const char* const kReference = R"PY(
import sys, numpy as np
raw, out, geo = sys.argv[1], sys.argv[2], [float(v) for v in sys.argv[3].split(',')]
W, H, D = int(geo[0]), int(geo[1]), int(geo[2])
origin = np.array(geo[3:6]); steps = np.array(geo[6:15]).reshape(3, 3)  # rows: row, column, slice step
angle, pixel, row_mm, step = geo[15], geo[16], geo[17], geo[18]
vol = np.fromfile(raw, dtype=np.float32).reshape(D, H, W)
A = steps.T
inv = np.linalg.inv(A)
centre = origin + A @ np.array([(W - 1) / 2, (H - 1) / 2, (D - 1) / 2])
corners = np.array([[x, y, z] for x in (-0.5, W - 0.5) for y in (-0.5, H - 0.5) for z in (-0.5, D - 0.5)])
cp = origin + corners @ A.T
R = np.max(np.hypot(cp[:, 0] - centre[0], cp[:, 1] - centre[1]))
zext = cp[:, 2].max() - cp[:, 2].min()
cols = int(np.ceil(2 * R / pixel - 1e-9)); rows = int(np.ceil(zext / row_mm - 1e-9)); n = int(np.floor(2 * R / step)) + 1
th = np.radians(angle)
right = np.array([np.cos(th), np.sin(th), 0.0]); fwd = np.array([-np.sin(th), np.cos(th), 0.0]); up = np.array([0.0, 0.0, 1.0])
c = (np.arange(cols) - (cols - 1) / 2) * pixel
r = ((rows - 1) / 2 - np.arange(rows)) * row_mm
t = -R + np.arange(n) * step
P = centre[None, None, None, :] + r[:, None, None, None] * up + c[None, :, None, None] * right + t[None, None, :, None] * fwd
V = (P - origin) @ inv.T
I = np.floor(V + 0.5).astype(np.int64)
inside = (I[..., 0] >= 0) & (I[..., 0] < W) & (I[..., 1] >= 0) & (I[..., 1] < H) & (I[..., 2] >= 0) & (I[..., 2] < D)
Ic = np.where(inside[..., None], I, 0)
vals = np.where(inside, vol[Ic[..., 2], Ic[..., 1], Ic[..., 0]], -np.inf)
mx = vals.max(axis=2)
arg = vals.argmax(axis=2)
hit = np.isfinite(mx)
mip = np.where(hit, mx, vol.min()).astype(np.float32)
vox = np.take_along_axis(Ic, arg[:, :, None, None], axis=2)[:, :, 0, :]
vox = np.where(hit[..., None], vox, -1).astype(np.int32)
with open(out, 'wb') as f:
    np.array([cols, rows, n], dtype=np.int32).tofile(f)
    mip.tofile(f)
    vox.tofile(f)
print('R %.17g' % R)
)PY";

// Random values on an anisotropic grid, its origin off any round number so that no sample lands
// exactly half-way between two voxels.
MprVolume randomVolume(int w, int h, int d, const QVector3D& rowStep, const QVector3D& colStep, const QVector3D& sliceStep,
                       unsigned seed)
{
    MprVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacingX = rowStep.length();
    v.spacingY = colStep.length();
    v.spacingZ = sliceStep.length();
    v.hasPatientGeometry = true;
    v.origin = QVector3D(-20.137f, 13.71f, -50.093f);
    v.rowStep = rowStep;
    v.colStep = colStep;
    v.sliceStep = sliceStep;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(0.0f, 100.0f);
    v.voxels.resize(v.voxelCount());
    for (float& x : v.voxels)
        x = value(gen);
    v.minValue = *std::min_element(v.voxels.begin(), v.voxels.end());
    v.maxValue = *std::max_element(v.voxels.begin(), v.voxels.end());
    return v;
}

MprVolume axialVolume() { return randomVolume(23, 17, 11, {2.0f, 0, 0}, {0, 3.1f, 0}, {0, 0, 4.3f}, 7); }
// Slices standing front to back: rows along x, columns down the patient, slices towards the back.
MprVolume coronalVolume() { return randomVolume(19, 13, 15, {2.7f, 0, 0}, {0, 0, -3.3f}, {0, 1.9f, 0}, 11); }

// A ball of radius mm around the volume's middle, 10 inside and 1 outside.
MprVolume ballVolume(double radius)
{
    MprVolume v = randomVolume(41, 29, 23, {1.5f, 0, 0}, {0, 2.2f, 0}, {0, 0, 3.1f}, 1);
    const double cx = 20 * 1.5, cy = 14 * 2.2, cz = 11 * 3.1;
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const double dx = x * 1.5 - cx, dy = y * 2.2 - cy, dz = z * 3.1 - cz;
                v.voxels[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * size_t(z))] =
                    dx * dx + dy * dy + dz * dz <= radius * radius ? 10.0f : 1.0f;
            }
    v.minValue = 1.0;
    v.maxValue = 10.0;
    return v;
}

struct Reference {
    int width = 0, height = 0, samples = 0;
    std::vector<float> mip;
    std::vector<qint32> voxels; // 3 per pixel, -1 where the ray misses
};

} // namespace

class RotatingMipTest : public QObject {
    Q_OBJECT

    bool reference(const MprVolume& v, double angle, const render::RotatingMipOptions& o, Reference* ref)
    {
        const QString raw = dir.filePath(QStringLiteral("volume.raw"));
        const QString out = dir.filePath(QStringLiteral("mip.raw"));
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(reinterpret_cast<const char*>(v.voxels.data()), qint64(v.voxels.size() * sizeof(float)));
        f.close();
        QStringList geo;
        geo << QString::number(v.width) << QString::number(v.height) << QString::number(v.depth);
        for (const QVector3D& p : {v.origin, v.rowStep, v.colStep, v.sliceStep})
            for (int a = 0; a < 3; ++a)
                geo << QString::number(double(p[a]), 'g', 17);
        geo << QString::number(angle, 'g', 17) << QString::number(o.pixelMm, 'g', 17) << QString::number(o.rowMm, 'g', 17)
            << QString::number(o.stepMm, 'g', 17);
        bool ok = false;
        const QString said = testsupport::runTool(QStringLiteral("/usr/bin/python3"),
                                     {QStringLiteral("-c"), QString::fromUtf8(kReference), raw, out, geo.join(QLatin1Char(','))},
                                     &ok, 120000);
        if (!ok) {
            qWarning("numpy reference failed: %s", qPrintable(said));
            return false;
        }
        QFile in(out);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = in.readAll();
        const qint32* head = reinterpret_cast<const qint32*>(bytes.constData());
        ref->width = head[0];
        ref->height = head[1];
        ref->samples = head[2];
        const size_t n = size_t(ref->width) * size_t(ref->height);
        if (size_t(bytes.size()) != 12 + n * 4 + n * 12)
            return false;
        ref->mip.resize(n);
        ref->voxels.resize(n * 3);
        std::memcpy(ref->mip.data(), bytes.constData() + 12, n * 4);
        std::memcpy(ref->voxels.data(), bytes.constData() + 12 + n * 4, n * 12);
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("/usr/bin/python3 with numpy is needed for the reference");
    }

    void againstNumpy_data()
    {
        QTest::addColumn<int>("volume"); // 0 axial, 1 coronal
        QTest::addColumn<double>("angle");
        QTest::addColumn<double>("pixelMm");
        QTest::addColumn<double>("rowMm");
        QTest::addColumn<double>("stepMm");
        for (double angle : {0.0, 30.0, 90.0, 137.5, 215.0, 300.0})
            QTest::addRow("axial %g°, own spacing", angle) << 0 << angle << 0.0 << 0.0 << 0.0;
        QTest::newRow("axial 45°, fine pixels and steps") << 0 << 45.0 << 1.3 << 2.1 << 0.7;
        QTest::newRow("axial -60°, coarse pixels") << 0 << -60.0 << 4.9 << 5.5 << 3.3;
        for (double angle : {0.0, 72.0, 180.0, 251.0})
            QTest::addRow("coronal stack %g°", angle) << 1 << angle << 0.0 << 0.0 << 0.0;
    }

    void againstNumpy()
    {
        QFETCH(int, volume);
        QFETCH(double, angle);
        QFETCH(double, pixelMm);
        QFETCH(double, rowMm);
        QFETCH(double, stepMm);
        const MprVolume v = volume == 0 ? axialVolume() : coronalVolume();
        render::RotatingMipOptions o;
        o.pixelMm = pixelMm;
        o.rowMm = rowMm;
        o.stepMm = stepMm;
        // numpy is handed the spacings the frame chose, so that both work the same rays.
        const RotatingMipFrame frame = render::rotatingMipFrame(v, angle, o);
        QVERIFY(frame.isValid());
        render::RotatingMipOptions chosen;
        chosen.pixelMm = frame.pixelMm;
        chosen.rowMm = frame.rowMm;
        chosen.stepMm = frame.stepMm;
        if (pixelMm == 0.0) {
            const double finest = std::min({v.spacingX, v.spacingY, v.spacingZ});
            QCOMPARE(frame.pixelMm, finest);
            QCOMPARE(frame.stepMm, finest);
            // The rows are the slices of an axial stack, the rows of the coronal one's images.
            QVERIFY(std::abs(frame.rowMm - (volume == 0 ? v.spacingZ : v.spacingY)) < 1e-6);
        }
        Reference ref;
        QVERIFY(reference(v, angle, chosen, &ref));
        const render::RotatingMipImage mip = render::rotatingMip(v, angle, o);
        QCOMPARE(mip.frame.width, ref.width);
        QCOMPARE(mip.frame.height, ref.height);
        QCOMPARE(mip.frame.samples, ref.samples);
        int differing = 0;
        int hits = 0;
        for (int r = 0; r < ref.height; ++r)
            for (int c = 0; c < ref.width; ++c) {
                const size_t i = size_t(r) * size_t(ref.width) + size_t(c);
                differing += mip.values[i] != ref.mip[i];
                if (ref.voxels[i * 3] < 0)
                    continue;
                ++hits;
                // Every fifth ray also walked back to its hottest voxel.
                if (i % 5 != 0)
                    continue;
                const auto hot = render::hottestAlongRay(v, mip.frame, c, r);
                QVERIFY2(hot, qPrintable(QStringLiteral("pixel %1,%2").arg(c).arg(r)));
                QCOMPARE(hot->voxel[0], ref.voxels[i * 3]);
                QCOMPARE(hot->voxel[1], ref.voxels[i * 3 + 1]);
                QCOMPARE(hot->voxel[2], ref.voxels[i * 3 + 2]);
                QCOMPARE(hot->value, ref.mip[i]);
            }
        QCOMPARE(differing, 0);
        QVERIFY(hits > ref.width * ref.height / 3);
    }

    // A ball stays a disc of its own diameter in millimetres, across and along the axis, at every
    // angle, on voxels of three different sizes.
    void ballKeepsItsSize()
    {
        const double radius = 14.0;
        const MprVolume v = ballVolume(radius);
        for (double angle = 0.0; angle < 360.0; angle += 22.5) {
            const render::RotatingMipImage mip = render::rotatingMip(v, angle);
            const RotatingMipFrame& f = mip.frame;
            int left = f.width, rightmost = -1, top = f.height, bottom = -1;
            for (int r = 0; r < f.height; ++r)
                for (int c = 0; c < f.width; ++c)
                    if (mip.at(c, r) == 10.0f) {
                        left = std::min(left, c);
                        rightmost = std::max(rightmost, c);
                        top = std::min(top, r);
                        bottom = std::max(bottom, r);
                    }
            QVERIFY(rightmost >= 0);
            const double across = (rightmost - left + 1) * f.pixelMm;
            const double along = (bottom - top + 1) * f.rowMm;
            // Within a voxel of the true diameter (nearest voxels, voxel centres inside the ball).
            QVERIFY2(std::abs(across - 2 * radius) <= 2.2 + f.pixelMm,
                     qPrintable(QStringLiteral("%1°: %2 mm across").arg(angle).arg(across)));
            QVERIFY2(std::abs(along - 2 * radius) <= 3.1 + f.rowMm,
                     qPrintable(QStringLiteral("%1°: %2 mm along").arg(angle).arg(along)));
            // The disc's middle is the axis, whatever the angle: the ball sits on it.
            QVERIFY(std::abs((left + rightmost) / 2.0 - (f.width - 1) / 2.0) <= 1.0);
        }
    }

    // Two hot runs on one ray: a click reaches the hotter, and of two equal ones the nearer. Each
    // run crosses three voxels across the ray, so that the ray of the nearest pixel meets it
    // wherever the pixels fall.
    void hottestVoxelOfAClick()
    {
        MprVolume v = randomVolume(30, 40, 20, {2.0f, 0, 0}, {0, 2.5f, 0}, {0, 0, 3.0f}, 3);
        std::fill(v.voxels.begin(), v.voxels.end(), 1.0f);
        v.minValue = 1.0;
        v.maxValue = 20.0;
        const auto run = [&v](int y, float value) {
            for (int x = 11; x <= 13; ++x)
                v.voxels[size_t(x) + size_t(v.width) * (size_t(y) + size_t(v.height) * 9)] = value;
        };
        // Seen from the front (0°) the rays run towards the back: y grows along them.
        run(5, 15.0f);  // in front
        run(30, 20.0f); // behind, hotter
        // The picture pixel whose ray passes nearest a point.
        const auto pixelOf = [](const RotatingMipFrame& f, const QVector3D& p) {
            const double a = (double(p.x()) - f.centre[0]) * f.right[0] + (double(p.y()) - f.centre[1]) * f.right[1];
            const double b = double(p.z()) - f.centre[2];
            return QPoint(int(std::floor(a / f.pixelMm + (f.width - 1) / 2.0 + 0.5)),
                          int(std::floor((f.height - 1) / 2.0 - b / f.rowMm + 0.5)));
        };
        const auto check = [&v](const std::optional<render::HottestVoxel>& hot, float value, int y) {
            QVERIFY(hot);
            QCOMPARE(hot->value, value);
            QVERIFY2(hot->voxel[0] >= 11 && hot->voxel[0] <= 13, qPrintable(QString::number(hot->voxel[0])));
            QCOMPARE(hot->voxel[1], y);
            QCOMPARE(hot->voxel[2], 9);
            // The voxel's centre in patient millimetres.
            const QVector3D centre = v.voxelToPatient(hot->voxel[0], hot->voxel[1], hot->voxel[2]);
            for (int a = 0; a < 3; ++a)
                QVERIFY(std::abs(hot->patient[size_t(a)] - double(centre[a])) < 1e-4);
        };
        const RotatingMipFrame front = render::rotatingMipFrame(v, 0.0);
        const QPoint px = pixelOf(front, v.voxelToPatient(12, 30, 9));
        check(render::hottestAlongRay(v, front, px.x(), px.y()), 20.0f, 30);
        if (QTest::currentTestFailed())
            return;
        // The MIP shows that voxel's value at that pixel.
        QCOMPARE(render::rotatingMip(v, 0.0).at(px.x(), px.y()), 20.0f);
        // Equal: the nearer to the viewer. From the front that is the one in front; from behind
        // (180°) the one at the back.
        run(30, 15.0f);
        check(render::hottestAlongRay(v, front, px.x(), px.y()), 15.0f, 5);
        const RotatingMipFrame back = render::rotatingMipFrame(v, 180.0);
        const QPoint bp = pixelOf(back, v.voxelToPatient(12, 30, 9));
        check(render::hottestAlongRay(v, back, bp.x(), bp.y()), 15.0f, 30);
        // From the side (90°, looking towards the patient's right) the runs lie on different rays
        // along their length: each pixel reaches its own run, at its end nearest the viewer.
        const RotatingMipFrame side = render::rotatingMipFrame(v, 90.0);
        const QPoint sp = pixelOf(side, v.voxelToPatient(12, 5, 9));
        const auto hot = render::hottestAlongRay(v, side, sp.x(), sp.y());
        check(hot, 15.0f, 5);
        QCOMPARE(hot->voxel[0], 13);
        // Outside the picture: nothing.
        QVERIFY(!render::hottestAlongRay(v, front, -1, 0));
        QVERIFY(!render::hottestAlongRay(v, front, 0, front.height));
        QVERIFY(!render::hottestAlongRay(v, front, front.width, 0));
    }

    // A click on the drawn picture: the picture fills the area in true millimetres, centred; the
    // pixel under the point, nothing on the bars beside it.
    void pixelUnderAClick()
    {
        RotatingMipFrame f;
        f.width = 100;
        f.height = 50;
        f.samples = 1;
        f.pixelMm = 2.0;
        f.rowMm = 4.0; // 200 × 200 mm: square
        const QRectF r = render::rotatingMipDrawRect(f, QSizeF(400, 300));
        QCOMPARE(r, QRectF(50, 0, 300, 300));
        QCOMPARE(render::rotatingMipPixelAt(f, QSizeF(400, 300), QPointF(50.1, 0.1)), std::optional<QPoint>(QPoint(0, 0)));
        QCOMPARE(render::rotatingMipPixelAt(f, QSizeF(400, 300), QPointF(349.9, 299.9)), std::optional<QPoint>(QPoint(99, 49)));
        QCOMPARE(render::rotatingMipPixelAt(f, QSizeF(400, 300), QPointF(200, 150)), std::optional<QPoint>(QPoint(50, 25)));
        QVERIFY(!render::rotatingMipPixelAt(f, QSizeF(400, 300), QPointF(49, 150)));
        QVERIFY(!render::rotatingMipPixelAt(f, QSizeF(400, 300), QPointF(351, 150)));
        // A tall area: bars above and below.
        QCOMPARE(render::rotatingMipDrawRect(f, QSizeF(100, 400)), QRectF(0, 150, 100, 100));
    }

    // Inverted grey: cold white, hot black, the window's ends clamped.
    void invertedGrey()
    {
        render::RotatingMipImage mip;
        mip.frame.width = 3;
        mip.frame.height = 1;
        mip.frame.samples = 1;
        mip.values = {0.0f, 2.5f, 9.0f};
        const QImage image = render::rotatingMipPicture(mip, 0.0, 5.0);
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        QCOMPARE(qGray(image.pixel(0, 0)), 255);
        QCOMPARE(qGray(image.pixel(1, 0)), 128);
        QCOMPARE(qGray(image.pixel(2, 0)), 0);
    }

    void unusableVolumes()
    {
        MprVolume empty;
        QVERIFY(!render::rotatingMipFrame(empty, 0.0).isValid());
        QVERIFY(render::rotatingMip(empty, 0.0).values.empty());
        MprVolume flat = axialVolume();
        flat.sliceStep = QVector3D(0, 0, 0);
        QVERIFY(!render::rotatingMipFrame(flat, 0.0).isValid());
        MprVolume shortVoxels = axialVolume();
        shortVoxels.voxels.pop_back();
        QVERIFY(!render::rotatingMipFrame(shortVoxels, 0.0).isValid());
    }

private:
    QTemporaryDir dir;
};

QW_TEST_CLASS(RotatingMipTest)
#include "tst_rotating_mip.moc"
