#include "support/LesionPhantoms.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <cmath>
#include <memory>
#include <vector>

namespace fixtures {

namespace {
constexpr double kRowMm = 0.9, kColumnMm = 0.7;
constexpr double kStoneColumn = 44.3, kStoneRow = 32.2; // pixel-centre coordinates
} // namespace

double stonePhantomColumn() { return kStoneColumn; }
double stonePhantomRow() { return kStoneRow; }

SeriesPlan stonePhantomPlan(const StonePhantom& p)
{
    SeriesPlan plan;
    plan.rows = plan.columns = p.size;
    plan.rowSpacing = kRowMm;
    plan.columnSpacing = kColumnMm;
    plan.slices = int(std::lround(30.0 / p.stepMm));
    plan.sliceSpacing = plan.sliceThickness = p.stepMm;
    const int n = plan.slices, size = p.size;
    // Shares worked out once: the writer asks pixel by pixel.
    auto shares = std::make_shared<std::vector<double>>(size_t(n) * size_t(size) * size_t(size), 0.0);
    const double r = p.diameterMm / 2.0, cz = 15.0 + p.shiftMm;
    constexpr int kSamples = 8;
    for (int k = 0; k < n; ++k) {
        const double z0 = k * p.stepMm;
        if (std::abs(z0 - cz) > r + p.stepMm)
            continue;
        for (int y = 0; y < size; ++y) {
            const double y0 = (y - kStoneRow) * kRowMm;
            if (std::abs(y0) > r + kRowMm)
                continue;
            for (int x = 0; x < size; ++x) {
                const double x0 = (x - kStoneColumn) * kColumnMm;
                if (std::abs(x0) > r + kColumnMm)
                    continue;
                int inside = 0;
                for (int a = 0; a < kSamples; ++a)
                    for (int b = 0; b < kSamples; ++b)
                        for (int c = 0; c < kSamples; ++c) {
                            const double dz = z0 + ((a + 0.5) / kSamples - 0.5) * p.stepMm - cz;
                            const double dy = y0 + ((b + 0.5) / kSamples - 0.5) * kRowMm;
                            const double dx = x0 + ((c + 0.5) / kSamples - 0.5) * kColumnMm;
                            inside += dx * dx + dy * dy + dz * dz <= r * r;
                        }
                (*shares)[(size_t(k) * size_t(size) + size_t(y)) * size_t(size) + size_t(x)] =
                    double(inside) / (kSamples * kSamples * kSamples);
            }
        }
    }
    const double stone = p.stoneHu, tissue = p.tissueHu;
    plan.pixel = [shares, size, stone, tissue](int x, int y, int k) {
        const double bx = (x - size / 2) * kColumnMm, by = (y - size / 2) * kRowMm;
        if (bx * bx + by * by > 20.0 * 20.0)
            return -1000;
        const double share = (*shares)[(size_t(k) * size_t(size) + size_t(y)) * size_t(size) + size_t(x)];
        return int(std::lround(tissue + (stone - tissue) * share));
    };
    return plan;
}

void makeGeometryUnusable(SeriesPlan& plan, UnusableGeometry how)
{
    const auto previous = plan.customize;
    if (how == UnusableGeometry::OnePlaceNoThickness) {
        plan.positions.clear();
        for (int k = 0; k < plan.slices; ++k)
            plan.positions.append(plan.origin);
        plan.sliceThickness = 0.0;
    }
    plan.customize = [previous, how](DcmDataset& ds, int slice) {
        if (previous)
            previous(ds, slice);
        if (how == UnusableGeometry::NanSpacing)
            ds.putAndInsertString(DCM_PixelSpacing, "NaN\\NaN");
        else if (how == UnusableGeometry::ZeroSpacing)
            ds.putAndInsertString(DCM_PixelSpacing, "0\\0");
        else
            ds.putAndInsertString(DCM_SliceThickness, "0");
    };
}

} // namespace fixtures
