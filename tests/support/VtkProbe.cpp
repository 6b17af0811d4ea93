/*
 * Samples a volume at given points with VTK's vtkProbeFilter in a separate Python process, and
 * returns the values with their timings. probe() cuts out the voxel box around the points, writes
 * box and points as raw binary into a temporary folder, and passes the grid on the command line.
 * The script writes its values into the same folder and prints two times, which probe() reads
 * back. File names, argument order and number types must agree on both sides.
 */
#include "support/VtkProbe.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vtkprobe {

namespace {

// The first time covers building the VTK objects and one update, but not reading the files. The
// second is the mean of the further updates; Modified() is needed there, as VTK would otherwise
// skip an update whose input has not changed. With repeats at 0 it is 0.0.
const char* kScript = R"(
import sys, time, numpy as np, vtk
from vtk.util import numpy_support as ns
folder, nx, ny, nz, ox, oy, oz, sx, sy, sz, repeats = sys.argv[1:12]
nx, ny, nz, repeats = int(nx), int(ny), int(nz), int(repeats)
voxels = np.fromfile(folder + '/volume.f32', dtype=np.float32)
points = np.fromfile(folder + '/points.f64', dtype=np.float64).reshape(-1, 3)
t0 = time.perf_counter()
image = vtk.vtkImageData()
image.SetDimensions(nx, ny, nz)
image.SetOrigin(float(ox), float(oy), float(oz))
image.SetSpacing(float(sx), float(sy), float(sz))
image.GetPointData().SetScalars(ns.numpy_to_vtk(voxels, deep=False))
cloud = vtk.vtkPoints()
cloud.SetData(ns.numpy_to_vtk(points, deep=False))
poly = vtk.vtkPolyData()
poly.SetPoints(cloud)
probe = vtk.vtkProbeFilter()
probe.SetInputData(poly)
probe.SetSourceData(image)
probe.Update()
first = time.perf_counter() - t0
t1 = time.perf_counter()
for _ in range(repeats):
    probe.Modified()
    probe.Update()
repeat = (time.perf_counter() - t1) / repeats if repeats else 0.0
out = ns.vtk_to_numpy(probe.GetOutput().GetPointData().GetScalars()).astype(np.float32)
out.tofile(folder + '/values.f32')
print(first, repeat)
)";

// The script gives the VTK image only size, origin and spacing, so the direction vectors must be
// exactly the identity.
bool axisAligned(const render::FusionVolumeGeometry& g)
{
    return g.rowDir[0] == 1 && g.rowDir[1] == 0 && g.rowDir[2] == 0 && g.colDir[0] == 0 && g.colDir[1] == 1
           && g.colDir[2] == 0 && g.sliceDir[0] == 0 && g.sliceDir[1] == 0 && g.sliceDir[2] == 1;
}

} // namespace

Result probe(const render::FusionVolume& volume, const QList<std::array<double, 3>>& points, int repeats)
{
    Result r;
    const auto& g = volume.geometry;
    if (!volume.isValid() || points.isEmpty() || !axisAligned(g)) {
        r.error = QStringLiteral("an axis-aligned volume and some points are needed");
        return r;
    }
    // The voxel box around the points, one voxel of margin.
    int lo[3] = {g.width, g.height, g.depth}, hi[3] = {-1, -1, -1};
    const int size[3] = {g.width, g.height, g.depth};
    for (const auto& p : points) {
        double v[3];
        g.physicalToVoxel(p[0], p[1], p[2], v[0], v[1], v[2]);
        for (int a = 0; a < 3; ++a) {
            // A point at voxel 5.3 widens the box to 4 and 7. Clamping keeps the box inside the
            // volume even for a point outside it: -3 gives 0 for both ends.
            lo[a] = std::min(lo[a], std::clamp(int(std::floor(v[a])) - 1, 0, size[a] - 1));
            hi[a] = std::max(hi[a], std::clamp(int(std::ceil(v[a])) + 1, 0, size[a] - 1));
        }
    }
    const int n[3] = {hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1};
    QTemporaryDir dir;
    QFile vf(dir.filePath(QStringLiteral("volume.f32"))), pf(dir.filePath(QStringLiteral("points.f64")));
    if (!vf.open(QIODevice::WriteOnly) || !pf.open(QIODevice::WriteOnly)) {
        r.error = QStringLiteral("cannot write the temporary files");
        return r;
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y) {
            // Rows go out with x fastest, then y, then z, which is the order VTK expects for image
            // scalars.
            const float* src = volume.voxels.data() + (size_t(z) * g.height + y) * g.width + lo[0];
            vf.write(reinterpret_cast<const char*>(src), qint64(n[0]) * sizeof(float));
        }
    for (const auto& p : points)
        pf.write(reinterpret_cast<const char*>(p.data()), 3 * sizeof(double));
    // Closing flushes the buffered data, which has to be on disk before Python reads it.
    vf.close();
    pf.close();
    double origin[3];
    // The first voxel of the box becomes the image origin, so the points can stay in patient mm.
    g.voxelToPhysical(lo[0], lo[1], lo[2], origin[0], origin[1], origin[2]);

    QProcess python;
    QStringList args{QStringLiteral("-c"), QString::fromUtf8(kScript), dir.path()};
    for (int a = 0; a < 3; ++a)
        args << QString::number(n[a]);
    // 17 significant digits carry a double through text without loss.
    for (int a = 0; a < 3; ++a)
        args << QString::number(origin[a], 'g', 17);
    for (int a = 0; a < 3; ++a)
        args << QString::number(g.spacing[a], 'g', 17);
    args << QString::number(repeats);
    python.start(QStringLiteral("/usr/bin/python3"), args);
    if (!python.waitForFinished(300000) || python.exitCode() != 0) {
        r.error = QStringLiteral("vtkProbeFilter failed: %1").arg(QString::fromLocal8Bit(python.readAllStandardError()));
        return r;
    }
    const QStringList times = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char(' '));
    r.firstSeconds = times.value(0).toDouble();
    r.repeatSeconds = times.value(1).toDouble();
    QFile out(dir.filePath(QStringLiteral("values.f32")));
    // One float per point is expected, so 10 points need exactly 40 bytes; the copy below relies
    // on that size.
    if (!out.open(QIODevice::ReadOnly) || out.size() != qint64(points.size()) * qint64(sizeof(float))) {
        r.error = QStringLiteral("vtkProbeFilter gave no values");
        return r;
    }
    const QByteArray bytes = out.readAll();
    r.values.resize(points.size());
    std::memcpy(r.values.data(), bytes.constData(), size_t(bytes.size()));
    return r;
}

} // namespace vtkprobe
