// The MPR window against independent references run by Debian's python: VTK's reslice of the
// turned planes and numpy's statistics of ROIs on anisotropic voxels.

#include "MprRig.h"
#include "MprWindowRig.h"
#include "support/TestMain.h"
#include "mpr/MprRoiStatistics.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QProcess>
#include <QtTest>

using namespace mprrig;

namespace {

QImage picture(MprViewportWidget* view)
{
    for (QGraphicsItem* item : view->graphicsView()->scene()->items())
        if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item))
            return pixmap->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
    return QImage();
}

bool runPython(const QString& script, const QStringList& args, QString* why)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        *why = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    return true;
}

bool dumpVolume(const render::MprVolume& v, const QString& path)
{
    QFile f(path);
    const std::vector<float> values = v.floatVoxels(); // the reference reads floats
    return f.open(QIODevice::WriteOnly)
           && f.write(reinterpret_cast<const char*>(values.data()), qint64(values.size() * sizeof(float)))
                  == qint64(values.size() * sizeof(float));
}

// Trilinear reslice of each plane's picture as cut: its centre, axes, pixel count and pixel size,
// windowed to 8 bits by truncation. Points within half a voxel of the volume's outer centres are
// read at the border (VTK's border mode), farther ones are background.
const char* kReslice = R"PY(
import sys, numpy as np, vtk
from vtk.util import numpy_support as ns
raw, w, h, d, sx, sy, sz, wc, ww, out = sys.argv[1:11]
w, h, d = int(w), int(h), int(d)
sx, sy, sz, wc, ww = map(float, (sx, sy, sz, wc, ww))
planes = list(map(float, sys.argv[11:]))
vox = np.fromfile(raw, dtype=np.float32)
img = vtk.vtkImageData(); img.SetDimensions(w, h, d); img.SetSpacing(sx, sy, sz); img.SetOrigin(0, 0, 0)
img.GetPointData().SetScalars(ns.numpy_to_vtk(vox, deep=True))
pictures = []
for k in range(len(planes) // 13):
    p = planes[13*k:13*k+13]
    c, u, v = np.array(p[0:3]), np.array(p[3:6]), np.array(p[6:9])
    cols, rows, mx, my = int(p[9]), int(p[10]), p[11], p[12]
    n = np.cross(u, v); n /= np.linalg.norm(n)
    rs = vtk.vtkImageReslice(); rs.SetInputData(img); rs.SetInterpolationModeToLinear()
    rs.SetResliceAxesDirectionCosines(list(u) + list(v) + list(n)); rs.SetResliceAxesOrigin(*c)
    rs.SetOutputSpacing(mx, my, 1); rs.SetOutputOrigin((0.5 - cols / 2) * mx, (0.5 - rows / 2) * my, 0)
    rs.SetOutputExtent(0, cols - 1, 0, rows - 1, 0, 0); rs.SetBackgroundLevel(-1e9); rs.Update()
    vals = ns.vtk_to_numpy(rs.GetOutput().GetPointData().GetScalars()).astype(np.float64)
    g = (vals - (wc - ww / 2)) * 255.0 / ww
    g = np.where(g > 0, g, 0); g = np.minimum(g, 255)
    pictures.append(g.astype(np.uint8))
np.concatenate(pictures).tofile(out)
)PY";

// Ellipse statistics on a plane picture stretched to square pixels, from the voxels.
const char* kRoi = R"PY(
import sys, numpy as np
raw, w, h, d, sx, sy, sz, plane, sl, x, y, rw, rh = sys.argv[1:14]
w, h, d, plane, sl = int(w), int(h), int(d), int(plane), int(sl)
sx, sy, sz, x, y, rw, rh = map(float, (sx, sy, sz, x, y, rw, rh))
vol = np.fromfile(raw, dtype=np.float32).reshape(d, h, w)
if plane == 0: img, sh, sv = vol[sl, :, :], sx, sy
elif plane == 1: img, sh, sv = vol[::-1, sl, :], sx, sz
else: img, sh, sv = vol[::-1, :, sl], sy, sz
nv, nh = img.shape
C, R = nh, nv
if abs(sh - sv) >= 0.01:
    p = min(sh, sv); C, R = max(int(np.floor(nh * sh / p + 0.5)), 1), max(int(np.floor(nv * sv / p + 0.5)), 1)
