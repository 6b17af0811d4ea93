#include "dicom/DicomImporter.h"

#include "dicom/DicomFile.h"

#include <QDirIterator>
#include <QFileInfo>

namespace dicom {

namespace {
// Keeps the listener's event queue short.
constexpr int kProgressEvery = 25;
} // namespace

DicomImporter::DicomImporter(QObject* parent)
    : QObject(parent)
{
}

void DicomImporter::importDirectory(const QString& directoryPath)
{
    const QFileInfo root(directoryPath);
    if (!root.exists() || !root.isDir()) {
        emit errorOccurred(QStringLiteral("Путь не существует или не является папкой: %1").arg(directoryPath));
        emit finished(0, 0);
        return;
    }

    int scanned = 0;
    int found = 0;
    int skipped = 0;
    // Files only, no hidden ones; subfolders are entered but symbolic links to folders are not
    // followed, so a link loop cannot trap the walk.
    QDirIterator it(directoryPath, QDir::Files, QDirIterator::Subdirectories);
    const QString rootPrefix = root.canonicalFilePath() + QLatin1Char('/');
    while (!stopRequested.load(std::memory_order_relaxed) && it.hasNext()) {
        const QString path = it.next();
        ++scanned;
        if (confinedToRoot && (it.fileInfo().isSymLink() || !it.fileInfo().canonicalFilePath().startsWith(rootPrefix))) {
            ++skipped;
        } else if (!it.fileInfo().isFile()) {
            // A FIFO, socket or device (or a link to one) is never read: opening one can block.
            ++skipped;
        } else if (!DicomFile::looksLikeDicom(path)) {
            ++skipped;
            emit fileSkipped(path, it.fileInfo().size() == 0 ? QStringLiteral("пустой файл")
                                                             : QStringLiteral("не файл DICOM"));
        } else if (const std::optional<DicomFileSummary> summary = DicomFile::readSummary(path)) {
            ++found;
            emit fileFound(*summary);
        } else {
            ++skipped;
            emit fileSkipped(path, QStringLiteral("файл DICOM не читается"));
        }
        if (scanned % kProgressEvery == 0)
            emit progress(scanned, found);
    }
    emit progress(scanned, found);
    emit finished(found, skipped);
}

} // namespace dicom
