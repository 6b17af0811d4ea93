#pragma once
// The portable study as one ZIP file for e-mail: "DICOM/IMG_nnnnnn.dcm", "portable.marker" and
// the program copy (the same files as the folder copy), the program's execute bit kept. Runs on a
// pool thread; progress leaves through the callback only.

#include <QString>
#include <QStringList>

#include <functional>

namespace portablezip {

// (value, maximum); maximum is always 100. Called on the calling thread.
using Progress = std::function<void(int, int)>;

bool create(const QStringList& dicomFiles, const QString& programFolder, const QStringList& programFiles,
            const QString& zipPath, QString* error, const Progress& progress);

} // namespace portablezip