cx, cy, rx, ry = x + rw / 2, y + rh / 2, rw / 2, rh / 2
jj, ii = np.mgrid[int(np.floor(y)):int(np.ceil(y + rh)) + 1, int(np.floor(x)):int(np.ceil(x + rw)) + 1]
inside = ((jj - cy) / ry) ** 2 + ((ii - cx) / rx) ** 2 <= 1
a = np.floor(ii * nh / C + 0.5).astype(int); b = np.floor(jj * nv / R + 0.5).astype(int)
inside &= (a >= 0) & (a < nh) & (b >= 0) & (b < nv)
vals = img[b[inside], a[inside]].astype(np.float64)
if vals.size == 0: print("ROI пуст")
else: print("HU: %.0f ± %.1f\nMin: %.0f  Max: %.0f\nN=%d" % (vals.mean(), vals.std(), vals.min(), vals.max(), vals.size))
)PY";

fixtures::SeriesPlan texturedPlan()
{
    fixtures::SeriesPlan plan;
    plan.columns = 40;
    plan.rows = 36;
    plan.slices = 30;
    plan.rowSpacing = plan.columnSpacing = 0.8;
    plan.sliceSpacing = plan.sliceThickness = 1.5;
    plan.pixel = [](int x, int y, int z) { return (x * 37 + y * 91 + z * 53) % 400 - 100 + (x / 8) * 40; };
    return plan;
}

} // namespace

class MprReferenceTest : public QObject {
    Q_OBJECT
private slots:
    void turnedPlanesMatchVtkReslice()
    {
        WindowRig rig(texturedPlan(), 40, 400);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        const render::MprVolume& v = *w.volume();
        const std::array<int, 3> voxelCursor = w.voxelCursor();
        const QImage axialBefore = picture(w.viewport(Axial));
        MprViewportWidget* axial = w.viewport(Axial);
        w.setMprMeasurementMode(AxesCapture);
        const QPoint c = axial->graphicsView()->mapFromScene(QRectF(QPointF(0, 0), picture(axial).size()).center());
        press(*axial, c + QPoint(0, -90)); // the vertical line
        for (int i = 1; i <= 5; ++i) {
            const double a = -M_PI / 2 + 0.4 * i / 5;
            moveTo(*axial, c + QPoint(int(std::lround(90 * std::cos(a))), int(std::lround(90 * std::sin(a)))));
        }
        release(*axial, c);
        QVERIFY(w.isOblique());
        // About 0.4 rad (23 degrees) about the axial normal.
        QVERIFY(std::abs(std::acos(double(w.planeAxisU(Coronal).x())) - 0.4) < 0.03);

        // The pictures are cut at the screen's resolution over each plane's frame: the reference
        // is cut over the same rectangle at the same pixel count.
        QVERIFY(planesSettled(w));
        QImage ours[2];
        QTemporaryDir dir;
        const QString raw = dir.filePath(QStringLiteral("v.raw")), out = dir.filePath(QStringLiteral("p.raw"));
        QVERIFY(dumpVolume(v, raw));
        const QVector3D cur = w.millimetreCursor();
        QStringList args{raw, QString::number(v.width), QString::number(v.height), QString::number(v.depth)};
        for (double x : {v.spacingX, v.spacingY, v.spacingZ, 40.0, 400.0})
            args << QString::number(x, 'g', 17);
        args << out;
        qsizetype total = 0;
        for (int k = 0; k < 2; ++k) {
            const MprPlane p = k == 0 ? Coronal : Sagittal;
            ours[k] = picture(w.viewport(p));
            const render::ObliqueFrame f = w.obliqueFrame(p);
            QCOMPARE(f.axisU, w.planeAxisU(p));
            QCOMPARE(f.axisV, w.planeAxisV(p));
            // The frame lies in the plane through the crossing.
            const QVector3D n = QVector3D::crossProduct(f.axisU, f.axisV).normalized();
            QVERIFY(std::abs(QVector3D::dotProduct(n, f.centre - cur)) < 1e-3);
            QVERIFY(ours[k].width() >= 100 && ours[k].height() >= 100);
            const double mmX = f.columns * f.pixelMmX / ours[k].width(), mmY = f.rows * f.pixelMmY / ours[k].height();
            QVERIFY(std::abs(mmX / w.cutPixelMm(p) - 1.0) < 1e-6);
            for (double x : {double(f.centre.x()), double(f.centre.y()), double(f.centre.z())})
                args << QString::number(x, 'g', 9);
            for (const QVector3D& a : {f.axisU, f.axisV})
                for (int i = 0; i < 3; ++i)
                    args << QString::number(double(a[i]), 'g', 9);
            args << QString::number(ours[k].width()) << QString::number(ours[k].height())
                 << QString::number(mmX, 'g', 17) << QString::number(mmY, 'g', 17);
            total += qsizetype(ours[k].width()) * ours[k].height();
        }
        QString why;
        QVERIFY2(runPython(QString::fromUtf8(kReslice), args, &why), qPrintable(why));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray expected = f.readAll();
        QCOMPARE(expected.size(), total);
        qsizetype first = 0;
        for (int k = 0; k < 2; ++k) {
            const int cols = ours[k].width(), rows = ours[k].height();
            int off = 0, inside = 0;
            for (int r = 0; r < rows; ++r)
                for (int i = 0; i < cols; ++i) {
                    const int e = uchar(expected[first + qsizetype(r) * cols + i]);
                    inside += e > 0;
                    off += std::abs(qGray(ours[k].pixel(i, r)) - e) > 1;
                }
            first += qsizetype(cols) * rows;
            QVERIFY(inside > cols * rows / 8); // the cut really crosses the volume
            // Only points at the volume's very edge may be judged in or out differently.
            QVERIFY2(off <= cols * rows / 400, qPrintable(QStringLiteral("plane %1: %2 pixels differ").arg(k).arg(off)));
        }
        QMetaObject::invokeMethod(&w, [&w] { w.resetRotation(); });
        QCOMPARE(w.voxelCursor(), voxelCursor);
        QVERIFY(planesSettled(w));
        QCOMPARE(picture(w.viewport(Axial)), axialBefore);
    }

