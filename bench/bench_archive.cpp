// Reads every DICOM summary of a folder, then writes them into a fresh archive file.
// Usage: bench_archive <folder>
#include "BenchMachine.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of DICOM files>\n", argv[0]);
        return 2;
    }
    QStringList files;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();

    QList<dicom::DicomFileSummary> summaries;
    summaries.reserve(files.size());
    QElapsedTimer t;
    t.start();
    for (const QString& f : files) {
        if (!dicom::DicomFile::looksLikeDicom(f))
            continue;
        if (auto s = dicom::DicomFile::readSummary(f))
            summaries.append(*s);
    }
    const double readSeconds = t.nsecsElapsed() / 1e9;

    QTemporaryDir dir;
    db::Database database;
    if (!database.open(dir.filePath(QStringLiteral("index.sqlite3")))) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(database.lastError()));
        return 1;
    }
    t.restart();
    const int stored = database.importFiles(summaries);
    const double writeSeconds = t.nsecsElapsed() / 1e9;

    std::printf("files: %lld\n", static_cast<long long>(files.size()));
    std::printf("summaries: %lld\n", static_cast<long long>(summaries.size()));
    std::printf("read_summaries: %.0f files/s\n", summaries.size() / qMax(readSeconds, 1e-9));
    std::printf("write_summaries: %.0f files/s\n", stored / qMax(writeSeconds, 1e-9));
    return 0;
}
