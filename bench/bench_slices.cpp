// Windowed slice rendering while scrolling a series, re-windowing one slice, and raw pixel loads.
// Usage: bench_slices <folder holding one series>
//        bench_slices --synthetic [slices]   (writes a 512 x 512 16-bit CT series to a temporary folder)
#include "BenchMachine.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"
#include "support/DicomFixtures.h"

#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The series' files in instance-number order (file name for ties), as a viewer scrolls them.
QStringList seriesFiles(const QString& folder)
{
    QList<QPair<int, QString>> items;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (!dicom::DicomFile::looksLikeDicom(f))
            continue;
        if (auto s = dicom::DicomFile::readSummary(f))
            items.append({s->instanceNumber, f});
    }
    std::sort(items.begin(), items.end());
    QStringList out;
    for (const auto& i : items)
        out << i.second;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    dicom::registerCodecs();
    // The summary reader's notes about skipped pixel data would drown the figures.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of one series> | --synthetic [slices]\n", argv[0]);
        return 2;
    }

    QTemporaryDir tmp;
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (folder == QLatin1String("--synthetic")) {
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 512;
        plan.slices = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
        plan.rescaleIntercept = -1024;
        plan.bitsStored = 12;
        plan.pixel = [](int x, int y, int k) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            return r < 200 ? 1024 + 40 + ((x * 7 + y * 13 + k) % 60) : 24;
        };
        folder = tmp.path();
        fixtures::writeSeries(folder, plan);
    }

    const QStringList files = seriesFiles(folder);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", qPrintable(folder));
        return 1;
    }
    const render::WindowLevel soft{40, 400};

    // Warm the file cache and check that the series renders at all.
    int failures = 0;
    for (const QString& f : files)
        failures += render::SliceRenderer::render(f, 0, soft).ok ? 0 : 1;
    if (failures == files.size()) {
        std::fprintf(stderr, "no slice rendered\n");
        return 1;
    }

    // Scrolling: every call opens a different file.
    const int passes = std::max(1, int(std::ceil(600.0 / files.size())));
    QElapsedTimer t;
    t.start();
    int rendered = 0;
    for (int p = 0; p < passes; ++p)
        for (const QString& f : files)
            rendered += render::SliceRenderer::render(f, 0, soft).ok ? 1 : 0;
    const double scrollSeconds = t.nsecsElapsed() / 1e9;

    // Re-windowing one slice: the held image is reused, only the window changes.
    const QString middle = files.at(files.size() / 2);
    render::SliceRenderer::render(middle, 0, soft);
    const int rewindows = 3000;
    t.restart();
    int rewindowed = 0;
    for (int i = 0; i < rewindows; ++i)
        rewindowed += render::SliceRenderer::render(middle, 0, render::WindowLevel{40.0 + i % 200, 400.0 + i % 300}).ok ? 1 : 0;
    const double rewindowSeconds = t.nsecsElapsed() / 1e9;

    // Raw values: every load parses a different file.
    render::RawPixelSampler sampler;
    t.restart();
    int loads = 0;
    for (const QString& f : files)
        loads += sampler.load(f, 0) ? 1 : 0;
    const double loadSeconds = t.nsecsElapsed() / 1e9;

    std::printf("files: %lld\n", static_cast<long long>(files.size()));
    std::printf("scroll_render: %.0f slices/s\n", rendered / std::max(scrollSeconds, 1e-9));
    std::printf("rewindow: %.0f renders/s\n", rewindowed / std::max(rewindowSeconds, 1e-9));
    std::printf("sampler_load: %.0f slices/s\n", loads / std::max(loadSeconds, 1e-9));
    return 0;
}
