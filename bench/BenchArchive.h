#pragma once
// A folder of DICOM files read and imported into a fresh archive file, as the program imports
// them: the set-up the window benches share before they time anything.

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>

namespace bench {

// Every readable DICOM file below folder (subfolders too), read in parallel.
inline QList<dicom::DicomFileSummary> readSummaries(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    const QList<std::optional<dicom::DicomFileSummary>> read =
        QtConcurrent::blockingMapped(files, [](const QString& f) { return dicom::DicomFile::readSummary(f); });
    QList<dicom::DicomFileSummary> summaries;
    for (const auto& s : read)
        if (s)
            summaries << *s;
    return summaries;
}

// Opens an archive file in dir and imports the summaries; says why on stderr when it cannot.
inline bool importIntoNewArchive(const QTemporaryDir& dir, const QList<dicom::DicomFileSummary>& summaries,
                                 db::Database& database)
{
    if (database.open(dir.filePath(QStringLiteral("archive.db"))) && database.importFiles(summaries) > 0)
        return true;
    std::fprintf(stderr, "import failed: %s\n", qPrintable(database.lastError()));
    return false;
}

// The benches' usual set-up: the folder's files read and imported into a fresh archive in dir.
// Empty (and said why on stderr) when the folder holds no DICOM file or the import fails.
inline QList<dicom::DicomFileSummary> importFolder(const QString& folder, const QTemporaryDir& dir,
                                                   db::Database& database)
{
    const QList<dicom::DicomFileSummary> summaries = readSummaries(folder);
    if (summaries.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", qPrintable(folder));
        return {};
    }
    if (!importIntoNewArchive(dir, summaries, database))
        return {};
    return summaries;
}

} // namespace bench
