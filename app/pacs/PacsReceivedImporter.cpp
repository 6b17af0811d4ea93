#include "PacsReceivedImporter.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcPacsOpen)

namespace pacs {

namespace {

// Files in one transaction at most, so that the viewer still grows step by step on a fast link.
constexpr int kMaxBatch = 128;
// Least time between two commits after the first: every commit syncs the disk, and holds off
// the GUI thread's readers of the archive while it does; fewer, larger batches do both less often.
constexpr int kCommitIntervalMs = 50;

} // namespace

ReceivedBatch importReceivedFiles(db::Database* archive, const QStringList& paths, const ReceivedFilter& filter,
                                  bool readSeriesRows)
{
    ReceivedBatch batch;
    batch.handled = int(paths.size());
    const QString folderPrefix = QDir(filter.folder).absolutePath() + QLatin1Char('/');
    for (const QString& path : paths) {
        std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(path);
        if (!summary)
            continue; // counted, kept in the folder, otherwise ignored
        if (summary->studyInstanceUid != filter.studyUid
            || (!filter.seriesUids.isEmpty() && !filter.seriesUids.contains(summary->seriesInstanceUid))) {
            qCWarning(lcPacsOpen) << "dropping a file that was not asked for:" << path << "study"
                                  << summary->studyInstanceUid << "series" << summary->seriesInstanceUid;
            if (!filter.folder.isEmpty() && QFileInfo(path).absoluteFilePath().startsWith(folderPrefix))
                QFile::remove(path);
            continue;
        }
        if (!batch.touchedSeries.contains(summary->seriesInstanceUid))
            batch.touchedSeries << summary->seriesInstanceUid;
        batch.wanted.append(std::move(*summary));
    }
    if (!archive) {
        batch.wanted.clear(); // nothing imported: nothing to show either
        batch.touchedSeries.clear();
    }
    if (batch.wanted.isEmpty())
        return batch;
    db::ImportReport report;
    if (archive->importFiles(batch.wanted, nullptr, &report) != batch.wanted.size())
        qCWarning(lcPacsOpen) << "some received files were not imported:" << report.refused << archive->lastError();
    // A copy of an instance the archive already held (and the older of two copies) is no row's
    // file now: one file per instance stays, and only this retrieve's folder is cleaned.
    if (!filter.folder.isEmpty()) {
        for (const QString& unused : std::as_const(report.unusedFiles)) {
            if (QFileInfo(unused).absoluteFilePath().startsWith(folderPrefix))
                QFile::remove(unused);
        }
    }
    if (readSeriesRows) {
        for (const QString& series : std::as_const(batch.touchedSeries))
            batch.seriesRows.insert(series, archive->instancesForSeries(series));
    }
    return batch;
}

PacsReceivedImporter::PacsReceivedImporter(QString archivePath, ReceivedFilter filter, bool readSeriesRows,
                                           QObject* parent)
    : QObject(parent)
    , m_archivePath(std::move(archivePath))
    , m_filter(std::move(filter))
    , m_readSeriesRows(readSeriesRows)
{
}

PacsReceivedImporter::~PacsReceivedImporter() = default;

void PacsReceivedImporter::enqueue(const QString& filePath)
{
    QMutexLocker lock(&m_mutex);
    m_pending << filePath;
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, [this] { drainWhenDue(); }, Qt::QueuedConnection);
}

void PacsReceivedImporter::drainWhenDue()
{
    // The first file goes at once: the viewer opens on it.
    const qint64 wait = m_lastCommit.isValid() ? kCommitIntervalMs - m_lastCommit.elapsed() : 0;
    if (wait > 0)
        QTimer::singleShot(int(wait), this, [this] { drain(); });
    else
        drain();
}

void PacsReceivedImporter::cancel()
{
    m_cancelled.store(true);
    QMutexLocker lock(&m_mutex);
    m_pending.clear();
}

void PacsReceivedImporter::drain()
{
    QStringList paths;
    {
        QMutexLocker lock(&m_mutex);
        paths = m_pending.mid(0, kMaxBatch);
        m_pending.remove(0, paths.size());
        m_drainScheduled = !m_pending.isEmpty();
        if (m_drainScheduled)
            QMetaObject::invokeMethod(this, [this] { drainWhenDue(); }, Qt::QueuedConnection);
    }
    if (paths.isEmpty() || m_cancelled.load())
        return;
    m_lastCommit.start();
    if (!m_archive && !m_openFailed) {
        m_archive = std::make_unique<db::Database>();
        if (!m_archive->open(m_archivePath)) {
            qCWarning(lcPacsOpen) << "received files cannot be imported:" << m_archive->lastError();
            m_openFailed = true;
        }
    }
    emit batchImported(importReceivedFiles(m_openFailed ? nullptr : m_archive.get(), paths, m_filter, m_readSeriesRows));
}

} // namespace pacs
