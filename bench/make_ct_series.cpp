// Writes a synthetic CT series for the benchmarks: 512 x 512 16-bit slices of a body-like
// phantom (air outside, soft tissue, a bright spine), 0.7 mm pixels, 1 mm slices.
// Usage: make_ct_series <folder> [slices=500] [size=512]
#include "support/DicomFixtures.h"

#include <QCoreApplication>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [slices=500] [size=512]\n", argv[0]);
        return 2;
    }
    fixtures::SeriesSpec spec;
    spec.slices = argc > 2 ? std::atoi(argv[2]) : 500;
    spec.rows = spec.columns = argc > 3 ? std::atoi(argv[3]) : 512;
    spec.rowSpacing = spec.columnSpacing = 0.7;
    spec.sliceThickness = spec.sliceSpacing = 1.0;
    spec.origin = {-179.0, -179.0, -250.0};
    spec.rescaleIntercept = -1024.0;
    spec.windowCenter = 40.0;
    spec.windowWidth = 400.0;
    const int n = spec.rows;
    spec.pixel = [n](int x, int y, int z) {
        const double cx = x - n / 2.0, cy = y - n / 2.0;
        const double r = std::sqrt(cx * cx / 1.2 + cy * cy);
        if (r > n * 0.42)
            return 24; // air, about -1000 HU
        const double sx = cx, sy = cy - n * 0.22;
        if (sx * sx + sy * sy < (n * 0.05) * (n * 0.05))
            return 1024 + 700 + (z % 7) * 10; // bone
        return 1024 + 40 + ((x * 7 + y * 13 + z) % 21) - 10; // soft tissue with a little noise
    };
    const fixtures::WrittenSeries s = fixtures::writeSeries(QString::fromLocal8Bit(argv[1]), spec, QStringLiteral("CT"));
    std::printf("wrote %lld files, series %s\n", static_cast<long long>(s.files.size()), qPrintable(s.seriesUid));
    return s.files.size() == spec.slices ? 0 : 1;
}
