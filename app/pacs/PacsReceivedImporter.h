#pragma once
// Received files of a retrieve read, checked against what was asked for and imported into the
// archive in batches, off the GUI thread: parsing files and the disk sync of every commit would
// otherwise hold the window while a study arrives.

#include "db/InstanceRow.h"
#include "dicom/DicomFileSummary.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace db {
class Database;
}

namespace pacs {

// Which received files belong to the retrieve, and where it receives them.
struct ReceivedFilter {
    QString studyUid;
    QSet<QString> seriesUids; // empty: every series of the study
    QString folder;           // files that were not asked for are removed only from here
};

// What one batch of received files became.
struct ReceivedBatch {
    int handled = 0;                       // files taken, readable or not
    QList<dicom::DicomFileSummary> wanted; // imported (or tried), in arrival order
    QStringList touchedSeries;             // series of `wanted`, in order of first appearance
    QHash<QString, QList<db::InstanceRow>> seriesRows; // every row of each touched series, when asked
};

// Reads, filters and imports `paths` in one transaction of `archive`, on the archive's thread.
// Files of another study or of a series not asked for are logged and removed from the folder.
ReceivedBatch importReceivedFiles(db::Database* archive, const QStringList& paths, const ReceivedFilter& filter,
                                  bool readSeriesRows);

// Imports through a connection of its own to the archive file; lives on a thread of its own.
// Files queue up while a batch is being imported and go together into the next one.
class PacsReceivedImporter : public QObject {
    Q_OBJECT
public:
    PacsReceivedImporter(QString archivePath, ReceivedFilter filter, bool readSeriesRows, QObject* parent = nullptr);
    ~PacsReceivedImporter() override;

    // Any thread.
    void enqueue(const QString& filePath);
    // Any thread: files not yet taken are dropped; a batch under way still ends.
    void cancel();

signals:
    void batchImported(const pacs::ReceivedBatch& batch);

private:
    void drainWhenDue();
    void drain();

    QString m_archivePath;
    ReceivedFilter m_filter;
    bool m_readSeriesRows;
    std::unique_ptr<db::Database> m_archive; // made and used on this object's thread only
    bool m_openFailed = false;
    QElapsedTimer m_lastCommit;

    QMutex m_mutex;
    QStringList m_pending;
    bool m_drainScheduled = false;
    std::atomic_bool m_cancelled{false};
};

} // namespace pacs

Q_DECLARE_METATYPE(pacs::ReceivedBatch)