    void roiStatisticsMatchNumpy_data()
    {
        QTest::addColumn<int>("plane");
        QTest::addColumn<int>("slice");
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("axial") << 0 << 7 << QRectF(3.3, 4.1, 17.5, 9.2);
        QTest::newRow("coronal, rows stretched") << 1 << 12 << QRectF(5.5, 10.2, 20.0, 25.7);
        QTest::newRow("sagittal across the edge") << 2 << 30 << QRectF(-6, 40, 22, 30);
        QTest::newRow("coronal outside") << 1 << 3 << QRectF(100, 100, 5, 5);
    }
    void roiStatisticsMatchNumpy()
    {
        QFETCH(int, plane);
        QFETCH(int, slice);
        QFETCH(QRectF, rect);
        static std::shared_ptr<const render::MprVolume> volume;
        static std::unique_ptr<QTemporaryDir> dir;
        if (!volume) {
            WindowRig rig(texturedPlan(), 40, 400);
            QVERIFY(rig.ready());
            volume = rig.window->sharedVolume();
            dir = std::make_unique<QTemporaryDir>();
            QVERIFY(dumpVolume(*volume, dir->filePath(QStringLiteral("v.raw"))));
        }
        const render::MprVolume& v = *volume;
        QStringList args{dir->filePath(QStringLiteral("v.raw")), QString::number(v.width), QString::number(v.height),
                         QString::number(v.depth)};
        for (double x : {v.spacingX, v.spacingY, v.spacingZ})
            args << QString::number(x, 'g', 17);
        args << QString::number(plane) << QString::number(slice);
        for (double x : {rect.x(), rect.y(), rect.width(), rect.height()})
            args << QString::number(x, 'g', 17);
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(kRoi)} + args);
        QVERIFY(python.waitForFinished(60000));
        const QString expected = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
        QVERIFY2(!expected.isEmpty(), python.readAllStandardError().constData());
        QCOMPARE(mprstats::roiStatisticsText(v, plane, slice, rect), expected);
    }
};

QW_TEST_CLASS(MprReferenceTest)
#include "tst_mpr_references.moc"
