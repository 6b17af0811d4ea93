#pragma once
// The portable study as one ZIP file for e-mail: "DICOM/IMnnnnnn", their "DICOMDIR",
// "portable.marker" and the program copy (the same files as the folder copy), the program's execute bit kept. Runs on a
// pool thread; progress leaves through the callback only.

#include <QString>
#include <QStringList>

#include <functional>

namespace portablezip {

// (value, maximum); maximum is always 100. Called on the calling thread.
using Progress = std::function<void(int, int)>;

// How many archives of one name a folder may hold: "<name>.zip", "<name> (2).zip" … up to this
// number; past it the folder wants tidying, and the user is told so.
constexpr int kMaxSameNameArchives = 999;

// "<stem>.zip" for number 1, "<stem> (N).zip" after.
QString numberedZipPath(const QString& zipPath, int number);

// Never replaces a file: the archive is written under a private name beside zipPath, then takes
// zipPath or, when that is taken, the first free numbered name; savedPath receives the name used.
// A DICOMDIR that could not list every file (or none) adds to warnings.
bool create(const QStringList& dicomFiles, const QString& programFolder, const QStringList& programFiles,
            const QString& zipPath, QString* error, const Progress& progress, QString* savedPath = nullptr,
            QStringList* warnings = nullptr);

} // namespace portablezip
