/*
 * Works through the transactions on one connection, finishing each one's report and file removal
 * before the next; an archive that fails to open still yields one failed outcome per transaction.
 */
#include "StudyDeletion.h"

#include "ManagedStorage.h"

#include "db/Database.h"

namespace studydeletion {

void run(const QString& archivePath, const QList<QStringList>& transactions, bool keepProtected,
         const QStringList& roots, const std::function<void(const Outcome&)>& committed)
{
    db::Database archive;
    const bool opened = archive.open(archivePath);
    for (const QStringList& uids : transactions) {
        Outcome outcome;
        outcome.requested = uids;
        QStringList files;
        if (!opened || !archive.deleteStudies(uids, &files, keepProtected, &outcome.deleted)) {
            outcome.failed = true;
            outcome.error = archive.lastError();
            // Paths collected before the failure are dropped, or files would go while their
            // records stay.
            files.clear();
        }
        committed(outcome);
        if (!files.isEmpty())
            managedstorage::removeManagedFiles(files, roots);
    }
}

} // namespace studydeletion
