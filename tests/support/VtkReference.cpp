#include "support/VtkReference.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace vtkref {

namespace {

const char* const kScript = R"PY(
import sys, time, json
import vtk
from vtk.util import numpy_support
import numpy as np

a = json.load(open(sys.argv[1]))
w, h, d = a["dims"]
vox = np.fromfile(a["raw"], dtype=np.int16 if a["int16"] else np.float32)
img = vtk.vtkImageData()
img.SetDimensions(w, h, d)
sx, sy, sz = a["spacing"]
img.SetSpacing(sx, sy, sz)
# voxel i sits at (i - dim/2) * spacing, as in the 3D views
img.SetOrigin(-w / 2 * sx, -h / 2 * sy, -d / 2 * sz)
if a["int16"]:
    arr = numpy_support.numpy_to_vtk(vox, deep=1, array_type=vtk.VTK_SHORT)
else:
    arr = numpy_support.numpy_to_vtk(np.nan_to_num(vox), deep=1, array_type=vtk.VTK_FLOAT)
img.GetPointData().SetScalars(arr)

prop = vtk.vtkVolumeProperty()
color = vtk.vtkColorTransferFunction()
opacity = vtk.vtkPiecewiseFunction()
if a["composite"]:
    for s in a["stops"]:
        color.AddRGBPoint(s[0], s[1], s[2], s[3])
        opacity.AddPoint(s[0], s[4])
    prop.ShadeOff()
    prop.SetInterpolationTypeToLinear()
else:
    lo = a["wc"] - a["ww"] / 2
    hi = a["wc"] + a["ww"] / 2
    color.AddRGBPoint(lo, 0, 0, 0)
    color.AddRGBPoint(hi, 1, 1, 1)
    opacity.AddPoint(-1e6, 1.0)
    opacity.AddPoint(1e6, 1.0)
prop.SetColor(color)
prop.SetScalarOpacity(opacity)

mapper = vtk.vtkGPUVolumeRayCastMapper() if a["gpu"] else vtk.vtkFixedPointVolumeRayCastMapper()
mapper.SetInputData(img)
mapper.SetAutoAdjustSampleDistances(0)
mapper.SetSampleDistance(a["sample"])
if not a["composite"]:
    mapper.SetBlendModeToMaximumIntensity()
vol = vtk.vtkVolume()
vol.SetMapper(mapper)
vol.SetProperty(prop)

ren = vtk.vtkRenderer()
ren.SetBackground(0, 0, 0)
ren.AddVolume(vol)
win = vtk.vtkRenderWindow()
win.SetOffScreenRendering(1)
win.AddRenderer(ren)
win.SetSize(a["size"], a["size"])
cam = ren.GetActiveCamera()
cam.ParallelProjectionOn()
f = np.array(a["forward"], dtype=float)
dist = 4.0 * a["half"] + 1000.0
cam.SetFocalPoint(0, 0, 0)
cam.SetPosition(*(-f * dist))
cam.SetViewUp(*a["up"])
cam.SetParallelScale(a["half"])
cam.SetClippingRange(1.0, 2 * dist)
t0 = time.perf_counter()
win.Render()
first = time.perf_counter() - t0
rep = 0.0
for i in range(a["repeats"]):
    cam.Azimuth(0.5)
    t0 = time.perf_counter()
    win.Render()
    rep += time.perf_counter() - t0
if a["repeats"]:
    cam.Azimuth(-0.5 * a["repeats"])
    win.Render()
grab = vtk.vtkWindowToImageFilter()
grab.SetInput(win)
grab.ReadFrontBufferOff()
grab.Update()
writer = vtk.vtkPNGWriter()
writer.SetFileName(a["out"])
writer.SetInputConnection(grab.GetOutputPort())
writer.Write()
print("first: %f" % first)
print("repeat: %f" % (rep / max(a["repeats"], 1)))
)PY";

const QString kPython = QStringLiteral("/usr/bin/python3");

