// PET reading: the metabolic tumour volume of ten lesions on a whole-body PET grid (192 × 192 ×
// 200 at 3.65 × 3.65 × 3.27 mm), grown at SUV 2.5, SUV 4.0 and 41 % of each lesion's SUVmax;
// tmtv_grow is the slowest of the three.
// Usage: bench_pet [runs] (default 5; each figure is the median of the runs)
#include "BenchMachine.h"
#include "analysis/MetabolicTumourVolume.h"
#include "support/SuvSpherePhantom.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Ten lesions from a 10 mm node to an 80 mm bulky mass, spread through the body.
std::vector<fixtures::SuvSphere> lesions()
{
    const double diameters[10] = {10, 13, 17, 22, 28, 37, 45, 55, 65, 80};
    const double cores[10] = {5.0, 6.5, 8.0, 9.0, 10.0, 12.0, 14.0, 11.0, 15.0, 18.0};
    std::vector<fixtures::SuvSphere> out;
    for (int i = 0; i < 10; ++i) {
        fixtures::SuvSphere s;
        s.centreMm[0] = 180.0 + 170.0 * std::cos(i * 0.9) + 0.4;
        s.centreMm[1] = 350.0 * 0.5 + 120.0 * std::sin(i * 0.9) + 0.7;
        s.centreMm[2] = 60.0 + i * 52.0 + 0.3;
        s.diameterMm = diameters[i];
        s.coreSuv = cores[i];
        s.shellSuv = cores[i] * 0.55;
        out.push_back(s);
    }
    return out;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmachine::print();
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);

    const int dims[3] = {192, 192, 200};
    const double spacing[3] = {3.65, 3.65, 3.27};
    fixtures::SuvPhantom pet = fixtures::suvSpherePhantom(dims, spacing, 1.0, lesions());
    // A noisy warm body: the background wanders between 0.4 and 2.2 so the regions' edges are not
    // a clean step and the 41 % thresholds of the cooler lesions reach into it.
    for (size_t i = 0; i < pet.values.size(); ++i)
        if (pet.values[i] == 1.0f)
            pet.values[i] = float(1.3 + 0.9 * std::sin(double(i % 7919) * 0.37) * std::cos(double(i / 7919) * 0.11));

    analysis::SuvGrid grid;
    grid.values = pet.values.data();
    for (int a = 0; a < 3; ++a) {
        grid.dims[a] = dims[a];
        grid.spacing[a] = spacing[a];
    }
    std::vector<analysis::MtvLesionInput> inputs;
    for (int i = 0; i < int(pet.spheres.size()); ++i) {
        analysis::MtvLesionInput in;
        in.voi = analysis::sphereVoi(grid, pet.centreVoxel(i, 0), pet.centreVoxel(i, 1), pet.centreVoxel(i, 2),
                                     pet.spheres[size_t(i)].diameterMm * 0.75 + 10.0);
        inputs.push_back(in);
    }
    std::printf("pet_grid: %dx%dx%d voxels, %zu lesions\n", dims[0], dims[1], dims[2], inputs.size());

    struct Mode {
        const char* name;
        analysis::MtvThreshold mode;
        double value;
    };
    const Mode modes[3] = {{"suv2.5", analysis::MtvThreshold::FixedSuv, 2.5},
                           {"suv4.0", analysis::MtvThreshold::FixedSuv, 4.0},
                           {"pct41", analysis::MtvThreshold::PercentOfMax, 41.0}};
    double worst = 0.0;
    for (const Mode& m : modes) {
        analysis::MtvOptions options;
        options.mode = m.mode;
        options.value = m.value;
        std::vector<double> times;
        analysis::MtvResult result;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            result = analysis::metabolicTumourVolume(grid, inputs, options);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        if (!result.ok()) {
            std::fprintf(stderr, "growth failed: %s\n", qPrintable(result.error));
            return 1;
        }
        const double ms = medianOf(times);
        worst = std::max(worst, ms);
        std::printf("tmtv_%s: %.1f ms (TMTV %.1f ml, TLG %.1f, %lld voxels)\n", m.name, ms, result.tmtvMl,
                    result.totalTlg, static_cast<long long>(result.totalVoxels));
    }
    std::printf("tmtv_grow: %.1f ms\n", worst);
    return 0;
}
