// Imports a folder end to end, as the study browser does: dicom::DicomImporter on its own thread,
// summaries queued to the main thread and written into a fresh archive file in batches. For
// comparison, dcmdump -M -q reads the same files in the same run. Both are measured with a warm
// file cache (one untimed import first). Prints import_vs_dcmdump (import files/s over dcmdump's)
// and max_stall, the GUI thread's longest gap during the timed import.
// Usage: bench_import <folder>
//        bench_import --make <folder> [count]   writes count (default 2000) 512 x 512 CT files
#include "BenchMachine.h"
#include "BenchLoop.h"

#include "db/Database.h"
#include "dicom/DicomImporter.h"
#include "dicom/dicom.h"
#include "support/DicomFixtures.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

constexpr int kBatch = 500;
// Summaries queued to the GUI thread at most: a couple of transactions' worth.
constexpr int kDeliveryLimit = 512;

struct Run {
    int imported = 0;
    int stored = 0;
    double seconds = 0.0;
    double maxStallMs = 0.0;
};

Run importFolder(const QString& folder, const QString& archivePath)
{
    Run run;
    db::Database database;
    if (!database.open(archivePath)) {
        std::fprintf(stderr, "archive open failed: %s\n", qPrintable(database.lastError()));
        return run;
    }
    benchloop::StallWatch stalls;
    QElapsedTimer timer;
    timer.start();
    QThread thread;
    auto* importer = new dicom::DicomImporter;
    importer->setDeliveryLimit(kDeliveryLimit);
    importer->moveToThread(&thread);
    QList<dicom::DicomFileSummary> batch;
    const std::function<void(int)> acknowledge = importer->acknowledger();
    QEventLoop loop;
    QObject::connect(&thread, &QThread::started, importer, [importer, folder] { importer->importDirectory(folder); });
    // Each transaction costs a disk sync: write in batches of a few hundred, as the GUI side should.
    QObject::connect(importer, &dicom::DicomImporter::filesFound, &loop,
                     [&](const QList<dicom::DicomFileSummary>& found) {
                         batch.append(found);
                         acknowledge(int(found.size()));
                         if (batch.size() < kBatch)
                             return;
                         run.stored += database.importFiles(batch);
                         batch.clear();
                     });
    QObject::connect(importer, &dicom::DicomImporter::finished, &loop, [&](int imported, int) {
        run.stored += database.importFiles(batch);
        batch.clear();
        run.imported = imported;
        loop.quit();
    });
    QObject::connect(&thread, &QThread::finished, importer, &QObject::deleteLater);
    thread.start();
    loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.maxStallMs = stalls.longestMs();
    thread.quit();
    thread.wait();
    return run;
}

int makeFolder(const QString& folder, int count)
{
    fixtures::SeriesPlan plan;
    plan.rows = 512;
    plan.columns = 512;
    plan.slices = count;
    plan.bitsStored = 12;
    plan.rescaleIntercept = -1024.0;
    plan.signedPixels = false;
    plan.pixel = [](int x, int y, int z) { return (x * 3 + y * 5 + z) % 4096; };
    const fixtures::WrittenSeries written = fixtures::writeSeries(folder, plan);
    std::printf("written: %lld files\n", static_cast<long long>(written.files.size()));
    return written.files.size() == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    dicom::registerMetaTypes();
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--make"))
        return makeFolder(args[2], args.size() >= 4 ? args[3].toInt() : 2000);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s <folder> | --make <folder> [count]\n", argv[0]);
        return 2;
    }
    const QString folder = args[1];

    QTemporaryDir dir;
    importFolder(folder, dir.filePath(QStringLiteral("warm.sqlite3"))); // warms the file cache
    const Run run = importFolder(folder, dir.filePath(QStringLiteral("index.sqlite3")));

    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    QProcess dump;
    dump.setStandardOutputFile(QProcess::nullDevice());
    dump.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    dump.start(QStringLiteral("dcmdump"), QStringList{QStringLiteral("-M"), QStringLiteral("-q")} + files);
    const bool dumped = dump.waitForFinished(-1) && dump.exitCode() == 0;
    const double dumpSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("files: %lld\n", static_cast<long long>(files.size()));
    std::printf("imported: %d\n", run.imported);
    std::printf("stored: %d\n", run.stored);
    const double importRate = run.imported / qMax(run.seconds, 1e-9);
    std::printf("import_folder: %.0f files/s\n", importRate);
    std::printf("max_stall: %.0f ms\n", run.maxStallMs);
    if (dumped) {
        const double dumpRate = files.size() / qMax(dumpSeconds, 1e-9);
        std::printf("dcmdump_M_q: %.0f files/s\n", dumpRate);
        std::printf("import_vs_dcmdump: %.2f\n", importRate / dumpRate);
    } else {
        std::printf("dcmdump_M_q: failed\n");
    }
    return run.imported == run.stored ? 0 : 1;
}
