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
    fixtures::SeriesPlan plan;
    plan.slices = argc > 2 ? std::atoi(argv[2]) : 500;
    plan.rows = plan.columns = argc > 3 ? std::atoi(argv[3]) : 512;
    plan.rowSpacing = plan.columnSpacing = 0.7;
    plan.sliceThickness = plan.sliceSpacing = 1.0;
    plan.origin = {-179.0, -179.0, -250.0};
    plan.rescaleIntercept = -1024.0;
    plan.windowCenter = 40.0;
    plan.windowWidth = 400.0;
    const int n = plan.rows;
    plan.pixel = [n](int x, int y, int z) {
        const double cx = x - n / 2.0, cy = y - n / 2.0;
        const double r = std::sqrt(cx * cx / 1.2 + cy * cy);
        if (r > n * 0.42)
            return 24; // air, about -1000 HU
        const double sx = cx, sy = cy - n * 0.22;
        if (sx * sx + sy * sy < (n * 0.05) * (n * 0.05))
            return 1024 + 700 + (z % 7) * 10; // bone
        return 1024 + 40 + ((x * 7 + y * 13 + z) % 21) - 10; // soft tissue with a little noise
    };
    const fixtures::WrittenSeries s = fixtures::writeSeries(QString::fromLocal8Bit(argv[1]), plan, QStringLiteral("CT"));
    std::printf("wrote %lld files, series %s\n", static_cast<long long>(s.files.size()), qPrintable(s.seriesUid));
    return s.files.size() == plan.slices ? 0 : 1;
}
