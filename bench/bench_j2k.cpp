// JPEG 2000 decoding: a series decoded on all cores through the toolkit's codec against GDCM's
// gdcmconv --raw run eight at a time on the same files, and the first image of the series in the
// viewer.
// Usage: bench_j2k <folder of JPEG 2000 files> [--write [--slices N]]
// With --write an empty folder first receives a series of N (500) slices of 512 x 512 CT written
// by make_ct_series and re-encoded losslessly by gdcmconv --j2k.
#include "BenchMachine.h"
#include "BenchArchive.h"
#include "BenchLoop.h"

#include "db/Database.h"
#include "dicom/dicom.h"
#include "dicom/glue/toolkit.h"
#include "render/SliceRenderer.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/SeriesListWidget.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForStarted() && p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool writeSeries(const QString& folder, int slices)
{
    QTemporaryDir plain;
    const QString maker = QCoreApplication::applicationDirPath() + QStringLiteral("/make_ct_series");
    if (!run(maker, {plain.path(), QString::number(slices)}))
        return false;
    QDir().mkpath(folder);
    const QString script = QStringLiteral("cd '%1' && ls | xargs -P 8 -I{} gdcmconv --j2k {} '%2/{}'").arg(plain.path(), folder);
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), script});
}

QStringList filesIn(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of JPEG 2000 files> [--write [--slices N]]\n", argv[0]);
        return 2;
    }
    dicom::registerCodecs();
    dicom::registerMetaTypes();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int slices = 500;
    bool write = false;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--write")
            write = true;
        else if (QByteArray(argv[i]) == "--slices" && i + 1 < argc)
            slices = std::max(2, std::atoi(argv[++i]));
    }
    if (write && !writeSeries(folder, slices)) {
        std::fprintf(stderr, "could not write the series\n");
        return 1;
    }
    const QStringList files = filesIn(folder);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no files in %s (add --write to make a series there)\n", qPrintable(folder));
        return 1;
    }

    // Ours: every file loaded and decompressed in memory, on the pool's threads.
    std::atomic<int> failures{0};
    QElapsedTimer clock;
    clock.start();
    QtConcurrent::blockingMap(files, [&failures](const QString& path) {
        DcmFileFormat file;
        if (!dicom::loadFile(file, path, false)
            || file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
            ++failures;
    });
    const double ours = clock.nsecsElapsed() / 1e9;
    if (failures > 0)
        std::fprintf(stderr, "%d files failed to decode\n", failures.load());

    // GDCM: the same files decompressed by its command-line tool, eight processes at a time.
    QTemporaryDir out;
    clock.restart();
    const QString script = QStringLiteral("cd '%1' && ls | xargs -P 8 -I{} gdcmconv --raw {} '%2/{}'").arg(folder, out.path());
    if (!run(QStringLiteral("sh"), {QStringLiteral("-c"), script}))
        std::fprintf(stderr, "gdcmconv failed\n");
    const double gdcm = clock.nsecsElapsed() / 1e9;
    std::printf("files: %d\n", int(files.size()));
    std::printf("j2k_decode_ours: %.2f s\n", ours);
    std::printf("j2k_decode_gdcm: %.2f s\n", gdcm);
    std::printf("j2k_vs_gdcm: %.2f\n", ours / std::max(gdcm, 1e-9));

    // The viewer: the first slice of the series painted. The first window of a process also pays
    // for fonts and styles, so it is opened and closed once before the timed one.
    QTemporaryDir dir;
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(folder, dir, database);
    if (summaries.isEmpty())
        return 1;
    const QString study = summaries.first().studyInstanceUid;
    const auto open = [&]() -> double {
        render::SliceRenderer::clearCache();
        benchloop::PaintCounter firstPaint;
        QElapsedTimer timer;
        timer.start();
        auto* window = new ViewerWindow(&database, study, QString());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(1600, 1000);
        window->panel(0)->graphicsView()->viewport()->installEventFilter(&firstPaint);
        window->show();
        const bool painted = benchloop::spinUntil(
            [&] { return firstPaint.paints > 0 && !window->panel(0)->loadedInstances().empty(); }, 30000);
        const double ms = timer.nsecsElapsed() / 1e6;
        window->panel(0)->graphicsView()->viewport()->removeEventFilter(&firstPaint);
        benchloop::spinUntil([&] { return !window->thumbnailsPending(); }, 60000);
        window->close();
        benchloop::spinUntil([] { return false; }, 100);
        return painted ? ms : -1.0;
    };
    std::printf("j2k_first_image_first_in_process: %.0f ms\n", open());
    std::printf("j2k_first_image: %.0f ms\n", open());
    return failures > 0 ? 1 : 0;
}