QString vec(const QVector3D& v) { return QStringLiteral("[%1, %2, %3]").arg(v.x(), 0, 'g', 9).arg(v.y(), 0, 'g', 9).arg(v.z(), 0, 'g', 9); }

} // namespace

bool available(QString* why)
{
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import vtk, numpy")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("python3-vtk9 is missing: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

Result render(const render::MprVolume& volume, const Request& r)
{
    Result out;
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("v.raw"));
    const QString png = dir.filePath(QStringLiteral("out.png"));
    const QString script = dir.filePath(QStringLiteral("render.py"));
    const QString args = dir.filePath(QStringLiteral("args.json"));
    const bool int16 = volume.isInteger() && volume.codeOffset == 0;
    {
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly)) {
            out.error = QStringLiteral("cannot write %1").arg(raw);
            return out;
        }
        // 16-bit codes that are the values go as they are (VTK reads them natively, as we do);
        // other volumes as floats.
        if (int16) {
            f.write(reinterpret_cast<const char*>(volume.codes.data()), qint64(volume.codes.size() * sizeof(qint16)));
        } else if (volume.isInteger()) {
            const std::vector<float> values = volume.floatVoxels();
            f.write(reinterpret_cast<const char*>(values.data()), qint64(values.size() * sizeof(float)));
        } else {
            f.write(reinterpret_cast<const char*>(volume.voxels.data()), qint64(volume.voxels.size() * sizeof(float)));
        }
    }
    {
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(kScript);
    }
    QStringList stops;
    for (const render::TransferFunctionStop& s : r.preset.stops)
        stops << QStringLiteral("[%1, %2, %3, %4, %5]")
                     .arg(s.value, 0, 'g', 9)
                     .arg(s.color.redF(), 0, 'g', 6)
                     .arg(s.color.greenF(), 0, 'g', 6)
                     .arg(s.color.blueF(), 0, 'g', 6)
                     .arg(s.opacity, 0, 'g', 6);
    const QString json =
        QStringLiteral("{\"raw\": \"%1\", \"out\": \"%2\", \"dims\": [%3, %4, %5], \"spacing\": [%6, %7, %8], "
                       "\"forward\": %9, \"up\": %10, \"half\": %11, \"size\": %12, \"composite\": %13, \"gpu\": %14, "
                       "\"wc\": %15, \"ww\": %16, \"sample\": %17, \"repeats\": %18, \"stops\": [%19], \"int16\": %20}")
            .arg(raw, png)
            .arg(volume.width)
            .arg(volume.height)
            .arg(volume.depth)
            .arg(volume.spacingX, 0, 'g', 9)
            .arg(volume.spacingY, 0, 'g', 9)
            .arg(volume.spacingZ, 0, 'g', 9)
            .arg(vec(r.forward), vec(r.up))
            .arg(r.halfSideMm, 0, 'g', 9)
            .arg(r.size)
            .arg(r.composite ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(r.gpu ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(r.windowCenter, 0, 'g', 9)
            .arg(r.windowWidth, 0, 'g', 9)
            .arg(r.sampleDistanceMm, 0, 'g', 9)
            .arg(r.repeats)
            .arg(stops.join(QStringLiteral(", ")))
            .arg(int16 ? QStringLiteral("true") : QStringLiteral("false"));
    {
        QFile f(args);
        f.open(QIODevice::WriteOnly);
        f.write(json.toUtf8());
    }
    QProcess p;
    p.start(kPython, {script, args});
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        out.error = QStringLiteral("VTK failed: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return out;
    }
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("first: ")))
            out.firstSeconds = line.mid(7).toDouble();
        else if (line.startsWith(QLatin1String("repeat: ")))
            out.repeatSeconds = line.mid(8).toDouble();
    }
    out.image = QImage(png).convertToFormat(QImage::Format_RGB32);
    if (out.image.isNull())
        out.error = QStringLiteral("VTK wrote no picture");
    return out;
}

} // namespace vtkref
