#include "dicom/DicomImporter.h"

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"

#include <QDirIterator>
#include <QSet>

namespace dicom {

namespace {
// Keeps the listener's event queue short.
constexpr int kProgressEvery = 25;
} // namespace

DicomImporter::DicomImporter(QObject* parent)
    : QObject(parent)
{
}

bool DicomImporter::importFile(const QString& path, const QFileInfo& info, int* found, int* skipped)
{
    if (!info.isFile()) {
        // A FIFO, socket or device (or a link to one) is never read: opening one can block.
        ++*skipped;
    } else if (!DicomFile::looksLikeDicom(path)) {
        ++*skipped;
        emit fileSkipped(path, info.size() == 0 ? QStringLiteral("пустой файл") : QStringLiteral("не файл DICOM"));
    } else if (const std::optional<DicomFileSummary> summary = DicomFile::readSummary(path)) {
        ++*found;
        emit fileFound(*summary);
        return true;
    } else {
        ++*skipped;
        emit fileSkipped(path, QStringLiteral("файл DICOM не читается"));
    }
    return false;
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
    // Files the DICOMDIR listed (canonical paths): the walk after it passes them by.
    QSet<QString> listed;
    const QString dicomDir = media::findDicomDir(directoryPath);
    const QString dicomDirCanonical = QFileInfo(dicomDir).canonicalFilePath();
    bool throughDicomDir = false;
    if (!dicomDir.isEmpty()) {
        const media::Contents contents = media::readDicomDir(dicomDir);
        if (contents.ok) {
            throughDicomDir = true;
            emit notice(QStringLiteral("Импорт по DICOMDIR: в нём файлов — %1").arg(contents.files.size()));
            for (const QString& problem : contents.problems) {
                ++skipped;
                emit fileSkipped(dicomDir, problem);
            }
            for (const QString& path : contents.files) {
                if (stopRequested.load(std::memory_order_relaxed))
                    break;
                ++scanned;
                listed.insert(path);
                importFile(path, QFileInfo(path), &found, &skipped);
                if (scanned % kProgressEvery == 0)
                    emit progress(scanned, found);
            }
        } else {
            emit notice(QStringLiteral("DICOMDIR не прочитан (%1) — папка просмотрена целиком").arg(contents.error));
        }
    }

    // Files only, no hidden ones; subfolders are entered but symbolic links to folders are not
    // followed, so a link loop cannot trap the walk.
    int unlisted = 0;
    QDirIterator it(directoryPath, QDir::Files, QDirIterator::Subdirectories);
    const QString rootPrefix = root.canonicalFilePath() + QLatin1Char('/');
    while (!stopRequested.load(std::memory_order_relaxed) && it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!dicomDir.isEmpty()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical == dicomDirCanonical || listed.contains(canonical))
                continue;
        }
        ++scanned;
        if (confinedToRoot && (info.isSymLink() || !info.canonicalFilePath().startsWith(rootPrefix)))
            ++skipped;
        else if (importFile(path, info, &found, &skipped) && throughDicomDir)
            ++unlisted;
        if (scanned % kProgressEvery == 0)
            emit progress(scanned, found);
    }
    if (unlisted > 0)
        emit notice(QStringLiteral("Файлов DICOM, которых нет в DICOMDIR: %1 — импортированы тоже").arg(unlisted));
    emit progress(scanned, found);
    emit finished(found, skipped);
}

} // namespace dicom
